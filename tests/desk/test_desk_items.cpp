// The desktop-items worker on a fake clock, the item reader over the stand-in's Explorer,
// folder change notifications, the Recycle Bin and reveal in Explorer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "support/standin_world.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_items.hpp"
#include "desk/desk_state.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "desk/recycle_bin.hpp"
#include "platform/folder_view.hpp"
#include "platform/shell_folders.hpp"

namespace kelvane::desk {
namespace {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;
using worldtest::json;
using worldtest::StandinWorld;
using namespace std::chrono_literals;

void touch(const fs::path& p, std::size_t bytes = 0) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << std::string(bytes, 'x');
}

std::vector<worldtest::standin::RecordedCall> calls_named(const std::string& name) {
    std::vector<worldtest::standin::RecordedCall> out;
    for (auto& c : worldtest::standin::recorded_calls())
        if (c.name == name) out.push_back(c);
    return out;
}

// ---- the worker on a fake clock -----------------------------------------------------------

// Folder changes at given times; a wait returns at the first one in its window (all changes
// up to then are taken at once, as re-arming a change handle does).
class FakeDesk {
public:
    using TP = DeskIconsWorker::Clock::time_point;
    TP t{std::chrono::hours(1)};
    std::deque<TP> changes;
    std::vector<TP> reads;
    std::vector<json> published;
    bool fail_reads = false;

    std::chrono::milliseconds since_start(TP x) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(x - start);
    }
    void change_at(std::chrono::milliseconds after_start) { changes.push_back(start + after_start); }

    DeskIconsWorker make(std::shared_ptr<DeskIconsChannel> ch) {
        start = t;
        return DeskIconsWorker(
            std::move(ch),
            DeskIconsWorker::Deps{[this] { return t; },
                                  [this](std::chrono::milliseconds timeout) {
                                      if (!changes.empty() && changes.front() <= t + timeout) {
                                          t = std::max(t, changes.front());
                                          while (!changes.empty() && changes.front() <= t) changes.pop_front();
                                          return true;
                                      }
                                      t += timeout;
                                      return false;
                                  },
                                  [this](FolderViewCache& cache) -> std::expected<DeskItems, std::string> {
                                      reads.push_back(t);
                                      if (fail_reads) return std::unexpected(std::string("no view"));
                                      return read_desktop_items(cache);
                                  },
                                  [this](const json& v) { published.push_back(v); }});
    }
    void run_until(DeskIconsWorker& w, std::chrono::milliseconds after_start) {
        while (t < start + after_start) w.pass();
    }
    TP start;
};

TEST(DeskIconsWorker, ReadsAfterTheSettleTimeAndCoalescesBursts) {
    StandinWorld world;
    FakeDesk fake;
    auto w = fake.make(std::make_shared<DeskIconsChannel>());
    w.start();
    fake.run_until(w, 1000ms);
    // The first read comes in the first pass more than 300 ms after the start.
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_GT(fake.since_start(fake.reads[0]), 300ms);
    EXPECT_LE(fake.since_start(fake.reads[0]), 550ms);

    // One file: a read more than 300 ms and at most about 550 ms after the change.
    fake.change_at(1100ms);
    fake.run_until(w, 2500ms);
    ASSERT_EQ(fake.reads.size(), 2u);
    EXPECT_GT(fake.since_start(fake.reads[1]) - 1100ms, 300ms);
    EXPECT_LE(fake.since_start(fake.reads[1]) - 1100ms, 550ms);

    // Fifty files within one second: about one read per 300 ms while they come, one after.
    for (int i = 0; i < 50; ++i) fake.change_at(3000ms + i * 20ms);
    fake.run_until(w, 6000ms);
    const auto burst = fake.reads.size() - 2;
    EXPECT_GE(burst, 2u);
    EXPECT_LE(burst, 5u);

    // Nothing changes: the next read is the full re-read, more than 120 s after the last.
    const auto last = fake.reads.back();
    fake.run_until(w, 130s);
    ASSERT_EQ(fake.reads.size(), 2 + burst + 1);
    EXPECT_GT(fake.reads.back() - last, 120s);
    EXPECT_LE(fake.reads.back() - last, 120s + 800ms);  // a pass of 250 ms, then the settle time
}

