#include "core/workers.hpp"


#include "bar/threads.hpp"
#include "shell/spawn.hpp"
#include "desk/threads.hpp"
#include "media/threads.hpp"
#include "monitors/threads.hpp"
#include "state/bar_css.hpp"
#include "usage/threads.hpp"

namespace kelvane::core {

void spawn_worker(std::string name, std::function<void()> body) {
    shell::spawn_detached(std::move(name), std::move(body));
}

void start_recycle_bin_watch(const shell::ShellHandle& app) {
    spawn_worker("recycle_bin_watch", [app] { desk::recycle_bin_watch(app); });
}
void start_hit_test_loop(const shell::ShellHandle& app) {
    spawn_worker("hit_test_loop", [app] { desk::hit_test_loop(app); });
}
void start_stats_thread(const shell::ShellHandle& app) {
    spawn_worker("stats_thread", [app] { monitors::stats_thread(app); });
}
void start_volume_threads(const shell::ShellHandle& app) {
    spawn_worker("volume_thread", [app] { media::volume_thread(app, false); });
    spawn_worker("music_volume_thread", [app] { media::volume_thread(app, true); });
}
void start_media_thread(const shell::ShellHandle& app) {
    spawn_worker("media_thread", [app] { media::media_thread(app); });
}
void start_cover_watch(const shell::ShellHandle& app) {
    spawn_worker("cover_watch", [app] { desk::cover_watch(app); });
}
void start_codex_usage_loop(const shell::ShellHandle& app) {
    spawn_worker("codex_usage_loop", [app] { usage::codex_usage_loop(app); });
}
void start_opencode_usage_loop(const shell::ShellHandle& app) {
    spawn_worker("opencode_usage_loop", [app] { usage::opencode_usage_loop(app); });
}
void start_vpn_thread(const shell::ShellHandle& app) {
    spawn_worker("vpn_thread", [app] { monitors::vpn_thread(app); });
}
void start_update_worker(const shell::ShellHandle& app) {
    spawn_worker("update_worker", [app] { update_worker(app); });
}
void start_procs_thread(const shell::ShellHandle& app) {
    spawn_worker("procs_thread", [app] { monitors::procs_thread(app); });
}
void start_bar_autohide_thread(const shell::ShellHandle& app) {
    spawn_worker("bar_autohide_thread", [app] { bar::bar_autohide_thread(app); });
}
void start_sticky_hook_thread() {
    spawn_worker("sticky_hook_thread", [] { bar::sticky_hook_thread(); });
}

// The update check arrives with its own work; until then the update thread ends at once.
void update_worker(shell::ShellHandle) {}
void start_bar_css(const shell::ShellHandle& app) { state::start_bar_css(app); }

}  // namespace kelvane::core
