#pragma once
// A stand-in root, APPDATA and LOCALAPPDATA of one test's own, with the setup variables
// unset; all removed again at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "support/text_files.hpp"

namespace kelvane::setup::testing {

namespace fs = std::filesystem;

using testsupport::write_text;

class SetupWorld : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running at once; the counter separates tests
        // within one, as in kvsetup4711-0 and kvsetup4711-1.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("kvsetup" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sim");
        fs::create_directories(appdata());
        fs::create_directories(root_ / "local");
        ::setenv("KELVANE_SIM_ROOT", (root_ / "sim").c_str(), 1);
        ::setenv("APPDATA", appdata().c_str(), 1);
        ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
        ::unsetenv("KELVANE_SETUP_DRY");
        ::unsetenv("KELVANE_SETUP_SCREEN");
        platform::standin::reset(true);
    }
    void TearDown() override {
        ::unsetenv("KELVANE_SETUP_DRY");
        ::unsetenv("KELVANE_SETUP_SCREEN");
        // With an error_code, a failed removal cannot throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path appdata() const { return root_ / "appdata"; }
    fs::path root() const { return root_; }

private:
    fs::path root_;
};

}  // namespace kelvane::setup::testing
