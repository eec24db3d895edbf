#include "setup/setup_main.hpp"

#include <pthread.h>

#include <cstring>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/icons.hpp"
#include "platform/messages.hpp"
#include "setup/setup_commands.hpp"
#include "setup/self_delete.hpp"
#include "setup/setup_context.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"

namespace kelvane::setup {
namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct ContextJob {
    const context::AssetTable* assets = nullptr;
    SetupMode mode = SetupMode::Install;
    std::unique_ptr<context::AppContext> result;
    std::string error;
};

void* make_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = std::make_unique<context::AppContext>(setup_context(*job->assets, job->mode));
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, as the main program's.
std::unique_ptr<context::AppContext> make_context(const context::AssetTable* assets, SetupMode mode) {
    static const context::AssetTable empty{};
    ContextJob job;
    job.assets = assets ? assets : &empty;
    job.mode = mode;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, make_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        shell::fatal_main_thread(std::string(product_name(mode)) +
                                 ": cannot start the thread for the application context: " + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result)
        shell::fatal_main_thread(std::string(product_name(mode)) +
                                 ": cannot create the application context: " + job.error);
    return std::move(job.result);
}

}  // namespace

std::filesystem::path webview_data_folder(SetupMode mode) {
    return base::temp_dir() / (mode == SetupMode::Uninstall ? "kelvane-uninstall-webview" : "kelvane-setup-webview");
}

shell::WindowBuilder setup_window(const std::filesystem::path& user_data_folder, SetupMode mode) {
    shell::WindowBuilder b(std::string(kSetupWindowLabel), "index.html");
    b.title(std::string(mode == SetupMode::Uninstall ? kUninstallWindowTitle : kSetupWindowTitle))
        .inner_size(kSetupWindowWidth, kSetupWindowHeight)
        .resizable(false)  // also leaves it without a maximise box
        .decorations(false)
        .visible(false)
        .background_color(kSetupBackground)
        .user_data_folder(base::path_to_utf8(user_data_folder));
    return b;
}

int big_icon_size(int icon_metric) { return 2 * (icon_metric < 33 ? 32 : icon_metric); }

namespace {

std::expected<void, std::string> open_window(const shell::ShellHandle& app,
                                             const std::filesystem::path& user_data_folder, SetupMode mode) {
    auto builder = setup_window(user_data_folder, mode);
    // The program ends with its window, however it is closed.
    builder.on_window_event([app](const shell::Window&, shell::WindowEvent e) {
        if (e == shell::WindowEvent::Destroyed) app.exit(0);
    });
    auto window = builder.build(app);
    if (!window) return std::unexpected(window.error());
    if (mode == SetupMode::Uninstall) return {};  // the uninstaller keeps the context's icon
    // The icon step: a missing handle or icon leaves the big icon as the shell set it.
    if (auto hwnd = window->hwnd()) {
        const int size = big_icon_size(platform::GetSystemMetrics(platform::SM_CXICON));
        auto icon = platform::load_own_icon(kIconResource, size, size, platform::LR_SHARED);
        if (icon)
            platform::SendMessageW(*hwnd, platform::WM_SETICON, platform::ICON_BIG,
                                   static_cast<platform::LPARAM>(icon.value));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> open_setup_window(const shell::ShellHandle& app,
                                                   const std::filesystem::path& user_data_folder) {
    return open_window(app, user_data_folder, SetupMode::Install);
}

std::expected<void, std::string> open_uninstall_window(const shell::ShellHandle& app,
                                                       const std::filesystem::path& user_data_folder) {
    return open_window(app, user_data_folder, SetupMode::Uninstall);
}

void setup_main(SetupMainOptions options) {
    set_launch_args(options.args);
    const SetupMode mode = options.mode;
    const std::filesystem::path data_folder = webview_data_folder(mode);
    // The uninstaller's start-up errors read as the setup program's: it is the same code.
    const std::string fatal_prefix = std::string(kSetupProductName) + ": ";

    auto ctx = make_context(options.assets, mode);

    shell::AppConfig config;
    config.info = {std::string(ctx->product_name), std::string(ctx->version), std::string(ctx->identifier)};
    config.args = options.args;
    if (options.make_host) {
        auto host = options.make_host(*ctx);
        if (!host) {
            // The uninstaller's temporary copy ends as it would after its window: gone.
            if (mode == SetupMode::Uninstall) delete_self_now(data_folder, options.args);
            shell::fatal_main_thread(fatal_prefix + host.error());
        }
        config.host = std::move(*host);
    }
    config.permission_check = ctx->permission_check;
    config.opener_scope = ctx->opener_scope;
    install_setup_dispatcher(config, mode);
    config.setup = [start = options.start_host, data_folder, fatal_prefix,
                    mode](const shell::ShellHandle& app) -> std::expected<void, std::string> {
        std::expected<void, std::string> done;
        if (start) done = start();
        if (done)
            done = mode == SetupMode::Uninstall ? open_uninstall_window(app, data_folder)
                                                : open_setup_window(app, data_folder);
        // The message names this program, not the shell's generic set-up failure.
        if (!done) shell::fatal_main_thread(fatal_prefix + done.error());
        return done;
    };

    auto app = shell::App::build(std::move(config));
    if (!app) shell::fatal_main_thread(fatal_prefix + app.error());
    // Only the uninstaller's temporary copy has something to do at exit: delete itself.
    shell::exit_process(app->run(mode == SetupMode::Uninstall ? delete_self_on_exit(data_folder, options.args)
                                                              : shell::RunEventHandler{}));
}

}  // namespace kelvane::setup
