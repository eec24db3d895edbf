// The autostart value under the current user's Run key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/autostart.hpp"
#include "platform/registry.hpp"

#ifndef _WIN32
#include <cstdlib>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::core {
namespace {

namespace pf = kelvane::platform;

std::optional<pf::RegValue> value() {
    auto v = pf::RegGetValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue, pf::RRF_RT_ANY);
    if (!v) return std::nullopt;
    return *v;
}

// Keeps whatever value the machine had before the test.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // A registry of this test's own: the tests run side by side.
        root_ =
            std::filesystem::temp_directory_path() / ("kvauto" + std::to_string(pf::GetCurrentProcessId()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        ::setenv("KELVANE_SIM_ROOT", root_.c_str(), 1);
        pf::standin::reset();
#endif
        saved_ = value();
    }
    void TearDown() override {
        if (saved_)
            pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue, saved_->text);
        else
            pf::RegDeleteKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue);
#ifndef _WIN32
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
#endif
    }
    static std::function<std::optional<std::string>()> path(std::optional<std::string> p) {
        return [p] { return p; };
    }
    std::optional<pf::RegValue> saved_;
#ifndef _WIN32
    std::filesystem::path root_;
#endif
};

TEST_F(Autostart, OnStoresTheQuotedPathWithItsNul) {
    // 40 characters: 42 with the quotes, 86 bytes with the terminating NUL.
    const std::string p = "C:\\Users\\Анна Мария\\Kelvane\\Kelvane1.exe";
    sync_autostart_with(true, path(p));
    auto v = value();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, pf::REG_SZ);
    EXPECT_EQ(v->text, "\"" + p + "\"");
    EXPECT_EQ(v->byte_count, 86u);
}

TEST_F(Autostart, OnReplacesAStaleValue) {
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue, "\"C:\\Old\\Kelvane.exe\" --x");
    sync_autostart_with(true, path("C:\\Program Files\\Kelvane\\Kelvane.exe"));
    EXPECT_EQ(value()->text, "\"C:\\Program Files\\Kelvane\\Kelvane.exe\"");
}

TEST_F(Autostart, OffDeletesTheValueAndToleratesItsAbsence) {
    sync_autostart_with(true, path("C:\\K\\Kelvane.exe"));
    sync_autostart(false);
    EXPECT_FALSE(value().has_value());
    sync_autostart(false);
    EXPECT_FALSE(value().has_value());
}

TEST_F(Autostart, AnUnknownProgramPathChangesNothing) {
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue, "\"C:\\Kept\\Kelvane.exe\"");
    sync_autostart_with(true, path(std::nullopt));
    EXPECT_EQ(value()->text, "\"C:\\Kept\\Kelvane.exe\"");
}

}  // namespace
}  // namespace kelvane::core
