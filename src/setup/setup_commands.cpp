#include "setup/setup_commands.hpp"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/text.hpp"
#include "command/dispatch.hpp"
#include "platform/process.hpp"
#include "setup/install_flow.hpp"
#include "setup/uninstaller.hpp"
#include "setup/uninstall_flow.hpp"

#ifndef KELVANE_SITE_HOST
#define KELVANE_SITE_HOST "kelvane.app"
#endif

namespace kelvane::setup {
namespace {

// `choices` of install: any JSON value; a missing key and null both mean no choices.
struct OptionalJson {
    using type = std::optional<base::Json>;
    std::string key;
    std::expected<type, std::string> take(const shell::ShellHandle&, const shell::Request& r) const {
        if (r.has_bytes_body())
            return std::unexpected(
                command::invalid_args_text(key, r.command(), command::bytes_payload_reason(r.command(), key)));
        const auto& args = r.args();
        if (!args.is_object()) return type{};
        auto it = args.find(key);
        if (it == args.end() || it->is_null()) return type{};
        return type{*it};
    }
};

std::optional<std::string> screen_variable() {
    auto text = base::env_get("KELVANE_SETUP_SCREEN");
    if (!text) return std::nullopt;
    // Text that is not valid Unicode counts as absent.
    if (!base::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// A flow run on the blocking pool: an exception that escapes it fails the command with
// its text instead of leaving the request unanswered.
template <class F>
std::expected<void, std::string> guarded_flow(F&& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("task failed: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("task failed"));
    }
}

}  // namespace

std::string_view site_host() { return KELVANE_SITE_HOST; }

std::string site_address(std::string_view path) {
    std::string kept;
    for (char c : path) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '/' || c == '.' || c == '-' || c == '_') kept.push_back(c);
    }
    std::size_t slashes = kept.find_first_not_of('/');
    kept.erase(0, slashes == std::string::npos ? kept.size() : slashes);
    return "https://" + std::string(site_host()) + "/" + kept;
}

base::Json existing_look(const base::Json& settings) {
    base::Json look = {{"accent", nullptr}, {"desk_icons", nullptr}, {"preset", nullptr}};
    if (!settings.is_object()) return look;
    if (auto it = settings.find("accent"); it != settings.end()) look["accent"] = *it;
    if (auto it = settings.find("desk_icons"); it != settings.end()) look["desk_icons"] = *it;
    if (auto theme = settings.find("bar_theme"); theme != settings.end() && theme->is_object())
        if (auto it = theme->find("preset"); it != theme->end()) look["preset"] = *it;
    return look;
}

base::OrderedJson setup_info(SetupMode mode) {
    std::optional<base::Json> settings = read_settings(settings_dir());
    if (!settings) settings = read_settings(old_settings_dir());
    auto installed = read_uninstall_value("DisplayVersion");
    auto screen = screen_variable();

    base::OrderedJson info = base::OrderedJson::object();
    info["mode"] = mode == SetupMode::Uninstall ? "uninstall" : "install";
    info["version"] = std::string(kSetupVersion);
    info["installed"] = installed ? base::OrderedJson(*installed) : base::OrderedJson(nullptr);
    if (settings) {
        // The sorted look keeps its key order (accent, desk_icons, preset) in the reply.
        const base::Json sorted = existing_look(*settings);
        base::OrderedJson look = base::OrderedJson::object();
        for (const auto& [k, v] : sorted.items()) look[k] = base::OrderedJson::parse(v.dump());
        info["existing"] = std::move(look);
    } else {
        info["existing"] = nullptr;
    }
    info["screen"] = screen ? base::OrderedJson(*screen) : base::OrderedJson(nullptr);
    return info;
}

void register_setup_commands(command::CommandTable& t, SetupMode mode) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;

    t.add("info", CommandMode::Main, [mode](const CommandContext&) { return setup_info(mode); });

    t.add("launch", CommandMode::Main, [](const CommandContext&) -> std::expected<void, std::string> {
        if (dry()) return {};
        platform::StartProcess start;
        start.argv = {main_exe_path()};
        auto started = platform::start_process(start);
        if (!started) return std::unexpected("Не удалось запустить Kelvane: " + started.error());
        return {};
    });

    t.add("open_site", CommandMode::Main, command::args(arg::text("path")),
          [](const CommandContext&, std::string path) {
              platform::StartProcess start;
              start.argv = {"explorer.exe", site_address(path)};
              // Whether Explorer could be started or not, the page goes on.
              (void)platform::start_process(start);
              return base::Json();
          });

    t.add("classic_uninstall", CommandMode::Main, [](const CommandContext&) -> std::expected<void, std::string> {
        const auto program = base::path_to_utf8(base::path_from_utf8(resolve_install_dir()) / "uninstall.exe");
        if (dry()) return {};
        platform::StartProcess start;
        start.argv = {program};
        auto started = platform::start_process(start);
        if (!started) return std::unexpected("Не удалось запустить " + program + ": " + started.error());
        return {};
    });

    t.add("install", CommandMode::TaskPool, command::args(OptionalJson{"choices"}),
          [mode](const CommandContext& c, std::optional<base::Json> choices) {
              // The uninstaller carries no installer: its install always fails.
              if (mode == SetupMode::Uninstall) return guarded_flow([] { return install_unavailable(); });
              return guarded_flow([&] { return run_install(c.shell, std::move(choices)); });
          });

    t.add(
        "uninstall", CommandMode::TaskPool, command::args(arg::boolean("wipe")),
        [](const CommandContext& c, bool wipe) { return guarded_flow([&] { return run_uninstall(c.shell, wipe); }); });
}

void install_setup_dispatcher(shell::AppConfig& config, SetupMode mode) {
    auto table = std::make_shared<command::CommandTable>();
    register_setup_commands(*table, mode);
    // install and uninstall start from the host's thread, so that a long flow never waits
    // behind the main loop; the quick commands go on to it.
    command::install_command_dispatcher(config, std::move(table));
}

}  // namespace kelvane::setup
