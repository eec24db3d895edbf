/*
 * Runs the settings record through its life on disk: loading, caching, saving and recovering from
 * a file that cannot be read. A load reads settings.json once and keeps the record; a save
 * replaces that record, publishes a changed one, and writes settings.tmp before renaming it to
 * settings.json. A file that a load refused is first moved to another name. The loaded record
 * outlives single calls, so reset_for_tests stands for a new start of the program. Several
 * failures are produced by folders placed where files should go.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support.hpp"

namespace kelvane::test {
namespace {

using base::Json;
using state::Settings;
using state::settings_load;
using state::settings_save;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SettingsFile : public StateTest {
protected:
    fs::path file() const { return kelvane() / "settings.json"; }
    fs::path tmp() const { return kelvane() / "settings.tmp"; }

    // Files in the data folder other than settings.json and settings.tmp.
    std::vector<fs::path> kept_files() const {
        // directory_iterator throws when the folder is missing, so call this only after something
        // has created the data folder.
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(kelvane())) {
            const auto name = e.path().filename();
            if (name != "settings.json" && name != "settings.tmp") out.push_back(e.path());
        }
        return out;
    }

    // Every member but accent keeps its default, so two such records differ in accent alone.
    static Settings with_accent(std::string accent) {
        Settings s;
        s.accent = std::move(accent);
        return s;
    }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndTheFirstSaveCreatesIt) {
    EXPECT_EQ(settings_load(), state::settings_default());
    EXPECT_FALSE(fs::exists(file()));

    const Settings s = with_accent("rose");
    ASSERT_TRUE(settings_save(shell_, s).has_value());
    EXPECT_EQ(read_text(file()), state::settings_file_text(s));
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_TRUE(kept_files().empty());
    EXPECT_EQ(settings_load(), s);
    EXPECT_TRUE(base::json_equal(state::hub_get("settings"), state::settings_to_json(s)));
}

// Two wrong answers can be told apart here: "mint" would mean a second read of the file, "changed
// by a consumer" a copy that still shares the cached record.
TEST_F(SettingsFile, FileIsReadOnceAndCopiesAreIndependent) {
    write_text(file(), R"({"accent": "rose", "bar_mode": {"0,0": "pinned"}})");
    Settings first = settings_load();
    EXPECT_EQ(first.accent, "rose");
    first.accent = "changed by a consumer";
    write_text(file(), R"({"accent": "mint"})");
    EXPECT_EQ(settings_load().accent, "rose");
}

TEST_F(SettingsFile, EditingALoadedCopyLeavesTheCacheAndSnapshotsAlone) {
    const std::string text = R"({"widgets": {"0,0": [{"id": "clock", "x": 1}]}, "bar_theme": {"height": 32},
                                 "widget_opts": {"clock": {"top": true}}, "custom_items": [{"id": "c1"}]})";
    write_text(file(), text);
    const auto snapshot = state::settings_snapshot();
    Settings copy = settings_load();
    // Each edit takes another route into the record: a member changed in place, a nested value, a
    // member replaced as a whole, and one element of a monitor's widget list.
    copy.bar_theme.mutate()["height"] = 50;
    copy.widget_opts.mutate()["clock"]["top"] = false;
    copy.custom_items = Json::array();
    copy.widgets.at("0,0")[0].mutate()["x"] = 300;

    // Parsed anew from the text, so it shares no JSON value with the cache, and an edit that
    // leaked there would show as a difference.
    const Settings from_file = *state::settings_from_text(text);
    EXPECT_EQ(settings_load(), from_file);
    EXPECT_EQ(*snapshot, from_file);
    EXPECT_FALSE(copy == from_file);

    // A save of the edited copy does not reach into copies handed out before it.
    const Settings earlier = settings_load();
    ASSERT_TRUE(settings_save(shell_, copy).has_value());
    EXPECT_EQ(earlier, from_file);
    EXPECT_EQ(settings_load(), copy);
}

// A save puts another record in place of the current one and does not write into the old one, so
// the holder of a snapshot may go on reading it.
TEST_F(SettingsFile, SnapshotsStayAsTheyWereTaken) {
    write_text(file(), R"({"accent": "rose"})");
    const auto before = state::settings_snapshot();
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    EXPECT_EQ(before->accent, "rose");
    EXPECT_EQ(state::settings_snapshot()->accent, "mint");
    EXPECT_EQ(settings_load().accent, "mint");
}

TEST_F(SettingsFile, SaveBeforeAnyLoadFillsTheCacheWithoutReading) {
    write_text(file(), R"({"accent": "rose"})");
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    EXPECT_EQ(settings_load().accent, "mint");
}

TEST_F(SettingsFile, SameRecordTwiceWritesTwiceAndEmitsOnce) {
    const Settings s = with_accent("rose");
    ASSERT_TRUE(settings_save(shell_, s).has_value());
    // The foreign text makes the second write visible. That save finds an equal record, so it
    // writes again but publishes nothing new.
    write_text(file(), "overwritten meanwhile");
    ASSERT_TRUE(settings_save(shell_, s).has_value());
    EXPECT_EQ(read_text(file()), state::settings_file_text(s));
    EXPECT_EQ(recorder_->events_named("settings").size(), 1u);
}

// The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores; make puts something unreadable at the given path.
struct BadFile {
    const char* name;
    std::function<void(const fs::path& file)> make;
};

class UnreadableFile : public SettingsFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(UnreadableFile, IsKeptAsideByTheFirstSave) {
    GetParam().make(file());
    const bool is_dir = fs::is_directory(file());
    // A folder has no text to compare, so for it only the number and name of the kept entries
    // count.
    const std::string old = is_dir ? std::string() : read_text(file());

    // The file is refused as a whole: WrongKind also holds a usable accent, "rose", yet the load
    // gives plain defaults.
    EXPECT_EQ(settings_load(), state::settings_default());
    // Loading alone touches nothing.
    EXPECT_EQ(fs::is_directory(file()), is_dir);
    if (!is_dir) {
        EXPECT_EQ(read_text(file()), old);
    }

    testing::internal::CaptureStderr();
    const auto saved = settings_save(shell_, with_accent("rose"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_THAT(err, StartsWith("[settings] settings.json could not be read"));

    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(kept[0].filename().string(), StartsWith("settings.bad-"));
    EXPECT_EQ(kept[0].extension(), ".json");
    if (!is_dir) {
        EXPECT_EQ(read_text(kept[0]), old);
    }
    EXPECT_EQ(read_text(file()), state::settings_file_text(with_accent("rose")));

    // Set aside once; later saves replace settings.json as usual.
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    EXPECT_EQ(kept_files().size(), 1u);
    EXPECT_EQ(read_text(file()), state::settings_file_text(with_accent("mint")));
}

// NulAfterObject passes its length because a string built from the bare literal would end at the
// NUL and leave a valid file: the object takes 16 bytes and the NUL is the 17th. CannotBeRead puts
// a folder in place of the file, which is what the is_dir checks in the test are for.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFile,
    ::testing::Values(
        BadFile{"WrongKind", [](const fs::path& f) { write_text(f, R"({"autostart": null, "accent": "rose"})"); }},
        BadFile{"DuplicateKey", [](const fs::path& f) { write_text(f, R"({"accent": "a", "accent": "b"})"); }},
        BadFile{"TrailingText", [](const fs::path& f) { write_text(f, "{}\n// comment"); }},
        BadFile{"NulAfterObject", [](const fs::path& f) { write_text(f, std::string("{\"accent\":\"red\"}\0", 17)); }},
        BadFile{"ByteOrderMark", [](const fs::path& f) { write_text(f, "\xEF\xBB\xBF{\"accent\": \"rose\"}"); }},
        BadFile{"Empty", [](const fs::path& f) { write_text(f, ""); }},
        BadFile{"CannotBeRead",
                [](const fs::path& f) {
                    fs::create_directories(f);
                    write_text(f / "inside", "x");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The two threads take turns through step: 1 means the reader has loaded "rose", 2 means the main
// thread has saved "mint". Without that order the reader might load for the first time after the
// save and prove nothing about renewing a copy it already has.
TEST_F(SettingsFile, EveryThreadSeesTheRecordOfTheLastSave) {
    ASSERT_TRUE(settings_save(shell_, with_accent("rose")).has_value());
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::vector<std::string> seen;
    std::thread reader([&] {
        seen.push_back(settings_load().accent);  // this thread now holds its own copy
        std::unique_lock lock(m);
        step = 1;
        cv.notify_all();
        // Waiting releases m, which lets the main thread see step 1. The predicate also covers a
        // wake-up without cause and a notify that came before the wait.
        cv.wait(lock, [&] { return step == 2; });
        seen.push_back(settings_load().accent);
        seen.push_back(state::settings_snapshot()->accent);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    {
        std::lock_guard lock(m);
        step = 2;
    }
    cv.notify_all();
    reader.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"rose", "mint", "mint"}));
    // A copy handed out keeps its values after its thread's copy was renewed.
    EXPECT_EQ(settings_load().accent, "mint");
}

// The second file must get a name of its own. Set aside under the same name, it would replace the
// first one and that text would be lost.
TEST_F(SettingsFile, TwoRefusedFilesInOneSecondAreBothKept) {
    const std::string first = R"({"accent": 1})";
    const std::string second = R"({"accent": 2})";
    write_text(file(), first);
    settings_load();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(settings_save(shell_, with_accent("rose")).has_value());
    // As in the next start of the program, a moment later.
    state::detail::reset_for_tests();
    write_text(file(), second);
    settings_load();
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    testing::internal::GetCapturedStderr();

    // Folder iteration has no fixed order, so the contents are sorted before the comparison.
    std::vector<std::string> kept;
    for (const auto& p : kept_files()) kept.push_back(read_text(p));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{first, second}));
}

#ifndef _WIN32
TEST_F(SettingsFile, AFifoInPlaceOfTheFileIsUnreadableAndKeptAside) {
    // mkfifo does not create missing parent folders, so the data folder has to exist first.
    fs::create_directories(kelvane());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer that never comes.
    EXPECT_EQ(settings_load(), state::settings_default());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(settings_save(shell_, with_accent("rose")).has_value());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not a regular file"));
    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);
    // Looks at the kind without opening the entry; reading the kept FIFO would block.
    EXPECT_EQ(fs::symlink_status(kept[0]).type(), fs::file_type::fifo);
    EXPECT_EQ(read_text(file()), state::settings_file_text(with_accent("rose")));
}
#endif

// When the old file cannot be set aside, the rename over settings.json must not happen either, or
// the refused text would be lost. The new text waits in settings.tmp while the cache and the hub
// already hold the new record.
TEST_F(SettingsFile, FailedSetAsideWritesTmpButKeepsTheFile) {
    const std::string old = R"({"accent": 5})";
    write_text(file(), old);
    settings_load();
    // A non-empty folder where the file should be kept makes the rename fail.
    state::detail::set_aside_name_for_tests("blocked");
    write_text(kelvane() / "blocked" / "inside", "x");

    testing::internal::CaptureStderr();
    const auto saved = settings_save(shell_, with_accent("rose"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(err, StartsWith("[settings] settings not saved: cannot set the unreadable settings.json aside"));
    EXPECT_EQ(read_text(file()), old);
    EXPECT_EQ(read_text(tmp()), state::settings_file_text(with_accent("rose")));
    EXPECT_EQ(settings_load().accent, "rose");
    EXPECT_EQ(state::hub_get("settings")["accent"], "rose");

    // Once the way is clear the next save keeps the file and proceeds.
    fs::remove_all(kelvane() / "blocked");
    testing::internal::CaptureStderr();
    // The need to keep the refused file outlives the failed save; this call moves it aside and
    // then writes.
    ASSERT_TRUE(settings_save(shell_, with_accent("mint")).has_value());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("kept it as blocked"));
    EXPECT_EQ(read_text(kelvane() / "blocked"), old);
    EXPECT_EQ(read_text(file()), state::settings_file_text(with_accent("mint")));
}

TEST_F(SettingsFile, FailedWriteLeavesTheOldFile) {
    const std::string old = state::settings_file_text(with_accent("rose"));
    write_text(file(), old);
    ASSERT_EQ(settings_load().accent, "rose");
    fs::create_directories(tmp());  // settings.tmp cannot be opened for writing

    testing::internal::CaptureStderr();
    const auto saved = settings_save(shell_, with_accent("mint"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(saved.error(), HasSubstr("settings.tmp"));
    EXPECT_THAT(err, StartsWith("[settings] settings not saved: "));
    EXPECT_EQ(read_text(file()), old);
    // The program carries on with the new record.
    EXPECT_EQ(settings_load().accent, "mint");
    const auto events = recorder_->events_named("settings");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["accent"], "mint");
}

// The load saw no file, so the folder made later is not taken for a refused one and is not moved
// aside. The save gets as far as the rename, which cannot put a file over a non-empty folder.
// Unlike in FailedWriteLeavesTheOldFile, settings.tmp is therefore complete.
TEST_F(SettingsFile, FailedRenameLeavesBothFiles) {
    ASSERT_EQ(settings_load(), state::settings_default());  // nothing there: nothing to protect
    // Now something that cannot be replaced by a file stands at settings.json.
    write_text(file() / "inside", "x");

    testing::internal::CaptureStderr();
    const auto saved = settings_save(shell_, with_accent("mint"));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(read_text(file() / "inside"), "x");
    EXPECT_EQ(read_text(tmp()), state::settings_file_text(with_accent("mint")));
    EXPECT_EQ(settings_load().accent, "mint");
    EXPECT_EQ(state::hub_get("settings")["accent"], "mint");
}

#ifdef _WIN32
TEST_F(SettingsFile, FileHeldOpenByAnotherProgramKeepsItsContent) {
    const std::string old = state::settings_file_text(with_accent("rose"));
    write_text(file(), old);
    ASSERT_EQ(settings_load().accent, "rose");
    std::ifstream held(file());  // opened without delete sharing, as editors do

    testing::internal::CaptureStderr();
    // The stream is still open here, and Windows refuses to replace a file whose holder does not
    // share deletion, so the save fails at that step.
    const auto saved = settings_save(shell_, with_accent("mint"));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved.has_value());
    held.close();
    EXPECT_EQ(read_text(file()), old);
    EXPECT_EQ(settings_load().accent, "mint");
    EXPECT_EQ(state::hub_get("settings")["accent"], "mint");
}
#endif

TEST_F(SettingsFile, RoundTripThroughTheFileKeepsEverything) {
    Settings s;
    s.desk_icons = false;
    s.bar_mode = {{"-1920,0", "off"}, {"0,0", "float"}};
    s.widgets = {{"0,0", {Json::parse(R"({"id": "clock", "x": 12, "y": 7.5})")}}};
    s.widget_opts = Json::parse(R"({"clock": {"top": true}, "music": {"device": "Динамики", "blocked": []}})");
    s.bar_theme = Json::parse(R"({"height": 34, "top": 4, "side": 8})");
    s.custom_items = Json::parse(R"([{"id": "c1", "shell": "cmd", "command": "echo привет", "interval": 30}])");
    ASSERT_TRUE(settings_save(shell_, s).has_value());

    // Drops the cached record; without this the load would return s from the cache and never look
    // at the file.
    state::detail::reset_for_tests();
    EXPECT_EQ(settings_load(), s);
}

}  // namespace
}  // namespace kelvane::test
