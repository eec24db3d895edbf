// The desktop layout document: its file, the legacy import, the repairs, the saves, and the
// layout commands as the pages call them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../state/support.hpp"
#include "command/command_table.hpp"
#include "desk/desk_state.hpp"
#include "desk/layout_commands.hpp"
#include "desk/layout_store.hpp"
#include "state/hub.hpp"

namespace kelvane::desk {
namespace {

using base::Json;
namespace fs = std::filesystem;

class LayoutTest : public test::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        detail::reset_for_tests();
        fs::create_directories(dir());
    }
    void TearDown() override {
        detail::layout_set_aside_name_for_tests(std::nullopt);
        detail::reset_for_tests();
        StateTest::TearDown();
    }
    fs::path dir() const { return kelvane(); }
    fs::path file() const { return dir() / "desktop-layout.json"; }
    Json file_json() const { return Json::parse(test::read_text(file())); }
    Json memory() const {
        return layout_store().with([](DeskLayoutStore& s) { return s.doc ? s.doc->get() : Json(); });
    }
    std::size_t layout_events() const { return recorder_->events_named("desk-layout").size(); }

    // Runs a command of the table as a page would send it.
    command::CommandResult call(const std::string& command, const Json& args) {
        command::CommandTable table;
        register_desk_layout_commands(table);
        const command::CommandEntry* entry = table.find(command);
        if (!entry) return std::unexpected("no command " + command);
        shell::Request r("desktop-0", command, args.dump(), shell::Responder());
        auto bound = entry->bind(shell_, r);
        if (!bound) return std::unexpected(bound.error());
        return (*bound)();
    }
    Json call_ok(const std::string& command, const Json& args = Json::object()) {
        auto r = call(command, args);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        return r ? std::get<Json>(*r) : Json();
    }
    void store(const Json& doc) { test::write_text(file(), doc.dump()); }
};

// ---- file form, first start, legacy files --------------------------------------------

TEST_F(LayoutTest, FirstStartWritesAnEmptyLayoutInTheFileForm) {
    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{}})"));
    EXPECT_EQ(test::read_text(file()), "{\n  \"monitors\": {}\n}");
    EXPECT_FALSE(fs::exists(dir() / "desktop-layout.tmp"));
    EXPECT_EQ(layout_events(), 1u);
}

TEST_F(LayoutTest, FileIsSortedTwoSpacedWithoutFinalLineBreak) {
    Json doc = Json::parse(R"({"zeta":1,"monitors":{"0,0":{"folders":[],"cells":{"b":[1,0],"a":[0,0]}}}})");
    EXPECT_EQ(layout_file_text(doc),
              "{\n  \"monitors\": {\n    \"0,0\": {\n      \"cells\": {\n        \"a\": [\n          0,\n"
              "          0\n        ],\n        \"b\": [\n          1,\n          0\n        ]\n      },\n"
              "      \"folders\": []\n    }\n  },\n  \"zeta\": 1\n}");
}

TEST(LayoutTextCache, GivesTheWholeFileTextWhateverChanged) {
    LayoutTextCache cache;
    const char* docs[] = {
        R"({"monitors":{}})",
        R"({})",
        R"({"a":[1,{"b":"\n"}],"monitors":{"0,0":{"cells":{"x":[0,0]},"folders":[]},"1920,0":null},"zz":{}})",
        R"({"a":[1,{"b":"\n"}],"monitors":{"0,0":{"cells":{"x":[0,1]},"folders":[]},"1920,0":null},"zz":{}})",
        R"({"monitors":{"0,0":{"cells":{"x":[0,1]},"folders":[{"id":"f1","items":["a","b"],"style":{}}]},"-5,3":7}})",
        R"({"monitors":{"0,0":{"cells":{"x":[0,1]},"folders":[{"id":"f1","items":["a","b"],"style":{}}]},"-5,3":7}})",
        R"({"monitors":{"0,0":{"cells":{"\"q\"":[0,1]},"folders":[]}}})",
        R"({"monitors":{"0,0":{"cells":{"\"q\"":[0,0.0]},"folders":[]}}})",
        R"({"monitors":{"0,0":{"cells":{"\"q\"":[0,-0.0]},"folders":[]}}})",  // equal numbers, other text
    };
    for (const char* text : docs) {
        const Json doc = Json::parse(text);
        EXPECT_EQ(cache.text(doc), layout_file_text(doc)) << text;
        // The views' text is the shell's own compact dump of the same value.
        EXPECT_EQ(cache.event_text(), doc.dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
    }
}

