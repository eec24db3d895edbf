// The main of every test program: the programs' own end (see base/process_end.hpp), so a
// test that started background threads cannot race them against the static destructors.
#include <gtest/gtest.h>

#include "base/process_end.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kelvane::base::end_process(RUN_ALL_TESTS());
}
