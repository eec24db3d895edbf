#include "core/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "base/diag.hpp"
#include "core/dispatch.hpp"
#include "core/lifecycle.hpp"
#include "core/setup.hpp"
#include "core/subsystems.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "platform/folder_view.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "state/settings_file.hpp"

namespace kelvane::core {

namespace pf = kelvane::platform;

namespace {

std::vector<std::string> g_args;
std::unique_ptr<context::AppContext> g_context;

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct ContextJob {
    const context::AssetTable* assets = nullptr;
    std::unique_ptr<context::AppContext> result;
    std::string error;
};

void* make_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = std::make_unique<context::AppContext>(context::make_app_context(*job->assets));
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The context is made on a thread of its own with a large stack.
std::unique_ptr<context::AppContext> make_context(const context::AssetTable* assets) {
    static const context::AssetTable empty{};
    ContextJob job;
    job.assets = assets ? assets : &empty;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, make_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        shell::fatal_main_thread(std::string("cannot start the thread for the application context: ") +
                                 std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result) {
        base::diag("core", "cannot create the application context: " + job.error);
        shell::exit_process(shell::kFatalExitCode);
    }
    return std::move(job.result);
}

}  // namespace

void restore_icons_now() {
    if (!state::settings_load().desk_icons) return;
    pf::com_initialize_sta();
    auto view = desk::desktop_folder_view();
    if (!view) return;
    auto flags = (*view)->GetCurrentFolderFlags();
    if (flags && (*flags & pf::FWF_NOICONS)) (void)(*view)->SetCurrentFolderFlags(pf::FWF_NOICONS, 0);
}

std::optional<std::uint32_t> after_switch_pid(const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), std::string("--after"));
    if (it == args.end() || ++it == args.end()) return std::nullopt;
    std::string_view text = *it;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void wait_for_previous_copy(const std::vector<std::string>& args, const ProcessWaiter& wait) {
    if (auto pid = after_switch_pid(args)) wait(*pid, kAfterWaitMs);
}

const std::vector<std::string>& launch_args() { return g_args; }
void set_launch_args(std::vector<std::string> args) { g_args = std::move(args); }

const context::AppContext* app_context() { return g_context.get(); }

int run(EntryOptions options) {
    set_launch_args(options.args);
    const auto& args = launch_args();

    if (has_switch(args, "--restore-icons")) {
        restore_icons_now();
        return 0;
    }

    wait_for_previous_copy(args,
                           [](std::uint32_t pid, int timeout_ms) { (void)pf::wait_for_process(pid, timeout_ms); });

    install_panic_hook();

    g_context = make_context(options.assets);
    const context::AppContext& ctx = *g_context;

    shell::AppConfig config;
    config.info = {std::string(ctx.product_name), std::string(ctx.version), std::string(ctx.identifier)};
    config.args = args;
    config.on_second_instance = on_second_instance;
    config.second_launch_exit_code = second_launch_exit_code;
    if (options.make_host) config.host = options.make_host(ctx);
    config.permission_check = ctx.permission_check;
    config.opener_scope = ctx.opener_scope;
    install_dispatcher(config, subsystem_commands());
    config.setup = [start = options.start_host, made = options.windows_made,
                    after = options.after_setup](const shell::ShellHandle& app) -> std::expected<void, std::string> {
        // A copy started to quit ends in the setup step before anything exists, so it
        // must not take the host's port first.
        if (!has_switch(launch_args(), "--quit") && start) {
            if (auto started = start(); !started) return started;
        }
        auto done = app_setup(app, made);
        if (done && after) after(app);
        return done;
    };

    auto app = shell::App::build(std::move(config));
    if (!app) shell::fatal_main_thread("error while building Kelvane: " + app.error());
    app->handle().manage(std::make_shared<desk::HitState>());
    // SIGTERM, SIGINT, SIGHUP and the session ending take the same way out as the tray's
    // quit, so Explorer's icons come back and the bars give their strips back.
    pf::watch_exit_requests([h = app->handle()](pf::ExitRequest r) { on_exit_request(h, r); });
    shell::exit_process(app->run(on_app_exit));
}

}  // namespace kelvane::core
