#include "core/updater.hpp"

#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "context/app_context.hpp"
#include "core/entry.hpp"
#include "desk/desk_icons.hpp"
#include "desk/explorer_icons.hpp"
#include "state/hub.hpp"

namespace kelvane::core {

namespace {

// The update the last successful check found; taken out by the install.
base::Guarded<std::optional<shell::UpdateRecord>> g_pending;
base::Guarded<std::function<void(int)>> g_exit_for_tests;

shell::UpdaterSettings updater_settings() {
    shell::UpdaterSettings s;
    if (const context::AppContext* ctx = app_context()) {
        s.pubkey = ctx->updater.pubkey;
        s.install_mode = ctx->updater.windows_install_mode;
    } else {
        s.pubkey = std::string(context::kUpdaterPubkey);
        s.install_mode = std::string(context::kInstallMode);
    }
    s.current_version = std::string(context::kVersion);
    s.product_name = std::string(context::kProductName);
    s.program_args = launch_args();
    return s;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

base::OrderedJson update_info_json(const UpdateInfo& info) {
    base::OrderedJson out = base::OrderedJson::object();
    out["version"] = info.version;
    out["notes"] = info.notes;
    out["date"] = info.date ? base::OrderedJson(*info.date) : base::OrderedJson(nullptr);
    return out;
}

std::string manifest_url() {
    if (auto v = base::env_get("KELVANE_UPDATE_URL"); v && base::is_valid_utf8(*v)) return *v;
    return std::string(kBuiltInUpdateUrl);
}

std::expected<std::optional<UpdateInfo>, std::string> check_update(const shell::ShellHandle& app) {
    const std::string url = manifest_url();
    if (auto parsed = shell::parse_url(url); !parsed) return std::unexpected("адрес обновлений: " + parsed.error());
    shell::Updater updater(updater_settings());
    if (auto ok = updater.set_endpoint(url); !ok) return std::unexpected(ok.error());
    updater.set_before_exit(&teardown_bars);
    updater.set_timeout(kUpdateTimeout);
    auto found = updater.check();
    if (!found) return std::unexpected(found.error());

    std::optional<UpdateInfo> info;
    if (*found) {
        const shell::UpdateRecord& r = **found;
        info =
            UpdateInfo{r.version, r.notes.value_or(""), r.pub_date ? shell::rfc3339_date(*r.pub_date) : std::nullopt};
    }
    // The old record goes out of the lock before it is dropped.
    auto old = g_pending.exchange(std::move(*found));
    old.reset();
    state::hub_publish_ordered(app, "update", info ? update_info_json(*info) : base::OrderedJson(nullptr));
    return info;
}

std::string update_check_error(std::string text) {
    const std::string low = lower_ascii(text);
    if (text.find("404") != std::string::npos || low.find("connect") != std::string::npos ||
        low.find("dns") != std::string::npos)
        return "Сервер обновлений недоступен. Попробуйте позже.";
    return text;
}

void teardown_bars() {
    desk::restore_explorer_icons();
    bar::remove_app_bars();
}

std::expected<void, std::string> install_update(const shell::ShellHandle& app) {
    std::optional<shell::UpdateRecord> taken = g_pending.exchange(std::nullopt);
    if (!taken) return std::unexpected(std::string("Сначала проверьте обновления"));
    shell::UpdateRecord record = std::move(*taken);

    auto bytes = shell::download_update(record, [&](std::uint64_t done, std::optional<std::uint64_t> total) {
        base::Json progress = base::Json::object();
        progress["done"] = done;
        progress["total"] = total ? base::Json(*total) : base::Json(nullptr);
        state::hub_publish(app, "update-progress", progress);
    });
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = shell::verify_signature(*bytes, record.signature, record.settings.pubkey); !ok)
        return std::unexpected(ok.error());

    // The registry is empty once the bars are removed: what a failed start restores.
    auto bars = std::make_shared<std::vector<bar::AppBarEntry>>();
    record.before_exit = [bars, hook = std::move(record.before_exit)] {
        *bars = bar::snapshot_app_bars();
        if (hook) hook();
    };
    shell::InstallHooks hooks;
    hooks.exit_process = g_exit_for_tests.get();
    bool hook_ran = false;
    auto started = shell::install_update(record, std::move(*bytes), hook_ran, hooks);
    if (started || !hook_ran) return started;
    // The program goes on: its bars and its own icons come back.
    base::diag("update", "the installer did not start: " + started.error());
    auto restored = app.run_on_main_wait([bars] { bar::restore_app_bars(*bars); });
    if (!restored) bar::restore_app_bars(*bars);
    desk::resume_explorer_icons();
    desk::desk_icons_send(desk::DeskIconsMsg{desk::DeskIconsMsg::Refresh{}});
    return started;
}

void register_update_commands(command::CommandTable& table) {
    using namespace command;
    table.add("update_check", CommandMode::Task, args(), [](const CommandContext& c) -> CommandResult {
        auto found = check_update(c.shell);
        if (!found) return std::unexpected(update_check_error(std::move(found.error())));
        if (!*found) return CommandOutput(std::in_place_type<base::Json>);
        return CommandOutput(std::in_place_type<base::OrderedJson>, update_info_json(**found));
    });
    table.add("update_install", CommandMode::Task, args(), [](const CommandContext& c) -> CommandResult {
        auto done = install_update(c.shell);
        if (!done) return std::unexpected(std::move(done.error()));
        return CommandOutput(std::in_place_type<base::Json>);
    });
}

void run_update_loop(const std::function<void(std::chrono::seconds)>& sleep,
                     const std::function<std::optional<std::string>()>& check, const std::function<bool()>& go_on) {
    sleep(kUpdateFirstDelay);
    for (;;) {
        if (auto error = check()) base::diag("update", *error);
        if (go_on && !go_on()) return;
        // Counted from the end of the check, so the schedule drifts by each check's length.
        sleep(kUpdatePeriod);
    }
}

void update_worker(shell::ShellHandle app) {
    auto check_on_runtime = [app]() -> std::optional<std::string> {
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = promise->get_future();
        auto job = [app, promise] {
            auto r = check_update(app);
            promise->set_value(r ? std::nullopt : std::optional<std::string>(r.error()));
        };
        if (!app.spawn(job)) {
            auto r = check_update(app);
            return r ? std::nullopt : std::optional<std::string>(r.error());
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return std::string("the update check did not run: the program is ending");
        }
    };
    run_update_loop([](std::chrono::seconds s) { std::this_thread::sleep_for(s); }, check_on_runtime, nullptr);
}

namespace detail {
void update_reset_for_tests() { g_pending.set(std::nullopt); }
bool update_pending_for_tests() {
    return g_pending.with([](const std::optional<shell::UpdateRecord>& r) { return r.has_value(); });
}
void set_update_exit_for_tests(std::function<void(int)> exit_process) { g_exit_for_tests.set(std::move(exit_process)); }
}  // namespace detail

}  // namespace kelvane::core
