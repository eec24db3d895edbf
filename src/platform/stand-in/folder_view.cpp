// Explorer's desktop folder view on the stand-in: its flags, the icon spacing and the icons
// moved by hand persist in explorer.json
//   { "folder_flags": 560, "spacing": [76, 100], "positions": { "<parsing name>": [x, y] } }
// so that icons hidden by one process stay hidden for the next, as Explorer keeps them.
// Its items are the Recycle Bin and the entries of the two Desktop folders.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "platform/folder_view.hpp"
#include "platform/monitor.hpp"
#include "platform/shell_folders.hpp"
#include "platform/off_screen.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::detail::FileLock;
using standin::detail::Tx;

namespace {

// FWF_DESKTOP | FWF_NOSCROLL | FWF_NOCLIENTEDGE: what the desktop's view shows by default.
constexpr DWORD kDefaultFlags = 0x20 | 0x10 | 0x200;
constexpr POINT kGridSpacing{76, 100};

json read_state(const standin::detail::Model& md) {
    auto text = base::read_file(standin::detail::file_path(md, "explorer.json"));
    if (!text) return json::object();
    json j = json::parse(*text, nullptr, false);
    return j.is_object() ? j : json::object();
}

bool write_state(const standin::detail::Model& md, const json& j) {
    return standin::detail::write_file_atomic(standin::detail::file_path(md, "explorer.json"), j.dump(2) + "\n");
}

DWORD flags_of(const json& j) {
    auto it = j.find("folder_flags");
    return it != j.end() && it->is_number_unsigned() ? it->get<DWORD>() : kDefaultFlags;
}

std::optional<POINT> point_of(const json& j) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer()) return std::nullopt;
    return POINT{j[0].get<LONG>(), j[1].get<LONG>()};
}

std::optional<POINT> spacing_of(const json& j) {
    auto it = j.find("spacing");
    if (it == j.end()) return std::nullopt;
    auto p = point_of(*it);
    if (p && (p->x <= 0 || p->y <= 0)) return std::nullopt;
    return p;
}