TEST(LegacyNames, SplitAtTheFirstUnderscoreAfterTheFirstCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"desktop--1920_0.json", "-1920,0"},
        {"desktop-0_-1080.json", "0,-1080"},
        {"desktop-_5_0.json", "_5,0"},
        {"desktop-1_2_3.json", "1,2_3"},
        {"desktop-1920_.json", "1920,"},
        {"desktop-1920.json", nullptr},
        {"desktop-.json", nullptr},
        {"desktop-layout.json", nullptr},
        {"desktop-_.json", nullptr},
        {"Desktop-0_0.json", nullptr},
        {"desktop-0_0.JSON", nullptr},
        {"desktop-0_0.json.tmp", nullptr},
        {"desktop-layout.bad-20261216-030000.json", nullptr},
    };
    for (const auto& [name, key] : cases) {
        const auto got = legacy_monitor_key(name);
        if (key)
            EXPECT_EQ(got, std::optional<std::string>(key)) << name;
        else
            EXPECT_EQ(got, std::nullopt) << name;
    }
}

TEST_F(LayoutTest, MissingFileImportsTheLegacyFilesOnceAndLeavesThemAlone) {
    test::write_text(dir() / "desktop--1920_0.json", R"({"cells":{"C:\\a.txt":[1,2]},"folders":[]})");
    test::write_text(dir() / "desktop-0_0.json", "7");
    test::write_text(dir() / "desktop-5_5.json", "{broken");
    test::write_text(dir() / "desktop-1920.json", "{}");
    const Json got = call_ok("desk_layout");
    EXPECT_EQ(got, Json::parse(R"({"monitors":{"-1920,0":{"cells":{"C:\\a.txt":[1,2]},"folders":[]},"0,0":7}})"));
    EXPECT_EQ(file_json(), got);
    EXPECT_EQ(test::read_text(dir() / "desktop-5_5.json"), "{broken");
    EXPECT_EQ(test::read_text(dir() / "desktop-0_0.json"), "7");

    // Later runs read the new file only.
    detail::reset_for_tests();
    test::write_text(dir() / "desktop-9_9.json", "{}");
    EXPECT_EQ(call_ok("desk_layout"), got);
}

TEST_F(LayoutTest, StoredDocumentIsRepairedAndKeepsOtherKeys) {
    store(Json::parse(R"({"monitors":[1,2],"note":"kept"})"));
    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{},"note":"kept"})"));
    detail::reset_for_tests();
    store(Json::parse("null"));
    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{}})"));
}

TEST(LayoutMonitorEntry, CreatesAndRepairs) {
    Json doc = Json::parse(R"({"monitors":{"a":{"cells":[],"folders":{},"x":1},"b":null,"c":5}})");
    EXPECT_EQ(layout_monitor_entry(doc, "a"), Json::parse(R"({"cells":{},"folders":[],"x":1})"));
    EXPECT_EQ(layout_monitor_entry(doc, "b"), Json::parse(R"({"cells":{},"folders":[]})"));
    EXPECT_EQ(layout_monitor_entry(doc, "c"), Json::parse(R"({"cells":{},"folders":[]})"));
    EXPECT_EQ(layout_monitor_entry(doc, "new"), Json::parse(R"({"cells":{},"folders":[]})"));
}

TEST(DissolveSmallFolders, KeepsOnlyFoldersOfTwoOrMore) {
    Json m = Json::parse(R"({"cells":{"x":[9,9]},"folders":[
        {"id":"f1","items":["a","b"],"c":0,"r":0},
        {"id":"f2","name":"N","style":{"tint":"sky"},"items":["x"],"c":3,"r":4},
        {"id":"f3","items":[],"c":1,"r":1},
        {"id":"f4","items":[5],"c":1,"r":1},
        {"id":"f5","items":"a"},
        {"id":"f6","items":["y"],"c":2},
        7]})");
    dissolve_small_folders(m);
    EXPECT_EQ(m, Json::parse(R"({"cells":{"x":[3,4],"y":[2,null]},
                                 "folders":[{"id":"f1","items":["a","b"],"c":0,"r":0}]})"));
    Json bare = Json::object();
    dissolve_small_folders(bare);
    EXPECT_EQ(bare, Json::parse(R"({"folders":[]})"));
}

TEST_F(LayoutTest, SameDocumentTwiceWritesTwiceButEmitsOnce) {
    call_ok("desk_reset_styles");
    fs::remove(file());
    call_ok("desk_reset_styles");
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(layout_events(), 1u);
}

// ---- unreadable files are never replaced by the import ------------------------------

