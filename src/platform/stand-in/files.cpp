// Files of the stand-in root: the monitor configuration, the app-bar registrations, the
// recorded calls, and the locking and atomic writes they share with the registry and the
// folder view.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform::standin::detail {

namespace fs = std::filesystem;
using nlohmann::json;

std::string default_root() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return (tmp / "kelvane-sim").string();
}

std::string file_path(const Model& md, const char* name) { return (fs::path(md.root) / name).string(); }

bool write_file_atomic(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::path p(path);
    fs::create_directories(p.parent_path(), ec);
    // Several processes share the root: each writes through a temporary file of its own.
    // These files model the desktop's own state, which a crash of the host may lose.
    fs::path tmp = p;
    tmp += ".tmp." + std::to_string(::getpid());
    return base::write_file_atomic(p, content, {.tmp_path = tmp, .sync = false}).has_value();
}

FileLock::FileLock(const Model& md, const char* name) {
    std::error_code ec;
    fs::create_directories(md.root, ec);
    std::string path = file_path(md, name) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

// ---- monitors.json ----

namespace {

const char* edge_name(TaskbarEdge e) {
    switch (e) {
    case TaskbarEdge::Bottom: return "bottom";
    case TaskbarEdge::Top: return "top";
    case TaskbarEdge::Left: return "left";
    case TaskbarEdge::Right: return "right";
    case TaskbarEdge::None: return "none";
    }
    return "bottom";
}

std::optional<std::vector<MonitorConfig>> parse_monitors(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("monitors") || !j["monitors"].is_array()) return std::nullopt;
    std::vector<MonitorConfig> out;
    for (const json& m : j["monitors"]) {
        if (!m.is_object()) return std::nullopt;
        MonitorConfig c;
        auto num = [&](const char* k, long long def) -> long long {
            auto it = m.find(k);
            return it != m.end() && it->is_number_integer() ? it->get<long long>() : def;
        };
        if (!m.contains("width") || !m.contains("height")) return std::nullopt;
        const long long x = num("x", 0), y = num("y", 0), w = num("width", 0), h = num("height", 0);
        if (w <= 0 || h <= 0 || w > 100000 || h > 100000 || std::llabs(x) > 1000000 || std::llabs(y) > 1000000)
            return std::nullopt;
        c.rect = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h)};
        if (auto it = m.find("name"); it != m.end() && it->is_string()) c.name = *it;
        if (auto it = m.find("scale"); it != m.end() && it->is_number()) {
            double s = it->get<double>();
            if (std::isfinite(s) && s > 0.1 && s < 10) c.scale = s;
        }
        if (auto it = m.find("primary"); it != m.end() && it->is_boolean()) c.primary = *it;
        if (auto it = m.find("taskbar"); it != m.end() && it->is_string()) {
            const std::string t = *it;
            c.taskbar = t == "top"     ? TaskbarEdge::Top
                        : t == "left"  ? TaskbarEdge::Left
                        : t == "right" ? TaskbarEdge::Right
                        : t == "none"  ? TaskbarEdge::None
                                       : TaskbarEdge::Bottom;
        }
        c.taskbar_size = static_cast<int>(std::clamp<long long>(num("taskbar_size", 48), 0, 1000));
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

void normalise_monitors(std::vector<MonitorConfig>& list) {
    bool have_primary = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name.empty()) list[i].name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
        if (list[i].primary) {
            if (have_primary) list[i].primary = false;
            have_primary = true;
        }
    }
    if (!have_primary && !list.empty()) list.front().primary = true;
}

void apply_monitor_list(Tx& tx, std::vector<MonitorConfig> list) {
    normalise_monitors(list);
    Model& md = tx.md;
    md.monitors.clear();
    for (auto& c : list) md.monitors.push_back(Monitor{std::move(c), HMONITOR{md.next_monitor++}});
    md.fullscreen.clear();
    tx.touch();
}

void load_monitors(Tx& tx) {
    std::vector<MonitorConfig> list;
    if (auto text = base::read_file(file_path(tx.md, "monitors.json"))) {
        if (auto parsed = parse_monitors(*text); parsed && !parsed->empty())
            list = *parsed;
        else
            base::diag("platform", "monitors.json unreadable, using one monitor");
    }
    if (list.empty()) list.push_back(MonitorConfig{});
    apply_monitor_list(tx, std::move(list));
}

void load_foreign_windows(Tx& tx) {
    auto text = base::read_file(file_path(tx.md, "windows.json"));
    if (!text) return;
    const json doc = json::parse(*text, nullptr, false);
    const json* list = doc.is_object() && doc.contains("windows") ? &doc["windows"] : nullptr;
    if (!list || !list->is_array()) {
        base::diag("platform", "windows.json unreadable, no windows added");
        return;
    }
    const std::vector<RECT> work = work_areas(tx);
    DWORD next_pid = 5000;
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        Win w;
        w.cls = e.value("class", std::string("AppWindow"));
        w.title = e.value("title", std::string());
        w.folder = e.value("folder", std::string());
        w.pid = next_pid++;
        w.tid = w.pid + 1;
        w.visible = true;
        const std::size_t monitor = e.value("monitor", std::size_t{0});
        if (e.value("maximised", false) && monitor < work.size()) {
            w.rect = work[monitor];
            w.maximised = true;
        } else if (auto r = e.find("rect");
                   r != e.end() && r->is_array() && r->size() == 4 &&
                   std::all_of(r->begin(), r->end(), [](const json& v) { return v.is_number_integer(); })) {
            w.rect = RECT{(*r)[0].get<LONG>(), (*r)[1].get<LONG>(), (*r)[2].get<LONG>(), (*r)[3].get<LONG>()};
        } else {
            continue;
        }
        w.restore_rect = w.rect;
        tx.md.procs[w.pid] = ForeignProc{e.value("exe", std::string("C:\\Program Files\\Other\\other.exe")), false};
        const HWND h = create_window_locked(tx, std::move(w), true);
        set_foreground_locked(tx, h);
    }
}