// Entries of one folder by name, so the auto-arranged cells do not move between reads.
std::vector<fs::path> entries(const std::string& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string display_name(const fs::path& p, bool hide_extensions) {
    std::string name = p.filename().string();
    // Explorer never shows a shortcut's extension.
    if (name.size() > 4 && name.ends_with(".lnk")) name.resize(name.size() - 4);
    std::error_code ec;
    if (hide_extensions && !fs::is_directory(p, ec) && p.has_stem() && !p.extension().empty()) name = p.stem().string();
    return name;
}

class StandInFolderView final : public DesktopFolderView {
public:
    explicit StandInFolderView(std::uint64_t generation) : generation_(generation) {}

    std::expected<DWORD, std::string> GetCurrentFolderFlags() override {
        Tx tx;
        if (auto err = check(tx)) return std::unexpected(*err);
        FileLock lock(tx.md, "explorer");
        return flags_of(read_state(tx.md));
    }

    std::expected<void, std::string> SetCurrentFolderFlags(DWORD mask, DWORD flags) override {
        if (windows_off_screen() && (mask & flags & FWF_NOICONS)) {
            mask &= ~FWF_NOICONS;
            if (!mask) return {};
        }
        Tx tx;
        if (auto err = check(tx)) return std::unexpected(*err);
        FileLock lock(tx.md, "explorer");
        json j = read_state(tx.md);
        j["folder_flags"] = (flags_of(j) & ~mask) | (flags & mask);
        if (!write_state(tx.md, j)) return std::unexpected(std::string("0x80004005"));
        tx.touch();
        return {};
    }

    std::expected<std::vector<Item>, std::string> Items() override {
        json state;
        RECT grid_area;
        POINT origin;
        {
            Tx tx;
            if (auto err = check(tx)) return std::unexpected(*err);
            {
                FileLock lock(tx.md, "explorer");
                state = read_state(tx.md);
            }
            const auto areas = standin::detail::work_areas(tx);
            std::size_t primary = 0;
            for (std::size_t i = 0; i < tx.md.monitors.size(); ++i)
                if (tx.md.monitors[i].cfg.primary) primary = i;
            grid_area = primary < areas.size() ? areas[primary] : RECT{0, 0, 1920, 1080};
            origin = POINT{};
            bool first = true;
            for (const auto& m : tx.md.monitors) {
                origin.x = first ? m.cfg.rect.left : std::min(origin.x, m.cfg.rect.left);
                origin.y = first ? m.cfg.rect.top : std::min(origin.y, m.cfg.rect.top);
                first = false;
            }
        }
        std::vector<std::pair<std::string, std::string>> names;  // parsing, display
        // The names the shell's folders give (shell_items.hpp): the bin's may have been renamed.
        const bool hide = state.value("hide_extensions", false) == true;
        const auto bin = state.find("recycle_bin_name");
        names.emplace_back("::{645FF040-5081-101B-9F08-00AA002F954E}",
                           bin != state.end() && bin->is_string() ? bin->get<std::string>() : std::string("Корзина"));
        for (auto id : {FOLDERID_Desktop, FOLDERID_PublicDesktop}) {
            auto dir = SHGetKnownFolderPath(id);
            if (!dir) continue;
            for (const auto& p : entries(*dir)) names.emplace_back(p.string(), display_name(p, hide));
        }
        const json* positions = nullptr;
        if (auto it = state.find("positions"); it != state.end() && it->is_object()) positions = &*it;
        std::set<std::pair<LONG, LONG>> taken;
        std::vector<std::optional<POINT>> fixed(names.size());
        for (std::size_t i = 0; positions && i < names.size(); ++i) {
            if (auto it = positions->find(names[i].first); it != positions->end()) {
                fixed[i] = point_of(*it);
                if (fixed[i]) taken.emplace(fixed[i]->x, fixed[i]->y);
            }
        }
        const POINT sp = spacing_of(state).value_or(kGridSpacing);
        const LONG rows = std::max<LONG>(1, grid_area.height() / sp.y);
        const POINT corner{grid_area.left - origin.x, grid_area.top - origin.y};
        std::vector<Item> out;
        out.reserve(names.size());
        std::size_t cell = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            POINT pos;
            if (fixed[i]) {
                pos = *fixed[i];
            } else {
                do {
                    const LONG col = static_cast<LONG>(cell / rows), row = static_cast<LONG>(cell % rows);
                    pos = POINT{corner.x + col * sp.x, corner.y + row * sp.y};
                    ++cell;
                } while (taken.contains({pos.x, pos.y}));
            }
            out.push_back(Item{std::move(names[i].first), std::move(names[i].second), pos});
        }
        return out;
    }

    std::expected<POINT, std::string> GetSpacing() override {
        Tx tx;
        if (auto err = check(tx)) return std::unexpected(*err);
        FileLock lock(tx.md, "explorer");
        if (auto sp = spacing_of(read_state(tx.md))) return *sp;
        return std::unexpected(std::string("0x80004001"));  // E_NOTIMPL
    }

private:
    // A view of an Explorer that has ended answers no more, as a dead COM server would.
    std::optional<std::string> check(Tx& tx) const {
        if (!tx.md.explorer_running || tx.md.explorer_generation != generation_)
            return std::string("0x800706BA");  // RPC_S_SERVER_UNAVAILABLE
        return std::nullopt;
    }
    std::uint64_t generation_;
};

void update_state(const std::function<void(json&)>& change) {
    Tx tx;
    FileLock lock(tx.md, "explorer");
    json j = read_state(tx.md);
    change(j);
    write_state(tx.md, j);
    tx.touch();
}

}  // namespace

void com_initialize_sta() {}

std::expected<std::unique_ptr<DesktopFolderView>, std::string> open_desktop_folder_view() {
    Tx tx;
    if (!tx.md.explorer_running) return std::unexpected(std::string("0x80004005"));  // E_FAIL
    return std::make_unique<StandInFolderView>(tx.md.explorer_generation);
}

namespace standin {

void set_desktop_item_position(const std::string& parsing_name, POINT screen) {
    const RECT v = virtual_screen_rect();
    update_state([&](json& j) {
        if (!j.contains("positions") || !j["positions"].is_object()) j["positions"] = json::object();
        j["positions"][parsing_name] = json::array({screen.x - v.left, screen.y - v.top});
    });
}

void set_desktop_view_spacing(std::optional<POINT> spacing) {
    update_state([&](json& j) {
        if (spacing)
            j["spacing"] = json::array({spacing->x, spacing->y});
        else
            j.erase("spacing");
    });
}

}  // namespace standin

}  // namespace kelvane::platform