TEST(DeskIconsWorker, PublishesTheItemsAndRetriesAFailedRead) {
    StandinWorld world;
    touch(fs::path(worldtest::standin::user_desktop_dir()) / "notes.txt");
    FakeDesk fake;
    fake.fail_reads = true;
    auto w = fake.make(std::make_shared<DeskIconsChannel>());
    w.start();
    fake.run_until(w, 1200ms);
    // Every failure sets a new settle time: reads about every 500 ms, nothing published.
    EXPECT_GE(fake.reads.size(), 2u);
    EXPECT_TRUE(fake.published.empty());
    fake.fail_reads = false;
    fake.run_until(w, 2400ms);
    ASSERT_FALSE(fake.published.empty());
    const json& v = fake.published.back();
    ASSERT_EQ(v["items"].size(), 2u);
    // By id in byte order: a path ("/...") comes before a shell object ("::...").
    EXPECT_EQ(v["items"][0]["name"], "notes.txt");
    EXPECT_EQ(v["items"][1]["id"], kRecycleBinId);
    EXPECT_EQ(v["spacing"], json::array({76, 100}));
}

TEST(DeskIconsWorker, ShellRestartedForgetsTheViewAndReadsAgain) {
    StandinWorld world;
    set_desk_icons_enabled(true);
    set_desk_monitor_count(1);
    desk_ready_update("desktop-0", true);
    FakeDesk fake;
    auto ch = std::make_shared<DeskIconsChannel>();
    auto w = fake.make(ch);
    w.start();
    fake.run_until(w, 1000ms);
    EXPECT_TRUE(explorer_icons_hidden());
    const auto reads = fake.reads.size();
    // Explorer restarts: its old view answers no more; the worker drops it, forgets that
    // the icons were hidden and hides those of the new Explorer.
    worldtest::standin::restart_explorer();
    ch->send(DeskIconsMsg::ShellRestarted{});
    w.pass();
    EXPECT_TRUE(explorer_icons_hidden());  // the rule hid them again on the new view
    auto view = pf::open_desktop_folder_view();
    ASSERT_TRUE(view);
    EXPECT_TRUE((*view)->GetCurrentFolderFlags().value() & pf::FWF_NOICONS);
    fake.run_until(w, 1600ms);
    EXPECT_EQ(fake.reads.size(), reads + 1);
}

TEST(DeskIconsWorker, OpensItemsAndPropertiesThroughTheShell) {
    StandinWorld world;
    const fs::path file = fs::path(worldtest::standin::user_desktop_dir()) / "a b.txt";
    touch(file);
    FakeDesk fake;
    auto ch = std::make_shared<DeskIconsChannel>();
    auto w = fake.make(ch);
    w.start();
    worldtest::standin::clear_recorded_calls();
    ch->send(DeskIconsMsg::Open{file.string()});
    ch->send(DeskIconsMsg::Open{kRecycleBinId});
    ch->send(DeskIconsMsg::Open{"/no/such/file"});  // cannot be parsed: nothing opens
    ch->send(DeskIconsMsg::Properties{file.string()});
    ch->send(DeskIconsMsg::Properties{kRecycleBinId});  // shell objects have no sheet
    w.pass();
    const auto opened = calls_named("ShellExecuteExW");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].args, (std::vector<std::string>{"0xC", "", "", "", "", "1", file.string()}));
    EXPECT_EQ(opened[1].args.back(), kRecycleBinId);
    const auto sheets = calls_named("SHObjectProperties");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].args, (std::vector<std::string>{"0x2", file.string(), ""}));
    EXPECT_EQ(calls_named("AllowSetForegroundWindow").size(), 3u);
}

TEST(DeskIconsSend, DropsMessagesWithoutAWorker) {
    StandinWorld world;
    detail::reset_for_tests();
    worldtest::standin::clear_recorded_calls();
    desk_icons_send(DeskIconsMsg::Open{"x"});  // nothing to reach, nothing fails
    EXPECT_TRUE(worldtest::standin::recorded_calls().empty()) << "nothing opened";
    EXPECT_FALSE(desk_state().icons_sender.with([](const auto& ch) { return ch != nullptr; })) << "no channel made";
    // Nothing kept for a worker that comes later; what is sent once it is there reaches it.
    auto ch = std::make_shared<DeskIconsChannel>();
    desk_state().icons_sender.set(ch);
    EXPECT_TRUE(ch->take().empty());
    desk_icons_send(DeskIconsMsg::Open{"y"});
    const auto got = ch->take();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<DeskIconsMsg::Open>(got[0].value));
    EXPECT_EQ(std::get<DeskIconsMsg::Open>(got[0].value).id, "y");
    detail::reset_for_tests();
}

