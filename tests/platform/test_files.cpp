#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kelvane-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

TEST_F(Files, ReadsARegularFileOrALinkToOne) {
    write(dir_ / "a.json", std::string("{}\0x", 4));
    auto r = read_regular_file(dir_ / "a.json");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, std::string("{}\0x", 4));
    std::error_code ec;
    fs::create_symlink(dir_ / "a.json", dir_ / "link.json", ec);
    if (!ec) {
        auto l = read_regular_file(dir_ / "link.json");
        ASSERT_TRUE(l.has_value()) << l.error();
        EXPECT_EQ(*l, *r);
    }
    EXPECT_FALSE(read_regular_file(dir_ / "missing.json").has_value());
    fs::create_directories(dir_ / "folder");
    EXPECT_FALSE(read_regular_file(dir_ / "folder").has_value());
}

TEST_F(Files, MoveNeverReplacesAnExistingFile) {
    write(dir_ / "from", "new");
    write(dir_ / "to", "kept");
    auto r = move_file_no_replace(dir_ / "from", dir_ / "to");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().exists);
    EXPECT_EQ(read(dir_ / "to"), "kept");
    EXPECT_EQ(read(dir_ / "from"), "new");

    ASSERT_TRUE(move_file_no_replace(dir_ / "from", dir_ / "free").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "from"));
    EXPECT_EQ(read(dir_ / "free"), "new");

    auto gone = move_file_no_replace(dir_ / "from", dir_ / "other");
    ASSERT_FALSE(gone.has_value());
    EXPECT_FALSE(gone.error().exists);
}

TEST_F(Files, OfMoversRacingForOneNameExactlyOneWins) {
    constexpr int kMovers = 8;
    for (int round = 0; round < 20; ++round) {
        const fs::path target = dir_ / ("kept-" + std::to_string(round));
        for (int n = 0; n < kMovers; ++n) write(dir_ / ("f" + std::to_string(n)), std::to_string(n));
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int n = 0; n < kMovers; ++n) {
            threads.emplace_back([&, n] {
                while (!go) std::this_thread::yield();
                if (move_file_no_replace(dir_ / ("f" + std::to_string(n)), target)) ++winners;
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners, 1);
        int left = 0;
        for (int n = 0; n < kMovers; ++n) left += fs::exists(dir_ / ("f" + std::to_string(n))) ? 1 : 0;
        EXPECT_EQ(left, kMovers - 1);
        for (int n = 0; n < kMovers; ++n) fs::remove(dir_ / ("f" + std::to_string(n)));
    }
}

TEST_F(Files, SetAsideTakesTheNextFreeNameOfTheSeriesAndNeverReplacesOne) {
    // Three unreadable files set aside within the same second, and one kept earlier under the
    // second name of the series: each gets a name of its own, nothing kept is overwritten.
    std::vector<fs::path> kept;
    for (int n = 0; n < 3; ++n) {
        write(dir_ / "settings.json", "bad " + std::to_string(n));
        auto r = set_file_aside(dir_ / "settings.json", "settings.bad");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->parent_path(), dir_);
        EXPECT_EQ(read(*r), "bad " + std::to_string(n));
        EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
        if (n == 0) {
            // Occupy the next name of the series before the second set-aside.
            std::string next = r->stem().string() + "-2.json";
            write(dir_ / next, "earlier");
        }
        kept.push_back(*r);
    }
    EXPECT_EQ(kept[0].filename().string().rfind("settings.bad-", 0), 0u);
    EXPECT_EQ(kept[0].extension(), ".json");
    EXPECT_NE(kept[1], kept[2]);
    EXPECT_EQ(read(dir_ / (kept[0].stem().string() + "-2.json")), "earlier");
}

TEST_F(Files, SetAsideUnderAGivenNameRefusesATakenOne) {
    write(dir_ / "layout.json", "bad");
    write(dir_ / "kept.json", "earlier");
    auto taken = set_file_aside(dir_ / "layout.json", "layout.bad", "kept.json");
    EXPECT_FALSE(taken.has_value());
    EXPECT_EQ(read(dir_ / "kept.json"), "earlier");
    EXPECT_EQ(read(dir_ / "layout.json"), "bad");

    auto free = set_file_aside(dir_ / "layout.json", "layout.bad", "other.json");
    ASSERT_TRUE(free.has_value()) << free.error();
    EXPECT_EQ(*free, dir_ / "other.json");
    EXPECT_EQ(read(dir_ / "other.json"), "bad");
}

}  // namespace
}  // namespace kelvane::platform