TEST_F(LayoutTest, UnreadableFileIsKeptInMemoryAsEmptyAndSetAsideBeforeTheFirstWrite) {
    const std::string bad = "{\"monitors\": {\"0,0\": {\"cells\": {\"\xff\xfe\": [0, 0]}}}}";
    test::write_text(file(), bad);
    test::write_text(dir() / "desktop-0_0.json", R"({"cells":{"legacy":[0,0]}})");
    detail::layout_set_aside_name_for_tests("kept.json");

    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{}})"));
    EXPECT_EQ(test::read_text(file()), bad) << "nothing is written while only reading";

    call_ok("desk_move", {{"from", "0,0"},
                          {"to", "0,0"},
                          {"id", "a"},
                          {"kind", "item"},
                          {"target", {{"kind", "cell"}, {"c", 1}, {"r", 2}}}});
    EXPECT_EQ(test::read_text(dir() / "kept.json"), bad);
    EXPECT_EQ(file_json(), Json::parse(R"({"monitors":{"0,0":{"cells":{"a":[1,2]},"folders":[]}}})"));
}

TEST_F(LayoutTest, ReadErrorIsRetriedOnTheNextChange) {
    // A path that exists but cannot be read as a file stands in for a locked file.
    fs::create_directories(file());
    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{}})"));
    EXPECT_TRUE(fs::is_directory(file()));

    fs::remove(file());
    store(Json::parse(R"({"monitors":{"0,0":{"cells":{"mine":[4,4]},"folders":[]}}})"));
    call_ok("desk_move", {{"from", "0,0"},
                          {"to", "0,0"},
                          {"id", "a"},
                          {"kind", "item"},
                          {"target", {{"kind", "cell"}, {"c", 1}, {"r", 2}}}});
    EXPECT_EQ(file_json(), Json::parse(R"({"monitors":{"0,0":{"cells":{"a":[1,2],"mine":[4,4]},"folders":[]}}})"));
}

TEST_F(LayoutTest, ACopyTakenBeforeTheFileWasReadAgainNeverReplacesIt) {
    fs::create_directories(file());
    std::promise<void> copied, release;
    auto released = release.get_future().share();
    detail::layout_save_pause_for_tests([&] {
        copied.set_value();
        released.wait();
    });
    // A change while the file cannot be read: its copy holds only that change.
    std::thread change([&] {
        call_ok("desk_move", {{"from", "A"},
                              {"to", "A"},
                              {"id", "a"},
                              {"kind", "item"},
                              {"target", {{"kind", "cell"}, {"c", 1}, {"r", 2}}}});
    });
    copied.get_future().wait();
    detail::layout_save_pause_for_tests(nullptr);
    // Meanwhile the file became readable and another operation loaded it.
    fs::remove(file());
    const Json real = Json::parse(R"({"monitors":{"A":{"cells":{"mine":[4,4]},"folders":[]}}})");
    store(real);
    layout_store().with([](DeskLayoutStore& s) { ensure_layout_loaded(s); });
    release.set_value();
    change.join();
    EXPECT_EQ(file_json(), real);
    EXPECT_FALSE(fs::exists(dir() / "kept.json"));
}

#ifndef _WIN32  // Windows has no FIFO in the file system
TEST_F(LayoutTest, AFifoInThePlaceOfTheFileCountsAsUnreadable) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    detail::layout_set_aside_name_for_tests("kept.json");
    // On a thread of its own: a read that waits for a writer fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<Json>>();
    auto answer = done->get_future();
    std::thread([this, done] { done->set_value(call_ok("desk_layout")); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the FIFO was waited on";
    EXPECT_EQ(answer.get(), Json::parse(R"({"monitors":{}})"));

    call_ok("desk_move", {{"from", "0,0"},
                          {"to", "0,0"},
                          {"id", "a"},
                          {"kind", "item"},
                          {"target", {{"kind", "cell"}, {"c", 1}, {"r", 2}}}});
    EXPECT_TRUE(fs::is_fifo(dir() / "kept.json"));
    EXPECT_EQ(file_json(), Json::parse(R"({"monitors":{"0,0":{"cells":{"a":[1,2]},"folders":[]}}})"));
}
#endif

TEST_F(LayoutTest, TopLevelThatIsNoObjectCountsAsUnreadable) {
    test::write_text(file(), "[1,2]");
    EXPECT_EQ(call_ok("desk_layout"), Json::parse(R"({"monitors":{}})"));
    EXPECT_EQ(test::read_text(file()), "[1,2]");
}

// ---- saves are ordered ----------------------------------------------------------------

TEST_F(LayoutTest, ConcurrentChangesEndWithTheFileAndTopicAtTheLastChange) {
    constexpr int kThreads = 8, kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) {
                Json layout = {{"cells", {{"item-" + std::to_string(t), {n, t}}}}, {"folders", Json::array()}};
                desk_layout_save(shell_, "m" + std::to_string(t), std::move(layout));
            }
        });
    }
    for (auto& th : threads) th.join();
    const Json last = memory();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(last["monitors"]["m" + std::to_string(t)]["cells"]["item-" + std::to_string(t)],
                  Json::array({kEach - 1, t}));
    EXPECT_EQ(test::read_text(file()), layout_file_text(last));
    EXPECT_TRUE(base::json_equal(state::hub_get("desk-layout"), last));
    // The temporary file kept for the next save is a whole earlier layout, never part of one.
    // Windows swaps no two names in one step: nothing is kept there.
