#include "core/lifecycle.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>

#include "bar/app_bars.hpp"
#include "base/diag.hpp"
#include "base/guarded.hpp"
#include "desk/explorer_icons.hpp"
#include "shell/spawn.hpp"
#include "shell/window.hpp"
#include "state/settings_window.hpp"

namespace kelvane::core {

namespace {

base::Guarded<shell::FatalHook> g_previous;

void restore_desktop() {
    desk::restore_explorer_icons();
    bar::remove_app_bars();
}

void call_previous(const shell::FatalInfo& info) {
    const shell::FatalHook previous = g_previous.get();
    if (previous) previous(info);
}

[[noreturn]] void on_terminate() {
    std::string what = "std::terminate called";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            what = "uncaught exception of an unknown type";
        }
    }
    // The process ends here whatever thread this is.
    shell::report_fatal(shell::FatalInfo{what, true});
    shell::exit_process(shell::kFatalExitCode);
}

}  // namespace

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == name; });
}

void on_app_exit(const shell::ShellHandle&, const shell::RunEvent& event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    restore_desktop();
}

void panic_hook(const shell::FatalInfo& info) {
    if (info.on_main_thread) {
        restore_desktop();
    } else {
        std::string name = shell::worker_thread_name();
        if (name.empty()) {
            std::ostringstream id;
            id << "(id " << std::this_thread::get_id() << ")";
            name = id.str();
        }
        base::diag("core", "worker thread " + name +
                               " stopped by a fatal error; the program goes on and keeps the desktop as it is");
        std::fflush(stderr);
    }
    call_previous(info);
}

void install_panic_hook() {
    auto previous = shell::set_fatal_hook(panic_hook);
    g_previous.set(std::move(previous));
    std::set_terminate(on_terminate);
}

void request_exit(const shell::ShellHandle& app) {
    if (app.exit(0)) return;
    app.cleanup_before_exit();
    shell::exit_process(0);
}

void on_exit_request(const shell::ShellHandle& app, platform::ExitRequest request) {
    base::diag("core", std::string(platform::exit_request_name(request)) + ": ending the program");
    if (request == platform::ExitRequest::SessionEnd && app.is_main_thread()) restore_desktop();
    request_exit(app);
}

void on_second_instance(const shell::ShellHandle& app, const shell::SecondLaunch& launch) {
    shell::ShellHandle copy = app;
    if (has_switch(launch.args, "--quit")) {
        request_exit(copy);
        return;
    }
    copy.spawn([copy] { open_settings_window(copy); });
}

int second_launch_exit_code(const shell::ClaimResult& claim) {
    return claim.outcome == shell::ClaimOutcome::HandedOver ? 0 : kHandOverFailedExitCode;
}

void open_settings_window(const shell::ShellHandle& app) { state::open_settings_window(app); }

}  // namespace kelvane::core
