#pragma once
// The application: its configuration, the build (single-instance rule included) and the
// main loop's run.
//
//   AppConfig config;             // identity, host, permission check, handlers ...
//   auto app = App::build(std::move(config));   // a later copy ends inside build
//   if (!app) fatal_main_thread("error while building ...: " + app.error());
//   app->handle().manage(std::make_shared<HitState>());
//   exit_process(app->run(on_app_exit));
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_loop.hpp"
#include "shell/handle.hpp"
#include "shell/request.hpp"
#include "shell/single_instance.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::shell {

// The program's own commands: true when the name is one of them (the reply is then sent
// now or later through request.responder); false when not (no reply sent yet: the shell
// answers "Command {name} not found"). Runs on the main thread.
using RequestHandler = std::function<bool(const ShellHandle&, Request&)>;
// Called on the host's thread for every request of the program's own commands, before it
// is handed to the main loop; says what became of the request.
enum class OffMain {
    Taken,        // started from here (a command that runs on a task or the blocking pool)
    ToMain,       // sent on to the main loop and request_handler as usual
    NotACommand,  // no such command: answered "Command {name} not found" on the host's thread
};
using OffMainRequestHandler = std::function<OffMain(const ShellHandle&, Request&)>;
using SetupStep = std::function<std::expected<void, std::string>(const ShellHandle&)>;
using RunEventHandler = std::function<void(const ShellHandle&, const RunEvent&)>;
// Whether a page may call a built-in command: (label, group, operation, origin is local).
using BuiltinPermissionCheck = std::function<bool(std::string_view, std::string_view, std::string_view, bool)>;
using UrlScope = std::function<bool(std::string_view url)>;
using SecondInstanceHandler = std::function<void(const ShellHandle&, const SecondLaunch&)>;

struct AppConfig {
    AppInfo info;                       // name, version, identifier
    std::vector<std::string> args;      // this launch's argument list, the program path first
    std::shared_ptr<WebViewHost> host;  // shows the web views; empty: windows without views

    BuiltinPermissionCheck permission_check;  // empty: every built-in command is refused
    UrlScope opener_scope;                    // URLs pages may open; empty: none

    RequestHandler request_handler;
    // Empty: every request goes through the main loop.
    OffMainRequestHandler off_main_request_handler;
    SetupStep setup;

    // Single-instance rule, keyed by info.identifier; on when the handler is set. The
    // handler runs on the main thread of the running copy for every later launch.
    SecondInstanceHandler on_second_instance;
    // A later copy ends inside build() with this code, given how the hand-over went
    // (HandedOver or HandOverFailed). Empty: 0 either way.
    std::function<int(const ClaimResult&)> second_launch_exit_code;
    std::chrono::milliseconds single_instance_timeout{1000};

    EventLoop::Clock clock;  // the timers' clock; empty: the steady clock
};

class AppCore;

class App {
public:
    // Builds the shell on the calling thread, which becomes the main thread. When the
    // single-instance rule finds a running copy, hands this launch over and ends the
    // process (see AppConfig::second_launch_exit_code); build returns only in the copy that runs.
    static std::expected<App, std::string> build(AppConfig config);

    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    ShellHandle handle() const;

    // On the main thread: runs the setup step (an error is fatal: "Failed to setup app: "
    // and the error, exit code 101), delivers Ready, runs the loop until an exit request,
    // delivers Exit and returns the exit code.
    int run(RunEventHandler on_event = {});

    // The single-instance outcome of the build: Primary, with `error` set when the rule
    // could not be set up and the program runs unguarded.
    const std::string& single_instance_error() const;

private:
    explicit App(std::shared_ptr<AppCore> core);
    std::shared_ptr<AppCore> core_;
};

}  // namespace kelvane::shell
