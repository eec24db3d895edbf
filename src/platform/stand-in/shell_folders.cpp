// Known folders, change notifications (inotify), shell items and the Recycle Bin (a
// freedesktop Trash) of the stand-in.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/shell_folders.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/system.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;
using standin::detail::Tx;

namespace {

constexpr const char* kRecycleBinId = "::{645FF040-5081-101B-9F08-00AA002F954E}";
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

std::string hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

std::string root() {
    Tx tx;
    return tx.md.root;
}

std::string ensure_dir(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    return p.string();
}

void record(std::string name, std::vector<std::string> args) {
    Tx tx;
    record_call_locked(tx, std::move(name), std::move(args), true);
}

std::int64_t bytes_of(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) return 0;
    if (fs::is_regular_file(st)) {
        const auto n = fs::file_size(p, ec);
        return ec ? 0 : static_cast<std::int64_t>(n);
    }
    if (!fs::is_directory(st)) return 0;
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
            const auto n = it->file_size(e2);
            if (!e2) total += static_cast<std::int64_t>(n);
        }
    }
    return total;
}

}  // namespace

std::optional<std::string> SHGetKnownFolderPath(KNOWNFOLDERID id) {
    switch (id) {
    case FOLDERID_Desktop: return standin::user_desktop_dir();
    case FOLDERID_PublicDesktop: return standin::public_desktop_dir();
    case FOLDERID_RoamingAppData: return ensure_dir(fs::path(root()) / "Users" / "user" / "AppData" / "Roaming");
    case FOLDERID_LocalAppData: return ensure_dir(fs::path(root()) / "Users" / "user" / "AppData" / "Local");
    case FOLDERID_Profile: return ensure_dir(fs::path(root()) / "Users" / "user");
    }
    return std::nullopt;
}

HCHANGE FindFirstChangeNotificationW(std::string_view path, bool watch_subtree, DWORD filter) {
    (void)watch_subtree;  // the desktop watches only the folder itself
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return HCHANGE{};
    std::uint32_t mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (mask == 0 || ::inotify_add_watch(fd, std::string(path).c_str(), mask | IN_ONLYDIR) < 0) {
        ::close(fd);
        return HCHANGE{};
    }
    // The descriptor plus one, so that descriptor 0 cannot look like the null handle.
    return HCHANGE{static_cast<std::uintptr_t>(fd) + 1};
}

bool FindNextChangeNotification(HCHANGE handle) {
    if (!handle) return false;
    const int fd = static_cast<int>(handle.value - 1);
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n == 0 || errno == EAGAIN;
    }
}

bool FindCloseChangeNotification(HCHANGE handle) {
    if (!handle) return false;
    return ::close(static_cast<int>(handle.value - 1)) == 0;
}

DWORD WaitForMultipleObjects(std::span<const HCHANGE> handles, DWORD timeout_ms) {
    if (handles.empty()) return WAIT_FAILED;
    std::vector<pollfd> fds;
    for (HCHANGE h : handles) fds.push_back(pollfd{static_cast<int>(h.value - 1), POLLIN, 0});
    const int timeout = timeout_ms == 0xFFFFFFFF ? -1 : static_cast<int>(timeout_ms);
    int r;
    do {
        r = ::poll(fds.data(), fds.size(), timeout);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return WAIT_FAILED;
    if (r == 0) return WAIT_TIMEOUT;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
        if (fds[i].revents & POLLIN) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    return WAIT_TIMEOUT;
}

void ItemIdList::release() {
    // The stand-in's lists are only names; nothing to free.
    pidl_ = nullptr;
}

std::expected<ItemIdList, HRESULT> SHParseDisplayName(std::string_view name) {
    const std::string n(name);
    if (n.empty() || n == kRecycleBinId) return ItemIdList(reinterpret_cast<void*>(1), n);
    if (n.starts_with("::")) return std::unexpected(kInvalidArg);
    if (n.front() != '/') return std::unexpected(kInvalidArg);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(n, ec))) return std::unexpected(kFileNotFound);
    return ItemIdList(reinterpret_cast<void*>(1), n);
}

bool ShellExecuteExW(const SHELLEXECUTEINFOW& info) {
    record("ShellExecuteExW", {hex(info.fMask), info.lpVerb, info.lpFile, info.lpParameters, info.lpDirectory,
                               std::to_string(info.nShow), info.lpIDList ? info.lpIDList->name() : std::string()});
    return info.lpIDList != nullptr || !info.lpFile.empty();
}

