/*
 * Answers the requests about the Claude token and about which programs can gate the widget, and
 * enters those answers in the command table. A token request goes through the token store and then
 * kicks the poller, so a new token is tried without waiting out the polling period. The program
 * list is built in steps: window enumeration gives process ids, an id is resolved to an image path
 * and a display name, and the sorted result becomes JSON.
 */
#include "usage/claude_commands.hpp"

#include <algorithm>
#include <set>

#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "platform/process.hpp"
#include "platform/version_info.hpp"
#include "platform/window.hpp"
#include "usage/claude_poller.hpp"
#include "usage/claude_token.hpp"
#include "usage/gating.hpp"

namespace kelvane::usage {

namespace {

bool has_non_blank(std::string_view text) { return !base::unicode_trim(text).empty(); }

}  // namespace

base::OrderedJson claude_info() {
    base::OrderedJson out = base::OrderedJson::object();
    // Both values are presence flags; the tokens are read and dropped here, so neither reaches the
    // requester.
    out["claude_code"] = claude_code_token().has_value();
    out["own_token"] = read_own_claude_token().has_value();
    return out;
}

std::expected<void, std::string> claude_set_token(std::string_view token) {
    // Input made of blanks trims to an empty token, which read_own_token later reports as none.
    auto stored = store_own_claude_token(base::unicode_trim(token));
    if (!stored) return stored;
    // The kick follows the store so that the woken cycle reads the new token; a failed store
    // returns earlier and leaves the schedule alone.
    claude_kick(true);
    return {};
}

std::vector<std::string> claude_running(const std::vector<std::string>& exes) {
    // One snapshot serves the whole list. Names are lower-cased just for the lookup: "Code.EXE"
    // matches an entry "code.exe" and is returned as "Code.EXE".
    const ExeNames running = running_exe_names();
    std::vector<std::string> out;
    for (const auto& e : exes)
        if (running.contains(base::unicode_lower(e))) out.push_back(e);
    return out;
}

std::vector<platform::DWORD> collect_app_window_pids() {
    using namespace platform;
    std::vector<DWORD> pids;
    EnumWindows([&](HWND hwnd) {
        if (GetWindow(hwnd, GW_OWNER)) return true;
        if (static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) return true;
        if (!IsWindowVisible(hwnd)) return true;
        if (GetWindowTextLengthW(hwnd) <= 0) return true;
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        // A process with several such windows is pushed several times; claude_apps drops the
        // repeats.
        pids.push_back(pid);
        return true;
    });
    return pids;
}

std::vector<WindowApp> claude_apps() {
    const platform::DWORD self = platform::GetCurrentProcessId();
    std::set<std::string> taken;
    std::vector<WindowApp> apps;
    for (const platform::DWORD pid : collect_app_window_pids()) {
        if (pid == self) continue;
        const auto path = platform::process_image_path(pid);
        if (!path) continue;
        const std::string file(base::path_file_name(*path));
        if (file.empty()) continue;
        std::string exe = base::unicode_lower(file);
        // The insert doubles as the duplicate test, so the first window found decides the path and
        // name, and two programs with the same file name in different folders give one entry.
        if (exe == "explorer.exe" || !taken.insert(exe).second) continue;
        const std::optional<std::string> description = platform::exe_display_name(*path);
        // A blank description counts as none; "code.exe" is then shown as "code".
        std::string name =
            description && has_non_blank(*description) ? *description : std::string(base::path_stem(file));
        apps.push_back({std::move(exe), std::move(name), *path});
    }
    // Stable, so entries whose names differ just in case keep their enumeration order.
    std::stable_sort(apps.begin(), apps.end(), [](const WindowApp& a, const WindowApp& b) {
        return base::unicode_lower(a.name) < base::unicode_lower(b.name);
    });
    return apps;
}

base::OrderedJson window_apps_json(const std::vector<WindowApp>& apps) {
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& a : apps) {
        base::OrderedJson e = base::OrderedJson::object();
        e["exe"] = a.exe;
        e["name"] = a.name;
        e["path"] = a.path;
        out.push_back(std::move(e));
    }
    return out;
}

void register_claude_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;
    t.add("claude_info", CommandMode::Main, [](const CommandContext&) { return claude_info(); });
    t.add("claude_set_token", CommandMode::Main, command::args(arg::text("token")),
          [](const CommandContext&, std::string token) { return claude_set_token(token); });
    t.add("claude_refresh", CommandMode::Main, [](const CommandContext&) { claude_kick(true); });
    t.add("claude_running", CommandMode::Main, command::args(arg::text_list("exes")),
          [](const CommandContext&, std::vector<std::string> exes) { return base::Json(claude_running(exes)); });
    t.add("claude_apps", CommandMode::TaskPool, [](const CommandContext&) -> base::OrderedJson {
        try {
            return window_apps_json(claude_apps());
        } catch (...) {
            return base::OrderedJson::array();
        }
    });
}

}  // namespace kelvane::usage
