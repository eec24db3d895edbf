#include "desk/threads.hpp"

namespace kelvane::desk {

// These bodies arrive with their features (Recycle Bin, hit regions, covered desktop);
// until then each thread ends at once.
void recycle_bin_watch(shell::ShellHandle) {}
void hit_test_loop(shell::ShellHandle) {}
void cover_watch(shell::ShellHandle) {}

}  // namespace kelvane::desk