#ifdef _WIN32
    EXPECT_FALSE(fs::exists(dir() / "desktop-layout.tmp"));
#else
    EXPECT_TRUE(Json::accept(test::read_text(dir() / "desktop-layout.tmp")));
#endif
}

TEST_F(LayoutTest, ASaveThatCopiedEarlierNeverOverwritesALaterOne) {
    // The first save is held between taking its copy and writing it while a second change
    // is saved in full.
    std::atomic<int> pauses{0};
    std::promise<void> copied, release;
    auto released = release.get_future().share();
    detail::layout_save_pause_for_tests([&] {
        if (pauses++ != 0) return;
        copied.set_value();
        released.wait();
    });
    std::thread first([&] { desk_layout_save(shell_, "A", Json::parse(R"({"cells":{"x":[1,1]},"folders":[]})")); });
    copied.get_future().wait();
    desk_layout_save(shell_, "A", Json::parse(R"({"cells":{"x":[2,2]},"folders":[]})"));
    release.set_value();
    first.join();
    detail::layout_save_pause_for_tests(nullptr);
    const Json want = Json::parse(R"({"monitors":{"A":{"cells":{"x":[2,2]},"folders":[]}}})");
    EXPECT_EQ(file_json(), want);
    EXPECT_TRUE(base::json_equal(state::hub_get("desk-layout"), want));
    const auto published = recorder_->events_named("desk-layout");
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), want);
}

// ---- desk_layout_save -----------------------------------------------------------------

struct SaveCase {
    const char* name;
    const char* before;  // monitors
    const char* key;
    const char* layout;
    const char* stored;  // the entry of key afterwards
};

const SaveCase kSaveCases[] = {
    {"new monitor drops another monitor's item, keeps an unknown one", R"({"a":{"cells":{"x":[0,0]},"folders":[]}})",
     "b", R"({"cells":{"x":[1,1],"y":[2,2]},"folders":[]})", R"({"cells":{"y":[2,2]},"folders":[]})"},
    {"an id held by both stays", R"({"a":{"cells":{"x":[0,0]},"folders":[]},"b":{"cells":{"x":[5,5]},"folders":[]}})",
     "b", R"({"cells":{"x":[1,1]},"folders":[]})", R"({"cells":{"x":[1,1]},"folders":[]})"},
    {"a foreign member dissolves its two-member folder", R"({"a":{"cells":{"x":[0,0]},"folders":[]}})", "b",
     R"({"cells":{},"folders":[{"id":"f1","name":"N","items":["x","y"],"c":3,"r":1}]})",
     R"({"cells":{"y":[3,1]},"folders":[]})"},
    {"a folder whose id is foreign goes", R"({"a":{"cells":{},"folders":[{"id":"f9","items":["p","q"]}]}})", "b",
     R"({"cells":{},"folders":[{"id":"f9","items":["s","t"]},{"id":"f8","items":["s","t"]}]})",
     R"({"cells":{},"folders":[{"id":"f8","items":["s","t"]}]})"},
    {"stray values are stored as sent", R"({})", "b",
     R"({"cells":[],"folders":[7,{"id":"f1","items":["a","b"]}],"x":1})",
     R"({"cells":[],"folders":[{"id":"f1","items":["a","b"]}],"x":1})"},
};

class DeskLayoutSave : public LayoutTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DeskLayoutSave, NeverTakesOverAnotherMonitorsIds) {
    const SaveCase& c = GetParam();
    store(Json{{"monitors", Json::parse(c.before)}});
    EXPECT_EQ(call_ok("desk_layout_save", {{"key", c.key}, {"layout", Json::parse(c.layout)}}), Json());
    EXPECT_EQ(file_json()["monitors"][c.key], Json::parse(c.stored));
    EXPECT_EQ(memory(), file_json());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeskLayoutSave, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- desk_move ------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    const char* before;  // monitors
    const char* args;    // from, to, id, kind, fromFolder, target
    const char* after;   // monitors
};

