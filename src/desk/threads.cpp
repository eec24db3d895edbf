#include "desk/threads.hpp"

// The thread bodies live with their features: recycle_bin_watch in recycle_bin.cpp,
// hit_test_loop in hit_test.cpp, cover_watch in cover.cpp.
