// Folder listings, shared reads, metadata and the local time, on a real tree made at test
// time (natively over the stand-in, and the Windows build under Wine).
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

class FolderListing : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kelvane-listing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::map<std::string, FolderEntry> list(const fs::path& folder, ListResult* result = nullptr) {
        std::map<std::string, FolderEntry> out;
        const ListResult r = list_folder(folder, [&](const FolderEntry& e) { out[e.name] = e; });
        if (result) *result = r;
        return out;
    }

    fs::path dir_;
};

TEST_F(FolderListing, GivesNamesKindsAndLastWriteTimesWithoutDots) {
    write(dir_ / "a.jsonl", "x");
    write(dir_ / fs::path(u8"ünï.txt"), "");
    fs::create_directories(dir_ / "2025" / "10");
    // Whole seconds: the Windows C library sets times to the second only.
    const auto base = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir_ / "a.jsonl"));
    fs::last_write_time(dir_ / "a.jsonl", base);
    fs::last_write_time(dir_ / fs::path(u8"ünï.txt"), base + std::chrono::seconds(10));

    ListResult result{};
    const auto entries = list(dir_, &result);
    EXPECT_EQ(result, ListResult::Listed);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries.contains(".") || entries.contains(".."));
    EXPECT_TRUE(entries.at("2025").directory);
    EXPECT_FALSE(entries.at("2025").name_surrogate);
    EXPECT_FALSE(entries.at("a.jsonl").directory);
    // Ten seconds in 100 ns units, and the same time the metadata gives.
    EXPECT_EQ(entries.at("ünï.txt").last_write - entries.at("a.jsonl").last_write, 100'000'000);
    const auto meta = file_metadata(dir_ / "a.jsonl");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->last_write, entries.at("a.jsonl").last_write);
    EXPECT_FALSE(meta->directory);
    // A time of this century, counted from 1601.
    EXPECT_GT(meta->last_write, kFileTimeUnixEpoch + 1'600'000'000LL * 10'000'000);

    EXPECT_TRUE(list(dir_ / "2025" / "10", &result).empty());
    EXPECT_EQ(result, ListResult::Listed);
    list(dir_ / "missing", &result);
    EXPECT_EQ(result, ListResult::CannotOpen);
    list(dir_ / "a.jsonl", &result);
    EXPECT_EQ(result, ListResult::CannotOpen);
    EXPECT_FALSE(file_metadata(dir_ / "missing"));
    EXPECT_TRUE(file_metadata(dir_ / "2025")->directory);
}

TEST_F(FolderListing, ALinkIsANameSurrogateAndMetadataFollowsIt) {
    fs::create_directories(dir_ / "target");
    write(dir_ / "file.db", "db");
    std::error_code ec;
    fs::create_directory_symlink(dir_ / "target", dir_ / "linked", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    fs::create_symlink(dir_ / "file.db", dir_ / "link.db", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::last_write_time(dir_ / "file.db", fs::last_write_time(dir_ / "file.db") - std::chrono::hours(5));

    const auto entries = list(dir_);
    EXPECT_TRUE(entries.at("linked").name_surrogate);
    EXPECT_TRUE(entries.at("linked").directory);
    EXPECT_TRUE(entries.at("link.db").name_surrogate);
    EXPECT_FALSE(entries.at("link.db").directory);
    EXPECT_FALSE(entries.at("target").name_surrogate);
    // The listing gives the link's own time, the metadata its target's.
    EXPECT_EQ(file_metadata(dir_ / "link.db")->last_write, entries.at("file.db").last_write);
    EXPECT_NE(entries.at("link.db").last_write, entries.at("file.db").last_write);
    EXPECT_TRUE(file_metadata(dir_ / "linked")->directory);
}

TEST_F(FolderListing, ASharedReadLetsOthersWriteRenameAndDelete) {
    write(dir_ / "log.jsonl", "0123456789");
    auto file = SharedReadFile::open(dir_ / "log.jsonl");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file->size(), 10u);
    EXPECT_EQ(*file->read_at(4, 3), "456");
    EXPECT_EQ(*file->read_at(7, 100), "789");
    EXPECT_EQ(*file->read_at(10, 5), "");

    // The writer appends while the file is open for reading.
    {
        std::ofstream out(dir_ / "log.jsonl", std::ios::binary | std::ios::app);
        out << "abc";
    }
    EXPECT_EQ(*file->size(), 13u);
    EXPECT_EQ(*file->read_at(8, 5), "89abc");

    SharedReadFile moved = std::move(*file);
    fs::rename(dir_ / "log.jsonl", dir_ / "old.jsonl");
    EXPECT_EQ(*moved.read_at(0, 2), "01");
    EXPECT_TRUE(fs::remove(dir_ / "old.jsonl"));
    EXPECT_FALSE(SharedReadFile::open(dir_ / "missing.jsonl"));
}

TEST(LocalTime, GivesTheLocalDateAndTimeOfDay) {
#ifndef _WIN32
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "XYZ-5:30", 1);
#endif
    const std::time_t before = std::time(nullptr);
    const SYSTEMTIME t = GetLocalTime();
    std::tm local{};
#ifndef _WIN32
    ::localtime_r(&before, &local);
#else
    ::localtime_s(&local, &before);
#endif
    EXPECT_GE(t.wYear, 2024);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wDayOfWeek <= 6);
    EXPECT_TRUE(t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999);
    // The same minute as the C library's local time, unless one just began.
    const int ours = t.wHour * 60 + t.wMinute;
    const int theirs = local.tm_hour * 60 + local.tm_min;
    EXPECT_TRUE(ours == theirs || ours == (theirs + 1) % 1440) << ours << " vs " << theirs;
#ifndef _WIN32
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
#endif
}

}  // namespace
}  // namespace kelvane::platform
