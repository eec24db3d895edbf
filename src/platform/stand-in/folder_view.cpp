// Explorer's desktop folder view on the stand-in: its flags persist in explorer.json
//   { "folder_flags": 560 }
// so that icons hidden by one process stay hidden for the next, as Explorer keeps them.
#include <nlohmann/json.hpp>

#include "platform/folder_view.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using nlohmann::json;
using standin::detail::FileLock;
using standin::detail::Tx;

namespace {

// FWF_DESKTOP | FWF_NOSCROLL | FWF_NOCLIENTEDGE: what the desktop's view shows by default.
constexpr DWORD kDefaultFlags = 0x20 | 0x10 | 0x200;

DWORD read_flags(const standin::detail::Model& md) {
    auto text = standin::detail::read_file(standin::detail::file_path(md, "explorer.json"));
    if (!text) return kDefaultFlags;
    json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("folder_flags") || !j["folder_flags"].is_number_unsigned())
        return kDefaultFlags;
    return j["folder_flags"].get<DWORD>();
}

class StandInFolderView final : public DesktopFolderView {
public:
    explicit StandInFolderView(std::uint64_t generation) : generation_(generation) {}

    std::expected<DWORD, std::string> GetCurrentFolderFlags() override {
        Tx tx;
        if (auto err = check(tx)) return std::unexpected(*err);
        FileLock lock(tx.md, "explorer");
        return read_flags(tx.md);
    }

    std::expected<void, std::string> SetCurrentFolderFlags(DWORD mask, DWORD flags) override {
        Tx tx;
        if (auto err = check(tx)) return std::unexpected(*err);
        FileLock lock(tx.md, "explorer");
        const DWORD now = (read_flags(tx.md) & ~mask) | (flags & mask);
        if (!standin::detail::write_file_atomic(
                standin::detail::file_path(tx.md, "explorer.json"),
                json{{"folder_flags", now}}.dump(2) + "\n"))
            return std::unexpected(std::string("0x80004005"));
        tx.touch();
        return {};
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

}  // namespace

void com_initialize_sta() {}

std::expected<std::unique_ptr<DesktopFolderView>, std::string> open_desktop_folder_view() {
    Tx tx;
    if (!tx.md.explorer_running) return std::unexpected(std::string("0x80004005"));  // E_FAIL
    return std::make_unique<StandInFolderView>(tx.md.explorer_generation);
}

}  // namespace kelvane::platform
