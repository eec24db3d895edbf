// The main of every test program: the programs' own end (see base/process_end.hpp), so a
// test that started background threads cannot race them against the static destructors;
// and an update manifest at loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/process_end.hpp"

int main(int argc, char** argv) {
    // An update check that a test starts (the setup step's update thread among them) asks
    // loopback, never the update server, unless the caller named a manifest already.
    static char update_url[] = "KELVANE_UPDATE_URL=https://127.0.0.1:9/";
    if (!std::getenv("KELVANE_UPDATE_URL")) putenv(update_url);
    ::testing::InitGoogleTest(&argc, argv);
    kelvane::base::end_process(RUN_ALL_TESTS());
}
