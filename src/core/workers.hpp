#pragma once
// The thread starters of the setup step. Each takes a copy of the shell handle, starts one
// plain detached thread (no name, default stack, never joined) running its thread
// function, and returns. A thread that cannot be started is a fatal error; an exception
// that escapes a thread function ends only that thread, through the fatal hook.
#include <functional>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::core {

// Starts `body` on a plain detached thread; `name` appears in fatal-error reports.
void spawn_worker(std::string name, std::function<void()> body);

void start_recycle_bin_watch(const shell::ShellHandle& app);
void start_hit_test_loop(const shell::ShellHandle& app);
void start_stats_thread(const shell::ShellHandle& app);
// Two volume threads: the default output device first, then the music device.
void start_volume_threads(const shell::ShellHandle& app);
void start_media_thread(const shell::ShellHandle& app);
void start_cover_watch(const shell::ShellHandle& app);
void start_codex_usage_loop(const shell::ShellHandle& app);
void start_opencode_usage_loop(const shell::ShellHandle& app);
void start_vpn_thread(const shell::ShellHandle& app);
void start_update_worker(const shell::ShellHandle& app);
void start_procs_thread(const shell::ShellHandle& app);
// The bar's auto-hide thread and the sticky top edge's hook thread.
void start_bar_autohide_thread(const shell::ShellHandle& app);
void start_sticky_hook_thread();

// Thread function of the update check, every six hours.
void update_worker(shell::ShellHandle app);
// Publishes the user style sheet of the bar and watches its file.
void start_bar_css(const shell::ShellHandle& app);

}  // namespace kelvane::core