const MoveCase kMoveCases[] = {
    {"item out of a two-member folder to another monitor",
     R"({"A":{"cells":{},"folders":[{"id":"f1","name":"N","items":["x","y"],"c":2,"r":3}]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","fromFolder":"f1","target":{"kind":"cell","c":0,"r":1}})",
     R"({"A":{"cells":{"y":[2,3]},"folders":[]},"B":{"cells":{"x":[0,1]},"folders":[]}})"},
    {"a folder travels with its style and order, fromFolder and target kind ignored",
     R"({"A":{"cells":{},"folders":[{"id":"f1","name":"N","items":["b","a"],"c":2,"r":3,"style":{"tint":"rose"}}]}})",
     R"({"from":"A","to":"B","id":"f1","kind":"folder","fromFolder":"zz","target":{"kind":"merge","id":"q","c":5,"r":6}})",
     R"({"A":{"cells":{},"folders":[]},"B":{"cells":{},"folders":[
        {"id":"f1","name":"N","items":["b","a"],"c":5,"r":6,"style":{"tint":"rose"}}]}})"},
    {"a folder the source lacks places nothing", R"({"A":{"cells":{"x":[0,0]},"folders":[]}})",
     R"({"from":"A","to":"B","id":"f7","kind":"folder","target":{"kind":"cell","c":1,"r":1}})",
     R"({"A":{"cells":{"x":[0,0]},"folders":[]}})"},
    {"add without a duplicate", R"({"A":{"cells":{"x":[0,0]},"folders":[]},
                                    "B":{"cells":{},"folders":[{"id":"f2","items":["p","x"]}]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"add","id":"f2","c":0,"r":0}})",
     R"({"A":{"cells":{},"folders":[]},"B":{"cells":{},"folders":[{"id":"f2","items":["p","x"]}]}})"},
    {"add appends", R"({"A":{"cells":{"x":[0,0]},"folders":[]},
                       "B":{"cells":{},"folders":[{"id":"f2","items":["p","q"]}]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"add","id":"f2"}})",
     R"({"A":{"cells":{},"folders":[]},"B":{"cells":{},"folders":[{"id":"f2","items":["p","q","x"]}]}})"},
    {"add to a missing folder places the item nowhere", R"({"A":{"cells":{"x":[0,0]},"folders":[]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"add","id":"nope"}})",
     R"({"A":{"cells":{},"folders":[]},"B":{"cells":{},"folders":[]}})"},
    {"merge makes a new folder at the target cell", R"({"A":{"cells":{"x":[0,0]},"folders":[]},
                                                       "B":{"cells":{"t":[4,5]},"folders":[]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"merge","id":"t","c":4,"r":5}})",
     R"({"A":{"cells":{},"folders":[]},"B":{"cells":{},"folders":[
        {"id":"f1700000000123","name":"Папка","items":["t","x"],"c":4,"r":5}]}})"},
    {"merge never reuses a folder id of the document",
     R"({"A":{"cells":{"x":[0,0]},"folders":[{"id":"f1700000000123","items":["p","q"]}]},
        "B":{"cells":{"t":[4,5]},"folders":[{"id":"f1700000000124","items":["u","v"]}]}})",
     R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"merge","id":"t","c":4,"r":5}})",
     R"({"A":{"cells":{},"folders":[{"id":"f1700000000123","items":["p","q"]}]},"B":{"cells":{},"folders":[
        {"id":"f1700000000124","items":["u","v"]},
        {"id":"f1700000000125","name":"Папка","items":["t","x"],"c":4,"r":5}]}})"},
    {"same monitor, other kind becomes a cell; missing target values are null",
     R"({"A":{"cells":{"x":[0,0]},"folders":[]}})",
     R"({"from":"A","to":"A","id":"x","kind":"item","target":{"kind":"elsewhere","c":7}})",
     R"({"A":{"cells":{"x":[7,null]},"folders":[]}})"},
    {"a folder is never added to itself", R"({"A":{"cells":{},"folders":[{"id":"f1","items":["p","q"],"c":1,"r":1}]}})",
     R"({"from":"A","to":"A","id":"f1","kind":"item","target":{"kind":"add","id":"f1","c":1,"r":1}})",
     R"({"A":{"cells":{},"folders":[{"id":"f1","items":["p","q"],"c":1,"r":1}]}})"},
    {"nor across monitors", R"({"A":{"cells":{},"folders":[{"id":"f1","items":["p","q"]}]},
                               "B":{"cells":{},"folders":[{"id":"f1","items":["r","s"]}]}})",
     R"({"from":"A","to":"B","id":"f1","kind":"item","fromFolder":"f1","target":{"kind":"add","id":"f1"}})",
     R"({"A":{"cells":{},"folders":[{"id":"f1","items":["p","q"]}]},"B":{"cells":{},"folders":[{"id":"f1","items":["r","s"]}]}})"},
    {"an item is never merged with itself", R"({"A":{"cells":{"x":[0,0]},"folders":[]}})",
     R"({"from":"A","to":"A","id":"x","kind":"item","target":{"kind":"merge","id":"x","c":0,"r":0}})",
     R"({"A":{"cells":{"x":[0,0]},"folders":[]}})"},
    {"a target that is no object", R"({"A":{"cells":{"x":[0,0]},"folders":[]}})",
     R"({"from":"A","to":"A","id":"x","kind":"item","target":5})", R"({"A":{"cells":{"x":[null,null]},"folders":[]}})"},
};

