#include "desk/threads.hpp"

namespace kelvane::desk {

// These bodies arrive with their features (Recycle Bin, hit regions); until then each
// thread ends at once. The covered-desktop watch lives in cover.cpp.
void recycle_bin_watch(shell::ShellHandle) {}
void hit_test_loop(shell::ShellHandle) {}

}  // namespace kelvane::desk