void save_monitors(Tx& tx) {
    json arr = json::array();
    for (const Monitor& m : tx.md.monitors) {
        const auto& c = m.cfg;
        arr.push_back({{"name", c.name},
                       {"x", c.rect.left},
                       {"y", c.rect.top},
                       {"width", c.rect.width()},
                       {"height", c.rect.height()},
                       {"scale", c.scale},
                       {"primary", c.primary},
                       {"taskbar", edge_name(c.taskbar)},
                       {"taskbar_size", c.taskbar_size}});
    }
    write_file_atomic(file_path(tx.md, "monitors.json"), json{{"monitors", arr}}.dump(2) + "\n");
}

// ---- appbars.json ----

namespace {
struct AppBarCache {
    std::string path;
    struct stat st {};
    bool valid = false;
    AppBarFile file;
};
AppBarCache g_appbar_cache;  // guarded by the model lock

json rect_json(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }
std::optional<RECT> rect_from(const json& j) {
    if (!j.is_array() || j.size() != 4) return std::nullopt;
    for (const auto& v : j)
        if (!v.is_number_integer()) return std::nullopt;
    return RECT{j[0].get<LONG>(), j[1].get<LONG>(), j[2].get<LONG>(), j[3].get<LONG>()};
}
}  // namespace

namespace {

// True when no process with this id runs any more (ended, or ended and not yet reaped).
bool process_gone(DWORD pid) {
    if (pid == 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    char line[512];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const std::string_view text(line, n);
    const auto close = text.rfind(')');
    return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Explorer forgets the bars of a window that no longer exists; a window of ours exists as
// long as its process does, however that process ended (a kill or a crash never sends
// ABM_REMOVE).
AppBarFile without_gone_owners(const Model& md, AppBarFile f) {
    const auto gone = std::remove_if(f.bars.begin(), f.bars.end(),
                                     [&](const AppBarRec& b) { return b.pid != md.self_pid && process_gone(b.pid); });
    f.dropped = static_cast<std::size_t>(f.bars.end() - gone);
    f.bars.erase(gone, f.bars.end());
    return f;
}

}  // namespace

AppBarFile read_appbars(const Model& md) {
    const std::string path = file_path(md, "appbars.json");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppBarFile{};
    auto& c = g_appbar_cache;
    if (c.valid && c.path == path && c.st.st_ino == st.st_ino && c.st.st_size == st.st_size &&
        c.st.st_mtim.tv_sec == st.st_mtim.tv_sec && c.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
        return without_gone_owners(md, c.file);
    AppBarFile f;
    if (auto text = base::read_file(path)) {
        json j = json::parse(*text, nullptr, false);
        if (j.is_object()) {
            if (auto it = j.find("taskbar_state"); it != j.end() && it->is_number_integer())
                f.taskbar_state = it->get<LPARAM>();
            if (auto it = j.find("bars"); it != j.end() && it->is_array()) {
                for (const json& b : *it) {
                    if (!b.is_object()) continue;
                    AppBarRec r;
                    r.hwnd = b.value("hwnd", std::uintptr_t{0});
                    r.pid = b.value("pid", DWORD{0});
                    r.callback = b.value("callback", UINT{0});
                    if (auto e = b.find("edge"); e != b.end() && e->is_number_unsigned()) r.edge = e->get<UINT>();
                    if (auto rc = b.find("rect"); rc != b.end()) r.rect = rect_from(*rc);
                    f.bars.push_back(r);
                }
            }
        }
    }
    c.path = path;
    c.st = st;
    c.valid = true;
    c.file = f;
    return without_gone_owners(md, std::move(f));
}

void write_appbars(const Model& md, const AppBarFile& f) {
    json bars = json::array();
    for (const AppBarRec& b : f.bars) {
        bars.push_back({{"hwnd", b.hwnd},
                        {"pid", b.pid},
                        {"callback", b.callback},
                        {"edge", b.edge ? json(*b.edge) : json(nullptr)},
                        {"rect", b.rect ? rect_json(*b.rect) : json(nullptr)}});
    }
    json j{{"bars", bars}, {"taskbar_state", f.taskbar_state}};
    write_file_atomic(file_path(md, "appbars.json"), j.dump(2) + "\n");
    g_appbar_cache.valid = false;
}

// ---- recorded calls ----

void record_call_locked(Tx& tx, std::string name, std::vector<std::string> args, bool to_file) {
    if (to_file) {
        json line{{"pid", tx.md.self_pid}, {"name", name}, {"args", args}};
        std::error_code ec;
        fs::create_directories(tx.md.root, ec);
        const std::string path = file_path(tx.md, "calls.jsonl");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
            ssize_t n = ::write(fd, text.data(), text.size());
            (void)n;
            ::close(fd);
        }
    }
    tx.md.calls.push_back(RecordedCall{std::move(name), std::move(args)});
}

}  // namespace kelvane::platform::standin::detail
