#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvane::base {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
#ifdef _WIN32
        const int pid = _getpid();
#else
        const int pid = static_cast<int>(getpid());
#endif
        dir_ = fs::temp_directory_path() / ("kelvane-base-" + std::to_string(pid) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

    fs::path dir_;
};

TEST_F(Files, AtomicWriteReplacesTheTarget) {
    const fs::path target = dir_ / "settings.json";
    const fs::path tmp = tmp_path_for(target);
    EXPECT_EQ(tmp, dir_ / "settings.tmp");
    put(target, "old");
    const std::string bytes("{\n  \"я\": 1\n}\0tail", 17);
    ASSERT_TRUE(write_file_atomic(target, bytes, {.tmp_path = tmp}).has_value());
    EXPECT_EQ(slurp(target), bytes);
    EXPECT_FALSE(fs::exists(tmp));
    auto back = read_file(target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
}

TEST_F(Files, FailedWriteLeavesTheTarget) {
    const fs::path target = dir_ / "bar.css";
    const fs::path tmp = tmp_path_for(target);
    put(target, "old");
    fs::create_directories(tmp / "x");  // the temporary file cannot be created
    auto r = write_file_atomic(target, "new", {.tmp_path = tmp});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), ::testing::HasSubstr("bar.tmp"));
    EXPECT_EQ(slurp(target), "old");
}

TEST_F(Files, FailedRenameLeavesBothInPlace) {
    const fs::path target = dir_ / "layout.json";
    const fs::path tmp = tmp_path_for(target);
    fs::create_directories(target / "x");  // a folder cannot be replaced by a file
    auto r = write_file_atomic(target, "new", {.tmp_path = tmp});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(fs::is_directory(target / "x"));
    EXPECT_EQ(slurp(tmp), "new");
}

#ifndef _WIN32
TEST_F(Files, ModeOfTheWrittenFileAndOfAStaleTemporaryOne) {
    const fs::perms wide = fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* name;
        bool owner_only;
        bool stale_tmp;  // an earlier run left a world-readable temporary file
        bool private_file;
    };
    const Case cases[] = {
        {"owner only, fresh", true, false, true},
        {"owner only, over a stale temporary file", true, true, true},
        {"default", false, false, false},
    };
    const mode_t old_mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "screen-url";
        const fs::path tmp = dir_ / "screen-url.tmp";
        fs::remove(target);
        if (c.stale_tmp) {
            put(tmp, "stale");
            fs::permissions(tmp, fs::perms::owner_all | wide);
        }
        ASSERT_TRUE(write_file_atomic(target, "address\n", {.tmp_path = tmp, .owner_only = c.owner_only}));
        EXPECT_EQ(slurp(target), "address\n");
        const fs::perms p = fs::status(target).permissions();
        if (c.private_file) {
            EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        } else {
            EXPECT_EQ(p & wide, wide) << "the usual mode (umask 022)";
        }
    }
    ::umask(old_mask);
}

TEST_F(Files, AStaleTemporaryLinkIsReplacedNotFollowed) {
    // A link planted where the temporary file goes must not redirect the write.
    const fs::path victim = dir_ / "victim";
    put(victim, "untouched");
    const fs::path target = dir_ / "settings.json";
    fs::create_symlink(victim, tmp_path_for(target));
    ASSERT_TRUE(write_file_atomic(target, "new").has_value());
    EXPECT_EQ(slurp(victim), "untouched");
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
}
#endif

TEST_F(Files, ReadErrors) {
    EXPECT_FALSE(read_file(dir_ / "missing").has_value());
    EXPECT_FALSE(read_file(dir_).has_value());
    put(dir_ / "empty", "");
    auto r = read_file(dir_ / "empty");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
}

TEST_F(Files, CyrillicFileNames) {
    const fs::path target = dir_ / path_from_utf8("настройки.json");
    ASSERT_TRUE(write_file_atomic(target, "x").has_value());
    EXPECT_EQ(path_to_utf8(tmp_path_for(target).filename()), "настройки.tmp");
    EXPECT_EQ(read_file(target).value_or(""), "x");
}

TEST(Env, GetSetAndUnset) {
#ifdef _WIN32
    _wputenv_s(L"KELVANE_TEST_VAR", L"значение");
#else
    setenv("KELVANE_TEST_VAR", "значение", 1);
#endif
    EXPECT_EQ(env_get("KELVANE_TEST_VAR"), std::optional<std::string>("значение"));
#ifdef _WIN32
    _wputenv_s(L"KELVANE_TEST_VAR", L"");
#else
    unsetenv("KELVANE_TEST_VAR");
#endif
    EXPECT_EQ(env_get("KELVANE_TEST_VAR"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(temp_dir()));
}

TEST(Diag, OneTaggedLine) {
    testing::internal::CaptureStderr();
    diag("settings", "could not write\nsettings.tmp");
    diag("bar-css", "ok");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] could not write settings.tmp\n[bar-css] ok\n");
}

}  // namespace
}  // namespace kelvane::base
