#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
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

// ---- the writer that keeps the replaced file for the next write ----

TEST_F(Files, RewrittenFileHoldsEachTextWhole) {
    const fs::path target = dir_ / "desktop-layout.json";
    const fs::path tmp = tmp_path_for(target);
    put(target, "from an earlier run");
    RewrittenFile file(target);
    // Longer and shorter texts one after another: a shorter one must not keep the end of a
    // longer one that the file held before.
    const std::vector<std::vector<std::string_view>> texts = {
        {"{\n  \"a\": ", "1", "\n}"},
        {std::string_view("x\0y", 3)},
        {"", "{\n  \"монитор\": [\n    1\n  ]\n}", ""},
        {},
        {"a long text ", "written in ", "several pieces ", "of different sizes"},
        {"short"},
    };
    std::string previous = "from an earlier run";
    for (const auto& pieces : texts) {
        std::string want;
        for (std::string_view p : pieces) want += p;
        SCOPED_TRACE(want);
        ASSERT_TRUE(file.write(pieces).has_value());
        EXPECT_EQ(slurp(target), want);
        // Where the file is kept for the next write, it is the whole text it replaced.
        if (fs::exists(tmp)) {
            EXPECT_EQ(slurp(tmp), previous);
        }
#ifndef _WIN32
        EXPECT_TRUE(fs::exists(tmp));
#endif
        previous = want;
    }
}

TEST_F(Files, RewrittenFileFailuresLeaveTheTarget) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& tmp)> block;
        const char* error_names;  // the file the error text names
        bool target_is_folder;
    };
    const Case cases[] = {
        {"the temporary file cannot be made",
         [](const fs::path&, const fs::path& tmp) {
             fs::remove(tmp);
             fs::create_directories(tmp / "x");
         },
         "bar.tmp", false},
        {"a folder cannot be replaced by a file",
         [](const fs::path& target, const fs::path&) {
             fs::remove(target);
             fs::create_directories(target / "x");
         },
         "bar.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path target = dir_ / "bar.json";
        const fs::path tmp = tmp_path_for(target);
        RewrittenFile file(target);
        put(target, "old");
        ASSERT_TRUE(file.write("first").has_value());
        c.block(target, tmp);
        auto r = file.write("second");
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error(), ::testing::HasSubstr(c.error_names));
        if (c.target_is_folder) {
            EXPECT_TRUE(fs::is_directory(target / "x"));
        } else {
            EXPECT_EQ(slurp(target), "first");
        }
        // The next write that can go through does.
        fs::remove_all(c.target_is_folder ? target : tmp);
        ASSERT_TRUE(file.write("third").has_value());
        EXPECT_EQ(slurp(target), "third");
    }
}

#ifndef _WIN32
TEST_F(Files, RewrittenFileWritesOverNothingButTheFileItLeft) {
    // Whatever took the kept file's place between two writes is never written through.
    struct Case {
        const char* name;
        std::function<void(const fs::path& tmp, const fs::path& victim)> tamper;
    };
    const Case cases[] = {
        {"a link to another file",
         [](const fs::path& tmp, const fs::path& victim) {
             fs::remove(tmp);
             fs::create_symlink(victim, tmp);
         }},
        {"another file under the name",
         [](const fs::path& tmp, const fs::path&) {
             fs::remove(tmp);
             put(tmp, "planted");
         }},
        {"a second name of the kept file",
         [](const fs::path& tmp, const fs::path& victim) {
             fs::remove(victim);
             fs::create_hard_link(tmp, victim);
         }},
        {"nothing there any more", [](const fs::path& tmp, const fs::path&) { fs::remove(tmp); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "layout.json";
        const fs::path tmp = tmp_path_for(target);
        const fs::path victim = dir_ / "victim";
        fs::remove(target);
        fs::remove(tmp);
        put(victim, "untouched");
        RewrittenFile file(target);
        ASSERT_TRUE(file.write("one").has_value());
        ASSERT_TRUE(file.write("two").has_value());
        ASSERT_TRUE(fs::exists(tmp));
        c.tamper(tmp, victim);
        const std::string before = slurp(victim);
        // Whatever file is at the temporary name now, watched through its own handle.
        const int watched = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW);
        std::string planted;
        if (watched >= 0) planted = slurp(tmp);
        ASSERT_TRUE(file.write("three").has_value());
        if (watched >= 0) {
            char buf[64] = {};
            const ssize_t n = ::pread(watched, buf, sizeof buf, 0);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), planted);
            ::close(watched);
        }
        EXPECT_EQ(slurp(target), "three");
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(slurp(victim), before);
        // Later writes go on as usual.
        ASSERT_TRUE(file.write("four").has_value());
        EXPECT_EQ(slurp(target), "four");
        EXPECT_EQ(slurp(victim), before);
        fs::remove(victim);
    }
}

TEST_F(Files, RewrittenFileReplacesATargetWithASecondName) {
    // A target the user linked elsewhere (a backup, say) is replaced, so the other name keeps
    // the old text and is never written over by a later write.
    const fs::path target = dir_ / "layout.json";
    const fs::path backup = dir_ / "backup.json";
    put(target, "mine");
    fs::create_hard_link(target, backup);
    RewrittenFile file(target);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(file.write(text).has_value());
        EXPECT_EQ(slurp(target), text);
        EXPECT_EQ(slurp(backup), "mine");
    }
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

#ifndef _WIN32
TEST_F(Files, SpecialFilesAreUnreadableAndNeverWaitedOn) {
    const fs::path fifo = dir_ / "layout.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {fifo, fs::path("/dev/null"), fs::path("/dev/zero")}) {
        // On a thread of its own: a read that waits for a writer fails the test instead of hanging it.
        auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
        auto answer = done->get_future();
        std::thread([done, p] { done->set_value(read_file(p)); }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << p << " was waited on";
        auto r = answer.get();
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_EQ(r.error(), "cannot read " + p.string() + ": not a regular file");
    }
    // Files under /proc report no size and are still read whole.
    auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}
#endif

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