class DeskMoveCases : public LayoutTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(DeskMoveCases, AppliesTheDrop) {
    const MoveCase& c = GetParam();
    Json doc = {{"monitors", Json::parse(c.before)}};
    const Json a = Json::parse(c.args);
    DeskMove m{a["from"],
               a["to"],
               a["id"],
               a["kind"],
               a.contains("fromFolder") ? std::optional<std::string>(a["fromFolder"]) : std::nullopt,
               a["target"]};
    move_in_layout(doc, m, 1700000000123);
    EXPECT_EQ(doc["monitors"], Json::parse(c.after)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeskMoveCases, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(LayoutTest, MergeNamesTheFolderAfterTheClock) {
    const auto before = unix_time_ms();
    call_ok("desk_move", {{"from", "A"},
                          {"to", "A"},
                          {"id", "x"},
                          {"kind", "item"},
                          {"target", {{"kind", "merge"}, {"id", "y"}, {"c", 0}, {"r", 0}}}});
    const std::string id = file_json()["monitors"]["A"]["folders"][0]["id"];
    ASSERT_EQ(id[0], 'f');
    const auto ms = std::stoll(id.substr(1));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, unix_time_ms());
}

// ---- argument errors ------------------------------------------------------------------

TEST_F(LayoutTest, ArgumentErrorsChangeNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"key":"A"})",
         "invalid args `layout` for command `desk_layout_save`: command desk_layout_save missing required key layout"},
        {R"({"key":5,"layout":{}})",
         "invalid args `key` for command `desk_layout_save`: invalid type: integer `5`, expected a string"},
        {R"({"key":"A","layout":[1]})",
         "invalid args `layout` for command `desk_layout_save`: invalid type: sequence, expected a map"},
    };
    for (const auto& [args, text] : cases) {
        auto r = call("desk_layout_save", Json::parse(args));
        ASSERT_FALSE(r.has_value()) << args;
        EXPECT_EQ(r.error(), text);
    }
    auto r =
        call("desk_move", Json::parse(R"({"from":"A","to":"B","id":"x","kind":"item","fromFolder":3,"target":{}})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "invalid args `fromFolder` for command `desk_move`: invalid type: integer `3`, expected a string");
    r = call("desk_move", Json::parse(R"({"from":"A","to":"B","id":"x","kind":"item"})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "invalid args `target` for command `desk_move`: command desk_move missing required key target");
    EXPECT_FALSE(fs::exists(file()));
}

// ---- one change after another --------------------------------------------------------

// Every change edits a document the topic (and often a save) still shares; whichever way
// the store gets its private copy, each change must end with the file, the topic and the
// last event at exactly that change, and a value someone holds must never change.
TEST_F(LayoutTest, EachChangeOfASharedDocumentEndsWhereThatChangeLeftIt) {
    const char* start = R"({"monitors":{
        "A":{"cells":{"x":[0,0],"y":[1,0]},"folders":[{"id":"f1","name":"N","items":["p","q"],"c":2,"r":2,
                                                         "style":{"tint":"sky"}}]},
        "B":{"cells":{"z":[5,5]},"folders":[]}},"zeta":[1.5,-0.0]})";
    store(Json::parse(start));
    Json want = Json::parse(start);
    struct Change {
        std::function<void()> command;    // as a page asks for it
        std::function<void(Json&)> step;  // the same change on a plain document
    };
    auto move = [&](const char* text) {
        const Json args = Json::parse(text);
        const DeskMove m{args["from"],
                         args["to"],
                         args["id"],
                         args["kind"],
                         args.contains("fromFolder") ? std::optional<std::string>(args["fromFolder"]) : std::nullopt,
                         args["target"]};
        return Change{[this, args] { call_ok("desk_move", args); }, [m](Json& doc) { move_in_layout(doc, m, 0); }};
    };
    auto renamer = [](const std::string&, const std::string& name) -> std::optional<std::string> { return name; };
    const Change changes[] = {
        move(R"({"from":"A","to":"B","id":"x","kind":"item","target":{"kind":"cell","c":1,"r":2}})"),
        move(R"({"from":"B","to":"A","id":"x","kind":"item","target":{"kind":"cell","c":0,"r":0}})"),
        move(R"({"from":"A","to":"B","id":"f1","kind":"folder","target":{"c":3,"r":4}})"),
        move(R"({"from":"B","to":"A","id":"p","kind":"item","fromFolder":"f1","target":{"kind":"cell","c":7,"r":7}})"),
        {[this] { call_ok("desk_reset_styles"); }, reset_folder_styles},
        {[&] { desk_rename(shell_, "z", "zz", renamer); }, [](Json& doc) { rename_in_layout(doc, "z", "zz"); }},
        move(R"({"from":"B","to":"A","id":"zz","kind":"item","target":{"kind":"cell","c":9,"r":9}})"),
        move(R"({"from":"A","to":"A","id":"y","kind":"item","target":{"kind":"cell","c":1,"r":1}})"),
    };
    std::vector<std::pair<base::SharedJson, std::string>> held;
    for (std::size_t n = 0; n < std::size(changes); ++n) {
        // Now and then hold both documents the store keeps, as a slow reader would.
        if (n % 3 == 1) {
            layout_store().with([&](DeskLayoutStore& s) {
                held.emplace_back(*s.doc, s.doc->get().dump());
                held.emplace_back(s.spare, s.spare->dump());
            });
        }
        const std::string before = test::read_text(file());
        changes[n].command();
        changes[n].step(want);
        EXPECT_EQ(memory(), want) << "change " << n;
        EXPECT_EQ(test::read_text(file()), layout_file_text(want)) << "change " << n;
        // The file each save replaced is kept whole as the temporary file the next save writes
        // over; Windows swaps no two names in one step, so there nothing is kept.
#ifdef _WIN32
        EXPECT_FALSE(fs::exists(dir() / "desktop-layout.tmp")) << "change " << n;
        (void)before;
#else
        EXPECT_EQ(test::read_text(dir() / "desktop-layout.tmp"), before) << "change " << n;
#endif
        EXPECT_TRUE(base::json_equal(state::hub_get("desk-layout"), want)) << "change " << n;
        const auto events = recorder_->events_named("desk-layout");
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(base::json_equal(events.back(), want)) << "change " << n;
    }
    for (const auto& [value, text] : held) EXPECT_EQ(value->dump(), text);
}