bool SHObjectProperties(HWND owner, DWORD type, std::string_view object, std::optional<std::string_view> page) {
    (void)owner;
    record("SHObjectProperties", {hex(type), std::string(object), std::string(page.value_or(""))});
    return true;
}

bool AllowSetForegroundWindow(DWORD process_id) {
    record("AllowSetForegroundWindow", {process_id == ASFW_ANY ? std::string("ASFW_ANY") : std::to_string(process_id)});
    return true;
}

HRESULT SHQueryRecycleBinW(std::optional<std::string_view> root_path, SHQUERYRBINFO& info) {
    (void)root_path;  // one Trash stands for every drive's bin
    info = SHQUERYRBINFO{};
    const fs::path files = fs::path(standin::trash_dir()) / "files";
    std::error_code ec;
    fs::directory_iterator it(files, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? S_OK : E_FAIL;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return E_FAIL;
        ++info.i64NumItems;
        info.i64Size += bytes_of(it->path());
    }
    return S_OK;
}

HRESULT SHEmptyRecycleBinW(HWND owner, std::optional<std::string_view> root_path, DWORD flags) {
    (void)owner;
    record("SHEmptyRecycleBinW", {std::string(root_path.value_or("")), hex(flags)});
    const fs::path trash = standin::trash_dir();
    bool ok = true;
    for (const char* sub : {"files", "info"}) {
        std::error_code ec;
        fs::directory_iterator it(trash / sub, ec);
        if (ec) continue;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            fs::remove_all(it->path(), e2);
            if (e2) ok = false;
        }
    }
    return ok ? S_OK : E_FAIL;
}

namespace standin {

std::string user_desktop_dir() { return ensure_dir(fs::path(root()) / "Users" / "user" / "Desktop"); }
std::string public_desktop_dir() { return ensure_dir(fs::path(root()) / "Users" / "Public" / "Desktop"); }
std::string trash_dir() { return (fs::path(root()) / "Trash").string(); }

HWND window_from_point(POINT pt) {
    Tx tx;
    return detail::window_from_point_locked(tx, pt);
}

namespace detail {
bool inside_root(const std::string& path) {
    const fs::path p(path);
    if (!p.is_absolute() || !p.has_filename()) return false;
    for (const auto& part : p.relative_path())
        if (part == "." || part == "..") return false;
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(fs::path(root()), ec);
    if (ec || top.empty()) return false;
    const fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) return false;
    const fs::path rel = dir.lexically_relative(top);
    return !rel.empty() && *rel.begin() != "..";
}

HWND window_from_point_locked(Tx& tx, POINT pt) {
    auto inside = [](const RECT& r, LONG x, LONG y) {
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    };
    for (HWND h : tx.md.zorder) {
        const detail::Win* w = tx.md.find(h);
        if (!w || !w->visible || w->minimised || !inside(w->rect, pt.x, pt.y)) continue;
        // A layered window with WS_EX_TRANSPARENT lets the mouse through to what lies below.
        if ((w->ex_style & WS_EX_LAYERED) && (w->ex_style & WS_EX_TRANSPARENT)) continue;
        if (w->region) {
            const LONG x = pt.x - w->rect.left, y = pt.y - w->rect.top;
            if (std::none_of(w->region->begin(), w->region->end(),
                             [&](const RegionPart& part) { return inside(part.rc, x, y); }))
                continue;
        }
        return h;
    }
    return HWND{};
}
}  // namespace detail

bool move_to_trash(const std::string& path) {
    if (!detail::inside_root(path)) return false;
    const fs::path src(path);
    const fs::path trash = trash_dir();
    std::error_code ec;
    fs::create_directories(trash / "files", ec);
    fs::create_directories(trash / "info", ec);
    std::string name = src.filename().string();
    fs::path target = trash / "files" / name;
    for (int i = 2; fs::exists(fs::symlink_status(target, ec)); ++i)
        target = trash / "files" / (name + "." + std::to_string(i));
    const std::string stored = target.filename().string();
    char when[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    {
        std::FILE* f = std::fopen((trash / "info" / (stored + ".trashinfo")).c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "[Trash Info]\nPath=%s\nDeletionDate=%s\n", fs::absolute(src).c_str(), when);
        std::fclose(f);
    }
    fs::rename(src, target, ec);
    if (ec) {
        fs::remove(trash / "info" / (stored + ".trashinfo"), ec);
        return false;
    }
    return true;
}

}  // namespace standin

}  // namespace kelvane::platform
