#include "monitors/threads.hpp"

// The thread bodies live with their features: stats_thread in stats.cpp, procs_thread in
// processes.cpp, vpn_thread in vpn.cpp.