TEST(LayoutChanges, TellWhichMonitorsChangedSinceAnyChange) {
    DeskLayoutStore s;
    s.doc = base::SharedJson(Json{{"monitors", Json::object()}});
    auto change = [&](ChangeScope scope) { (void)layout_for_change(s, scope); };
    change(ChangeScope::of({"A"}));
    change(ChangeScope::of({"B", "C"}));
    change(ChangeScope::of({"A"}));
    change({});  // the whole document
    change(ChangeScope::of({"D"}));
    using Keys = std::optional<std::set<std::string>>;
    const std::pair<std::uint64_t, Keys> cases[] = {
        {5, std::set<std::string>{}},  // nothing since the latest
        {9, std::set<std::string>{}},
        {4, std::set<std::string>{"D"}},
        {3, std::nullopt},  // the whole document changed since
        {0, std::nullopt},
    };
    for (const auto& [since, want] : cases) EXPECT_EQ(monitors_changed_since(s, since), want) << since;

    // Only the latest changes are kept: older ones are no longer known.
    for (int n = 0; n < 100; ++n) change(ChangeScope::of({"m" + std::to_string(n % 3)}));
    EXPECT_EQ(monitors_changed_since(s, s.changes - 2), (std::set<std::string>{"m0", "m2"}));
    EXPECT_EQ(monitors_changed_since(s, 6), std::nullopt);
}

