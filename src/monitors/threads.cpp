#include "monitors/threads.hpp"

namespace kelvane::monitors {

// These bodies arrive with the monitors; until then each thread ends at once.
void stats_thread(shell::ShellHandle) {}
void vpn_thread(shell::ShellHandle) {}
void procs_thread(shell::ShellHandle) {}

}  // namespace kelvane::monitors
