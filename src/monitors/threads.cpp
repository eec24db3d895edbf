#include "monitors/threads.hpp"

namespace kelvane::monitors {

void stats_thread(shell::ShellHandle) {
    // Not built yet: the system statistics sampler; the thread ends at once.
}
void vpn_thread(shell::ShellHandle) {
    // Not built yet: the VPN widget's state; the thread ends at once.
}
void procs_thread(shell::ShellHandle) {
    // Not built yet: the top-processes watch; the thread ends at once.
}

}  // namespace kelvane::monitors