// Changes made in any rhythm between the saves, more of them than the records keep, some
// that drop a monitor: each save ends with exactly the document of that moment.
TEST_F(LayoutTest, SavesCatchUpHoweverManyChangesCameBetween) {
    store(Json::parse(R"({"monitors":{"m0":{"cells":{},"folders":[]},"m1":{"cells":{"k":[1,1]},"folders":[]}}})"));
    call_ok("desk_layout");  // the topic holds the document from now on
    Json want = memory();
    int n = 0;
    auto change = [&](const std::string& key, bool drop) {
        layout_store().with([&](DeskLayoutStore& s) {
            ensure_layout_loaded(s);
            Json& doc = layout_for_change(s, ChangeScope::of({key}));
            for (Json* d : {&doc, &want}) {
                if (drop)
                    (*d)["monitors"].erase(key);
                else
                    (*d)["monitors"][key]["cells"]["x" + std::to_string(n)] = Json::array({n, 0});
            }
        });
        ++n;
    };
    for (const int between : {1, 2, 1, 70, 3, 1, 0, 65, 1}) {
        for (int k = 0; k < between; ++k) change("m" + std::to_string(n % 4), n % 11 == 5);
        save_layout(shell_);
        SCOPED_TRACE(between);
        EXPECT_EQ(memory(), want);
        EXPECT_EQ(test::read_text(file()), layout_file_text(want));
        EXPECT_TRUE(base::json_equal(state::hub_get("desk-layout"), want));
    }
}

// ---- desk_reset_styles and desk_rename --------------------------------------------------

TEST_F(LayoutTest, ResetStylesDropsEveryFolderStyle) {
    store(
        Json::parse(R"({"monitors":{"A":{"cells":{},"folders":[{"id":"f1","items":["a","b"],"style":{"tint":"sky"}},3]},
                                      "B":{"cells":{},"folders":[{"id":"f2","items":["c","d"],"style":{}}]},"C":4}})"));
    call_ok("desk_reset_styles");
    EXPECT_EQ(file_json(), Json::parse(R"({"monitors":{"A":{"cells":{},"folders":[{"id":"f1","items":["a","b"]},3]},
                                      "B":{"cells":{},"folders":[{"id":"f2","items":["c","d"]}]},"C":4}})"));
}

TEST_F(LayoutTest, RenameMovesEveryReferenceToTheNewId) {
    const char* before = R"({"monitors":{
        "A":{"cells":{"C:/d/old.txt":[1,1],"C:/d/new.txt":[9,9]},"folders":[]},
        "B":{"cells":{},"folders":[{"id":"f1","items":["C:/d/old.txt","z"],
              "style":{"face":{"kind":"image","value":"C:/d/old.txt"}}},
             {"id":"f2","items":["p","q"],"style":{"face":{"kind":"glyph","value":"x"}}}]}}})";
    store(Json::parse(before));
    std::vector<std::pair<std::string, std::string>> asked;
    auto renamer = [&](const std::string& id, const std::string& name) -> std::optional<std::string> {
        asked.emplace_back(id, name);
        return "C:/d/" + name;
    };
    EXPECT_EQ(desk_rename(shell_, "C:/d/old.txt", "new.txt", renamer), Json("C:/d/new.txt"));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(file_json(), Json::parse(R"({"monitors":{
        "A":{"cells":{"C:/d/new.txt":[1,1]},"folders":[]},
        "B":{"cells":{},"folders":[{"id":"f1","items":["C:/d/new.txt","z"],
              "style":{"face":{"kind":"image","value":"C:/d/new.txt"}}},
             {"id":"f2","items":["p","q"],"style":{"face":{"kind":"glyph","value":"x"}}}]}}})"));
}

TEST_F(LayoutTest, RenameThatFailsOrKeepsTheIdLeavesTheLayoutAlone) {
    store(Json::parse(R"({"monitors":{"A":{"cells":{"x":[1,1]},"folders":[]}}})"));
    const std::string text = test::read_text(file());
    auto fail = [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; };
    auto same = [](const std::string& id, const std::string&) -> std::optional<std::string> { return id; };
    auto boom = [](const std::string&, const std::string&) -> std::optional<std::string> { throw 1; };
    EXPECT_EQ(desk_rename(shell_, "x", "y", fail), Json());
    EXPECT_EQ(desk_rename(shell_, "x", "y", boom), Json());
    EXPECT_EQ(desk_rename(shell_, "x", "y", same), Json("x"));
    EXPECT_EQ(test::read_text(file()), text);
    EXPECT_EQ(layout_events(), 0u);
}

}  // namespace
}  // namespace kelvane::desk
