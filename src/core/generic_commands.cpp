#include "core/generic_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/text.hpp"
#include "core/system_actions.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"

namespace kelvane::core {

// ---- power ----------------------------------------------------------------------------

platform::HRESULT hresult_from_win32(platform::DWORD code) {
    if (static_cast<platform::HRESULT>(code) <= 0) return static_cast<platform::HRESULT>(code);
    return static_cast<platform::HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}

std::string system_error_text(platform::HRESULT code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex = "0x00000000";
    auto v = static_cast<std::uint32_t>(code);
    for (int i = 9; i >= 2; --i, v >>= 4) hex[static_cast<std::size_t>(i)] = digits[v & 0xF];
    auto message = system_actions()->system_message(code);
    if (!message || message->empty()) return hex;
    return *message + " (" + hex + ")";
}

void suspend_system(bool hibernate) {
    // No forced suspend; wake events stay enabled.
    (void)system_actions()->set_suspend_state(hibernate, false, false);
}

std::expected<void, std::string> run_shutdown(const std::vector<std::string>& args) {
    auto exe = find_executable("shutdown.exe", default_search_places());
    if (!exe) return std::unexpected(std::move(exe.error()));
    platform::StartProcess start;
    start.argv.push_back(base::path_to_utf8(*exe));
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.no_window = true;
    auto pid = platform::start_process(start);
    if (!pid) return std::unexpected(std::move(pid.error()));
    return {};
}

std::expected<void, std::string> power(std::string_view action) {
    if (action == "lock") {
        auto locked = system_actions()->lock_workstation();
        if (locked) return {};
        return std::unexpected(system_error_text(hresult_from_win32(locked.error())));
    }
    if (action == "sleep" || action == "hibernate") {
        // The reply must not wait for the suspend; a thread that cannot start is fatal, as
        // it should be.
        shell::spawn_detached("suspend", [hibernate = action == "hibernate"] { suspend_system(hibernate); });
        return {};
    }
    if (action == "logout") return run_shutdown({"/l"});
    if (action == "restart") return run_shutdown({"/r", "/t", "0"});
    if (action == "shutdown") return run_shutdown({"/s", "/t", "0"});
    return std::unexpected("unknown power action " + std::string(action));
}

// ---- launch ---------------------------------------------------------------------------

std::expected<void, std::string> launch(std::string_view program, const std::vector<std::string>& args) {
    auto fail = [&](const std::string& reason) { return std::unexpected(std::string(program) + ": " + reason); };
    auto exe = find_executable(program, default_search_places());
    if (!exe) return fail(exe.error());
    platform::StartProcess start;
    start.argv.push_back(base::path_to_utf8(*exe));
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    auto pid = platform::start_process(start);
    if (!pid) return fail(pid.error());
    return {};
}

// ---- open and Start menu ----------------------------------------------------------------

std::expected<void, std::string> open_url(std::string_view target) {
    system_actions()->co_initialize_sta();
    const std::intptr_t rc = platform::open_address(target);
    if (rc > 32) return {};
    return std::unexpected("Не удалось открыть ссылку (код " + std::to_string(rc) + ")");
}

void open_start_menu() {
    const KeyboardInput keys[2] = {
        {VK_LWIN, 0, 0, 0, 0},
        {VK_LWIN, 0, KEYEVENTF_KEYUP, 0, 0},
    };
    (void)system_actions()->send_input(keys);
}

// ---- the pages' own log ---------------------------------------------------------------

void ui_log(std::string_view message) {
    // A page's text is outside input: kept to one short line of printable text.
    constexpr std::size_t kMaxBytes = 500;
    if (message.size() > kMaxBytes) {
        std::size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
        message = message.substr(0, end);
    }
    std::string line;
    for (char c : message) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    base::diag("ui", line);
}

// ---- registration ---------------------------------------------------------------------

void register_generic_commands(CommandTable& t) {
    t.add("power", CommandMode::Main, args(arg::text("action")),
          [](const CommandContext&, std::string action) { return power(action); });
    t.add("launch", CommandMode::Main, args(arg::text("program"), arg::text_list("args")),
          [](const CommandContext&, std::string program, std::vector<std::string> list) {
              return launch(program, list);
          });
    t.add("open_uri", CommandMode::Main, args(arg::text("uri")),
          [](const CommandContext&, std::string uri) { return open_url(uri); });
    t.add("open_start_menu", CommandMode::Main, [](const CommandContext&) { open_start_menu(); });
    t.add("ui_log", CommandMode::Main, args(arg::text("message")),
          [](const CommandContext& ctx, std::string message) { ui_log(ctx.label + ": " + message); });
}

void register_hub_commands(CommandTable& t) {
    t.add("hub_get", CommandMode::Main, args(arg::text("topic")),
          [](const CommandContext&, std::string topic) -> CommandOutput {
              if (auto ordered = state::hub_get_ordered(topic)) return std::move(*ordered);
              return state::hub_get(topic);
          });
    t.add("snapshot", CommandMode::Main, [](const CommandContext&) { return state::hub_snapshot(); });
}

}  // namespace kelvane::core
