/*
 * Checks which folder data_dir() settles on and what it does to the disk on the way. A table of
 * cases lays out a base folder, points appdata_ at it, calls data_dir() and inspects what is left;
 * the single tests cover missing parents, an unset variable, a take-over that fails and calls from
 * several threads. Folders and environment have to be in place before the first data_dir() call,
 * because a later change of the variable no longer moves the answer.
 */
#include <functional>
#include <thread>

#include "support.hpp"

namespace kelvane::test {
namespace {

using state::data_dir;
using state::Settings;

struct DirCase {
    const char* name;
    std::function<void(const fs::path& base)> setup;
    const char* expected;  // folder under the base that serves as data folder
    std::function<void(const fs::path& base)> check;
};

void make_corvalt(const fs::path& base) { write_text(base / "Corvalt" / "settings.json", R"({"accent": "rose"})"); }

// Corvalt is renamed to Kelvane only when it is a folder and Kelvane is not there yet. With both
// present nothing is merged: the old settings.json stays in Corvalt and Kelvane stays without one.
std::vector<DirCase> dir_cases() {
    return {
        {"NothingThere", [](const fs::path&) {}, "Kelvane",
         [](const fs::path& b) {
             EXPECT_TRUE(fs::is_directory(b / "Kelvane"));
             EXPECT_FALSE(fs::exists(b / "Corvalt"));
         }},
        {"OldFolderTakenOver", make_corvalt, "Kelvane",
         [](const fs::path& b) {
             EXPECT_FALSE(fs::exists(b / "Corvalt"));
             EXPECT_EQ(read_text(b / "Kelvane" / "settings.json"), R"({"accent": "rose"})");
             EXPECT_EQ(state::settings_load().accent, "rose");
         }},
        {"BothExist",
         [](const fs::path& b) {
             make_corvalt(b);
             fs::create_directories(b / "Kelvane");
         },
         "Kelvane",
         [](const fs::path& b) {
             EXPECT_EQ(read_text(b / "Corvalt" / "settings.json"), R"({"accent": "rose"})");
             EXPECT_FALSE(fs::exists(b / "Kelvane" / "settings.json"));
         }},
        {"OldIsPlainFile", [](const fs::path& b) { write_text(b / "Corvalt", "not a folder"); }, "Kelvane",
         [](const fs::path& b) {
             EXPECT_TRUE(fs::is_directory(b / "Kelvane"));
             EXPECT_EQ(read_text(b / "Corvalt"), "not a folder");
         }},
    };
}

class DataDirCases : public StateTest, public ::testing::WithParamInterface<DirCase> {};

TEST_P(DataDirCases, PicksAndPreparesTheFolder) {
    const DirCase& c = GetParam();
    const fs::path base = root() / "Roaming";
    fs::create_directories(base);
    appdata_.set(base::path_to_utf8(base));
    c.setup(base);
    EXPECT_EQ(data_dir(), base / c.expected);
    c.check(base);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataDirCases, ::testing::ValuesIn(dir_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, DataDirMissingParentsAreCreated) {
    const fs::path base = root() / "a" / "b";
    appdata_.set(base::path_to_utf8(base));
    EXPECT_EQ(data_dir(), base / "Kelvane");
    EXPECT_TRUE(fs::is_directory(base / "Kelvane"));
}

TEST_F(StateTest, DataDirWithoutAppdataUsesTheTemporaryFolder) {
    EnvGuard tmpdir("TMPDIR"), tmp("TMP"), temp("TEMP");
    const fs::path t = root() / "tmp";
    fs::create_directories(t);
    // The standard library's temporary folder comes from TMPDIR on POSIX and from TMP or TEMP on
    // Windows, so all three point at the test's own folder.
    for (EnvGuard* g : {&tmpdir, &tmp, &temp}) g->set(base::path_to_utf8(t));
    appdata_.set(std::nullopt);
    make_corvalt(t);

    // Both sides are resolved first, so a symbolic link in the temporary path cannot make equal
    // folders look different.
    EXPECT_EQ(fs::weakly_canonical(data_dir()), fs::weakly_canonical(t / "Kelvane"));
    EXPECT_FALSE(fs::exists(t / "Corvalt"));  // the old folder looked for is in the same place
    EXPECT_EQ(state::settings_load().accent, "rose");
}

TEST_F(StateTest, DataDirFailedTakeOverServesFromTheOldFolder) {
    // Kelvane is a dangling link: nothing readable is there, yet a folder cannot be
    // renamed onto a link, so the take-over fails for real.
    make_corvalt(root());
    std::error_code ec;
    fs::create_directory_symlink(root() / "nowhere", kelvane(), ec);
    if (ec) GTEST_SKIP() << "cannot create a symbolic link here: " << ec.message();

    EXPECT_EQ(data_dir(), root() / "Corvalt");
    EXPECT_EQ(state::settings_load().accent, "rose");
    Settings s = state::settings_load();
    s.accent = "mint";
    ASSERT_TRUE(state::settings_save(shell_, s).has_value());
    EXPECT_NE(read_text(root() / "Corvalt" / "settings.json").find("\"mint\""), std::string::npos);
    // is_directory follows the link, so this stays false only while the link still dangles and no
    // real folder has taken its place.
    EXPECT_FALSE(fs::is_directory(kelvane()));
    EXPECT_FALSE(fs::exists(root() / "nowhere"));
}

TEST_F(StateTest, DataDirIsFixedAtTheFirstCall) {
    // Sized up front so that each thread writes its own element through a stable reference,
    // without a lock; the joins come before the reads.
    std::vector<fs::path> seen(8);
    std::vector<std::thread> threads;
    for (auto& p : seen) threads.emplace_back([&p] { p = data_dir(); });
    for (auto& t : threads) t.join();
    for (const auto& p : seen) EXPECT_EQ(p, kelvane());

    appdata_.set(base::path_to_utf8(root() / "elsewhere"));
    EXPECT_EQ(data_dir(), kelvane());
    EXPECT_EQ(state::settings_path(), kelvane() / "settings.json");
}

}  // namespace
}  // namespace kelvane::test