// ---- reading the items ----------------------------------------------------------------------

TEST(ReadDesktopItems, IdsNamesPositionsMonitorsAndOrder) {
    // A monitor left of the primary one gives negative screen positions.
    StandinWorld world({worldtest::Monitor{0, 0, 1920, 1080}, worldtest::Monitor{-1280, 0, 1280, 1024}});
    const fs::path user = worldtest::standin::user_desktop_dir();
    const fs::path pub = worldtest::standin::public_desktop_dir();
    touch(user / "same.txt");
    touch(pub / "same.txt");
    touch(user / "Zeta.lnk");
    fs::create_directories(user / "folder");
    worldtest::standin::set_desktop_item_position((user / "folder").string(), pf::POINT{-1200, 40});
    FolderViewCache cache;
    auto items = read_desktop_items(cache);
    ASSERT_TRUE(items) << items.error();
    ASSERT_TRUE(cache);
    std::vector<std::string> ids;
    for (const auto& i : items->items) ids.push_back(i.id);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    ASSERT_EQ(ids.size(), 5u);
    auto find = [&](const fs::path& p) {
        return *std::find_if(items->items.begin(), items->items.end(),
                             [&](const DeskItem& i) { return i.id == p.string(); });
    };
    // The same name in both Desktop folders: two items, told apart by their full paths.
    EXPECT_EQ(find(user / "same.txt").name, "same.txt");
    EXPECT_EQ(find(pub / "same.txt").name, "same.txt");
    EXPECT_EQ(find(user / "Zeta.lnk").name, "Zeta");
    const DeskItem folder = find(user / "folder");
    EXPECT_EQ(folder.x, -1200);
    EXPECT_EQ(folder.y, 40);
    EXPECT_EQ(folder.mon, "-1280,0");
    const DeskItem bin = items->items.back();
    EXPECT_EQ(bin.id, kRecycleBinId);
    EXPECT_EQ(bin.name, "Корзина");
    EXPECT_EQ(bin.mon, "0,0");
    EXPECT_EQ(bin.x, 0);  // the first cell of the grid on the primary monitor
    // No spacing from the view: 76 x 100; a reported one is passed on.
    EXPECT_EQ(desk_items_json(*items)["spacing"], json::array({76, 100}));
    worldtest::standin::set_desktop_view_spacing(pf::POINT{90, 110});
    EXPECT_EQ(desk_items_json(read_desktop_items(cache).value())["spacing"], json::array({90, 110}));
    EXPECT_EQ(desk_items_json(*items)["items"][4],
              (json{{"id", kRecycleBinId}, {"name", "Корзина"}, {"x", 0}, {"y", 0}, {"mon", "0,0"}}));
}

TEST(ReadDesktopItems, FailsWithoutExplorerAndTakesAFreshView) {
    StandinWorld world;
    FolderViewCache cache;
    worldtest::standin::stop_explorer();
    EXPECT_FALSE(read_desktop_items(cache));
    EXPECT_FALSE(cache);
    worldtest::standin::start_explorer();
    EXPECT_TRUE(read_desktop_items(cache));
}

// ---- change notifications ----------------------------------------------------------------

TEST(ChangeNotification, SignalsNameChangesUntilReArmed) {
    StandinWorld world;
    const std::string dir = worldtest::standin::user_desktop_dir();
    const pf::HCHANGE h = pf::FindFirstChangeNotificationW(
        dir, false, pf::FILE_NOTIFY_CHANGE_FILE_NAME | pf::FILE_NOTIFY_CHANGE_DIR_NAME);
    ASSERT_TRUE(h);
    const std::vector<pf::HCHANGE> hs{h};
    EXPECT_EQ(pf::WaitForMultipleObjects(hs, 0), pf::WAIT_TIMEOUT);
    for (int i = 0; i < 20; ++i) touch(fs::path(dir) / ("f" + std::to_string(i)));
    EXPECT_EQ(pf::WaitForMultipleObjects(hs, 1000), pf::WAIT_OBJECT_0);
    EXPECT_TRUE(pf::FindNextChangeNotification(h));
    // All twenty were taken at once.
    EXPECT_EQ(pf::WaitForMultipleObjects(hs, 0), pf::WAIT_TIMEOUT);
    fs::remove(fs::path(dir) / "f3");
    EXPECT_EQ(pf::WaitForMultipleObjects(hs, 1000), pf::WAIT_OBJECT_0);
    EXPECT_FALSE(pf::FindFirstChangeNotificationW(dir + "/missing", false, pf::FILE_NOTIFY_CHANGE_FILE_NAME));
    EXPECT_TRUE(pf::FindCloseChangeNotification(h));
}

