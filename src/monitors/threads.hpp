#pragma once
// Thread bodies of the system and network monitors that the setup step starts.
#include "shell/handle.hpp"

namespace kelvane::monitors {

// Samples the system every second, publishes `sys-stats`.
void stats_thread(shell::ShellHandle app);
// Every 5 s publishes the VPN widget's state (`vpn`, `script:vpn`).
void vpn_thread(shell::ShellHandle app);
// Publishes `top-processes` while the top-processes watch is on.
void procs_thread(shell::ShellHandle app);

}  // namespace kelvane::monitors
