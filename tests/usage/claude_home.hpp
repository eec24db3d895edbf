#pragma once
// Tests on a stand-in world whose user profile is a home folder of its own, where Claude
// Code keeps its credentials, with the Claude state emptied before and after each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/standin_world.hpp"
#include "usage/claude_poller.hpp"

namespace kelvane::usagetest {

class ClaudeHomeTest : public ::testing::Test {
protected:
    ClaudeHomeTest() {
        usage::detail::claude_reset_for_tests();
        ::setenv("USERPROFILE", home_.c_str(), 1);
    }
    ~ClaudeHomeTest() override {
        ::unsetenv("USERPROFILE");
        usage::detail::claude_reset_for_tests();
    }

    // Claude Code's credentials file.
    std::filesystem::path credentials() const { return home_ / ".claude" / ".credentials.json"; }

    worldtest::StandinWorld world_;
    const std::filesystem::path home_ = world_.sim() / "home";
};

}  // namespace kelvane::usagetest
