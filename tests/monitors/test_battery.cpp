// The battery helper's files, read from real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "monitor_world.hpp"
#include "monitors/battery.hpp"

namespace kelvane::monitortest {
namespace {

class BatteryFilesTest : public MonitorWorld {
protected:
    void SetUp() override {
        // The base comes first because it sets root_, which the new LOCALAPPDATA value is built
        // from.
        MonitorWorld::SetUp();
        if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
        ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means the variable was not set before. It is then removed again,
        // because an empty value would be a different state.
        if (saved_)
            ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
        else
            ::unsetenv("LOCALAPPDATA");
        MonitorWorld::TearDown();
    }
    fs::path folder() const { return root_ / "local" / "ruru-hid"; }
    std::optional<std::string> saved_;
};

TEST_F(BatteryFilesTest, TextOfOneFile) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nothing: no file
        std::optional<std::string> text;
    };
    // An empty file gives an empty string, while a missing one gives nothing. Leading marks are
    // dropped even when doubled. The UTF-16 case passes its length of 6 explicitly, since its text
    // contains NUL bytes that would otherwise end the string; FF is never valid in UTF-8, so the
    // result is nothing.
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"plain", std::string("{\"mouse\":80}"), std::string("{\"mouse\":80}")},
        {"byte order mark", bom + "a,b\n", std::string("a,b\n")},
        {"two byte order marks", bom + bom + "x", std::string("x")},
        {"a mark after the first character stays", "x" + bom, "x" + bom},
        {"empty", std::string(), std::string()},
        {"only a mark", bom, std::string()},
        {"UTF-16 with its mark", std::string("\xFF\xFE{\0}\0", 6), std::nullopt},
        {"Cyrillic", std::string("Мышь"), std::string("Мышь")},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt for each case, so that no case reads the file of the one before.
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.bytes) write_bytes(folder() / "state.json", *c.bytes);
        EXPECT_EQ(monitors::read_text_file(folder(), "state.json"), c.text) << c.what;
    }
    // A folder in the file's place cannot be read as text.
    fs::create_directories(folder() / "history.csv");
    EXPECT_EQ(monitors::read_text_file(folder(), "history.csv"), std::nullopt);
}

TEST_F(BatteryFilesTest, BothFilesInTheirOrder) {
    EXPECT_EQ(monitors::battery_files_json(monitors::battery_files()).dump(), R"({"state":null,"history":null})");
    write_bytes(folder() / "history.csv", "t,mouse\n1,80\n");
    EXPECT_EQ(monitors::battery_files_json(monitors::battery_files()).dump(),
              R"({"state":null,"history":"t,mouse\n1,80\n"})");
    // The mark is stripped on this path too, so the state text is just the two braces.
    write_bytes(folder() / "state.json", "\xEF\xBB\xBF{}");
    EXPECT_EQ(monitors::battery_files_json(monitors::battery_files()).dump(),
              R"({"state":"{}","history":"t,mouse\n1,80\n"})");
}

TEST_F(BatteryFilesTest, WithoutLocalAppDataTheFolderIsBelowTheWorkingFolder) {
    ::unsetenv("LOCALAPPDATA");
    // The working folder belongs to the whole process, so it is put back before the checks, which
    // may fail.
    const fs::path cwd = fs::current_path();
    fs::create_directories(root_ / "cwd");
    fs::current_path(root_ / "cwd");
    write_bytes(root_ / "cwd" / "ruru-hid" / "state.json", "here");
    // This call has to run while the working folder is changed, because the battery folder is
    // relative here and is resolved at the moment of reading.
    const auto files = monitors::battery_files();
    fs::current_path(cwd);
    EXPECT_EQ(monitors::battery_folder(), fs::path("ruru-hid"));
    EXPECT_EQ(files.state, "here");
    EXPECT_EQ(files.history, std::nullopt);
}

}  // namespace
}  // namespace kelvane::monitortest