// ---- Recycle Bin ---------------------------------------------------------------------------

TEST(RecycleBinStep, PublishesOnlyChanges) {
    struct Case {
        RecycleBinOutcome now;
        std::optional<json> published;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},                               // failure at start: nothing
        {RecycleBinState{0, 0}, json{{"items", 0}, {"bytes", 0}}},  // empty bin
        {RecycleBinState{0, 0}, std::nullopt},                      // unchanged
        {RecycleBinState{2, 4096}, json{{"items", 2}, {"bytes", 4096}}},
        {RecycleBinState{2, 4097}, json{{"items", 2}, {"bytes", 4097}}},  // one number differs
        {std::nullopt, json{{"items", 0}, {"bytes", 0}}},                 // failure after success: zeros once
        {std::nullopt, std::nullopt},
        {RecycleBinState{0, 0}, json{{"items", 0}, {"bytes", 0}}},  // a real empty bin after a failure
    };
    RecycleBinOutcome last;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(recycle_bin_step(last, cases[i].now), cases[i].published) << i;
}

TEST(RecycleBin, FollowsTheTrashAndEmptiesIt) {
    StandinWorld world;
    EXPECT_EQ(query_recycle_bin(), (RecycleBinState{0, 0}));
    const fs::path desk = worldtest::standin::user_desktop_dir();
    touch(desk / "a.txt", 100);
    fs::create_directories(desk / "dir");
    touch(desk / "dir" / "b.bin", 23);
    ASSERT_TRUE(worldtest::standin::move_to_trash((desk / "a.txt").string()));
    ASSERT_TRUE(worldtest::standin::move_to_trash((desk / "dir").string()));
    EXPECT_EQ(query_recycle_bin(), (RecycleBinState{2, 123}));
    EXPECT_TRUE(fs::exists(fs::path(worldtest::standin::trash_dir()) / "info" / "a.txt.trashinfo"));

    // The watch publishes once per change; its sleep ends the loop for the test.
    auto rec = std::make_shared<worldtest::RecordingShell>();
    shell::ShellHandle app(rec);
    int ticks = 0;
    struct Stop {};
    auto run = [&](int n) {
        ticks = 0;
        try {
            recycle_bin_watch_with(app, [&](std::chrono::milliseconds d) {
                EXPECT_EQ(d, 1500ms);
                if (++ticks == n) throw Stop{};
            });
        } catch (Stop) {}
    };
    run(3);
    EXPECT_EQ(state::hub_get("recycle-bin"), (json{{"items", 2}, {"bytes", 123}}));
    EXPECT_EQ(rec->events_named("recycle-bin").size(), 1u);

    worldtest::standin::clear_recorded_calls();
    EXPECT_TRUE(empty_recycle_bin());
    ASSERT_EQ(calls_named("SHEmptyRecycleBinW").size(), 1u);
    EXPECT_EQ(calls_named("SHEmptyRecycleBinW")[0].args, (std::vector<std::string>{"", "0x0"}));
    EXPECT_EQ(query_recycle_bin(), (RecycleBinState{0, 0}));
}

TEST(RevealInExplorer, StartsExplorerWithOneSelectArgument) {
    StandinWorld world;
    struct Case {
        std::string id;
        std::optional<std::string> command_line;
    };
    const std::vector<Case> cases = {
        {"/home/u/Desktop/a.txt", "explorer.exe /select,/home/u/Desktop/a.txt"},
        {"/home/u/Desktop/with space.txt", "explorer.exe \"/select,/home/u/Desktop/with space.txt\""},
        {"", "explorer.exe /select,"},
        {kRecycleBinId, std::nullopt},
    };
    for (const auto& c : cases) {
        worldtest::standin::clear_recorded_calls();
        reveal_in_explorer(c.id);
        const auto started = calls_named("CreateProcessW");
        if (!c.command_line) {
            EXPECT_TRUE(started.empty()) << c.id;
        } else {
            ASSERT_EQ(started.size(), 1u) << c.id;
            EXPECT_EQ(started[0].args, std::vector<std::string>{*c.command_line});
        }
    }
}

}  // namespace
}  // namespace kelvane::desk
