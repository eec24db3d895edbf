// The desktop windows' and the volume widget's main-thread commands, through the
// dispatcher: their effects on HitState, the ready set, the keyboard style bit and the
// messages to the workers, observed between requests.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/subsystems.hpp"
#include "desk/window_commands.hpp"
#include "media/volume.hpp"
#include "app_test.hpp"
#include "platform/shell_folders.hpp"
#include "platform/window.hpp"

namespace kelvane::core::testing {
namespace {

using base::Json;
namespace pf = platform;

// Drives window and volume commands through a real request handler and checks their effects step
// by step. SetUp registers the commands with sinks that only record text in sent, builds the
// windows and gives the shell a HitState. A test then queues pairs with step, a request followed
// by a main-thread check of the state it left, and nothing is judged until run waits for the
// replies. The ids are kept in sending order, so a reply is looked up by the index of its step.
// The ready set and the regions-changed flag live outside the fixture and are therefore reset
// before each test.
class MainCommands : public AppTest {
protected:
    void SetUp() override {
        desk::desk_ready_set().set({});
        desk::take_regions_changed();
        auto table = std::make_shared<CommandTable>();
        // Both sinks write under the mutex that take_sent also locks, so recording does not depend
        // on which thread runs a command.
        desk::register_window_commands(*table, [this](desk::DeskIconsMsg msg) {
            std::lock_guard g(mutex);
            if (auto* open = std::get_if<desk::DeskIconsMsg::Open>(&msg.value))
                sent.push_back("Open:" + open->id);
            else if (std::holds_alternative<desk::DeskIconsMsg::Refresh>(msg.value))
                sent.push_back("Refresh");
            else
                sent.push_back("other");
        });
        media::register_volume_commands(*table, [this](bool music) {
            std::lock_guard g(mutex);
            sent.push_back(music ? "ToggleMute:music" : "ToggleMute:default");
        });
        // Four windows exist, but only desktop-0 and float-0 get a hit entry below. That leaves
        // popup as a valid caller without an entry, a case the hit tests rely on.
        build(make_request_handler(table), {"popup", "desktop-0", "desktop-1", "float-0"});
        hits = std::make_shared<desk::HitState>();
        // The hit commands find their state through the shell. Without this registration they
        // answer with a "state not managed" error, as MainCommandDefaults shows.
        ASSERT_TRUE(shell.manage(hits));
        for (const char* label : {"desktop-0", "float-0"})
            desk::hit_state_insert(*hits, label, hwnd_of(label), 100, 200);
    }

    // Uses EXPECT because an ASSERT cannot return a value. A missing window is reported with its
    // label and yields an empty handle.
    pf::HWND hwnd_of(const std::string& label) {
        auto w = shell.get_window(label);
        EXPECT_TRUE(w) << label;
        return w ? w->hwnd().value_or(pf::HWND{}) : pf::HWND{};
    }

    // Sends a request, then looks at the state once it has run: main-mode requests and
    // main-thread jobs run in the order they were handed over.
    void step(const std::string& label, const std::string& command, const std::string& body,
              std::function<void()> check) {
        // The check must be queued straight after its request. With another request in between, it
        // would see the effects of both.
        ids.push_back(host->send(label, command, body));
        shell.run_on_main([check = std::move(check)]() mutable { check(); });
    }
    // Call it once all steps are queued: it waits for as many replies as there are ids, and
    // requests pushed to ids by hand count too.
    void run() { run_until_replies(ids.size()); }

    desk::HitEntry entry(const std::string& label) { return hits->get().at(label); }
    // Empties the record while reading it, so a check sees only the messages sent since the
    // previous check.
    std::vector<std::string> take_sent() {
        std::lock_guard g(mutex);
        return std::exchange(sent, {});
    }
    static std::set<std::string> ready_labels() { return desk::desk_ready_set().get(); }

    std::shared_ptr<desk::HitState> hits;
    std::vector<std::uint64_t> ids;
    std::mutex mutex;
    std::vector<std::string> sent;
};

using Regions = std::vector<desk::HitRegion>;

// Starts from interactive = true so that a command which rebuilt the whole entry, rather than
// changing one field, would be caught.
TEST_F(MainCommands, HitRegionsAndLocksChangeOnlyTheCallersEntry) {
    hits->with([](auto& entries) { entries.at("desktop-0").interactive = true; });
    const Regions two = {{0, 0, 10, 10}, {5, -5, 1, 1}};
    // Builds the check for one step. The returned closure copies its expected values, because it
    // runs later, inside run, when the arguments of this call are gone.
    auto expect = [this](const char* what, Regions desk_regions, bool desk_locked, bool flag) {
        return [=, this] {
            SCOPED_TRACE(what);
            const auto d = entry("desktop-0");
            EXPECT_EQ(d.regions, desk_regions);
            EXPECT_EQ(d.locked, desk_locked);
            // Reading the flag also clears it, so each step is judged on its own and a refused
            // step must show false even after one that raised it.
            EXPECT_EQ(desk::take_regions_changed(), flag);
            // The fields the commands do not own stay as they were.
            EXPECT_EQ(d.hwnd, hwnd_of("desktop-0"));
            EXPECT_EQ(d.origin_x, 100);
            EXPECT_EQ(d.origin_y, 200);
            EXPECT_TRUE(d.interactive);
            EXPECT_EQ(entry("float-0").regions, Regions{});
            EXPECT_FALSE(entry("float-0").locked);
            EXPECT_FALSE(hits->get().contains("popup"));
        };
    };
    step("desktop-0", "set_hit_regions", R"({"regions":[[0,0,10,10],[5,-5,1,1]]})", expect("set", two, false, true));
    // A caller without an entry still gets null and still raises the flag, but its region is
    // stored nowhere and no entry is created for it.
    step("popup", "set_hit_regions", R"({"regions":[[1,1,1,1]]})", expect("no entry", two, false, true));
    // Three numbers instead of four fail while the arguments are parsed, so the two earlier
    // regions stay and the flag is not raised.
    step("desktop-0", "set_hit_regions", R"({"regions":[[1,2,3]]})", expect("refused", two, false, false));
    step("desktop-0", "set_hit_regions", R"({"regions":[]})", expect("emptied", {}, false, true));
    // Locking raises the same flag as new regions do. The regions are already empty here, so the
    // lock is the only thing that differs from the step before.
    step("desktop-0", "set_hit_lock", R"({"locked":true})", expect("locked", {}, true, true));
    step("popup", "set_hit_lock", R"({"locked":false})", expect("popup lock", {}, true, true));
    step("float-0", "set_hit_lock", R"({"locked":"yes"})", expect("refused lock", {}, true, false));
    step("desktop-0", "set_hit_lock", R"({"locked":false})", expect("unlocked", {}, false, true));
    run();
    const char* replies[] = {
        "json:null",
        "json:null",
        "error:invalid args `regions` for command `set_hit_regions`: invalid length 3, expected an array of length 4",
        "json:null",
        "json:null",
        "json:null",
        "error:invalid args `locked` for command `set_hit_lock`: invalid type: string \"yes\", expected a boolean",
        "json:null",
    };
    // Replies are matched by step index, so a new step above needs its reply at the same place in
    // the array.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(reply_of(ids[i]), replies[i]) << i;
}

TEST_F(MainCommands, ReadyReportsChangeTheSetAndOnlyAChangeSendsRefresh) {
    using Sent = std::vector<std::string>;
    using Labels = std::set<std::string>;
    // Checks the whole ready set and the exact messages of one step. An empty list means that the
    // step sent nothing.
    auto expect = [this](Labels labels, Sent messages) {
        return [=, this] {
            EXPECT_EQ(ready_labels(), labels);
            EXPECT_EQ(take_sent(), messages);
        };
    };
    step("desktop-0", "desk_ready", R"({"ready":true})", expect({"desktop-0"}, {"Refresh"}));
    // The label is already in the set, so nothing changes and no second Refresh goes out. The next
    // step does the same for removing a label that was never added.
    step("desktop-0", "desk_ready", R"({"ready":true})", expect({"desktop-0"}, {}));
    step("float-0", "desk_ready", R"({"ready":false})", expect({"desktop-0"}, {}));
    step("desktop-1", "desk_ready", R"({"ready":true})", expect({"desktop-0", "desktop-1"}, {"Refresh"}));
    step("desktop-0", "desk_ready", R"({"ready":false})", expect({"desktop-1"}, {"Refresh"}));
    step("desktop-1", "desk_ready", R"({"ready":"true"})", expect({"desktop-1"}, {}));
    // No window is called ghost, so the request fails before the command can add the label to the
    // set.
    step("ghost", "desk_ready", R"({"ready":true})", expect({"desktop-1"}, {}));
    // An item of the Desktop folder; any other path is refused (tests/desk/test_shell_ops.cpp).
    const auto desktop = pf::SHGetKnownFolderPath(pf::FOLDERID_Desktop);
    ASSERT_TRUE(desktop && !desktop->empty());
    const std::string item = *desktop + "/a b.txt";
    // The body is built with dump so that the folder's path is escaped correctly whatever
    // characters it holds.
    step("desktop-1", "desk_open", Json{{"id", item}}.dump(), expect({"desktop-1"}, {"Open:" + item}));
    // The id reaches the sink unchanged: "Open:" followed by an id that itself begins with "::"
    // gives the three colons. The ready set must not move on any desk_open.
    step("popup", "desk_open", R"({"id":"::{645FF040-5081-101B-9F08-00AA002F954E}"})",
         expect({"desktop-1"}, {"Open:::{645FF040-5081-101B-9F08-00AA002F954E}"}));
    step("popup", "desk_open", R"({"id":7})", expect({"desktop-1"}, {}));
    run();
    // Indexes count steps from 0: 5 is the text "true", 6 the unknown window and 9 the numeric id.
    EXPECT_EQ(reply_of(ids[5]),
              "error:invalid args `ready` for command `desk_ready`: invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(reply_of(ids[6]), "error:current webview is not a WebviewWindow");
    EXPECT_EQ(reply_of(ids[9]),
              "error:invalid args `id` for command `desk_open`: invalid type: integer `7`, expected a string");
    for (std::size_t i : {0, 1, 2, 3, 4, 7, 8}) EXPECT_EQ(reply_of(ids[i]), "json:null") << i;
}

TEST_F(MainCommands, KeyboardOnClearsNoActivateAndTakesTheForegroundOffSetsItOnce) {
    const pf::HWND desk = hwnd_of("desktop-0");
    const pf::HWND popup = hwnd_of("popup");
    // Takes the bit out of whatever style the window was created with. The checks can then compare
    // the complete style and notice a change to any other bit.
    const auto base_style =
        pf::GetWindowLongPtrW(desk, pf::GWL_EXSTYLE) & ~static_cast<pf::LONG_PTR>(pf::WS_EX_NOACTIVATE);
    // The start is the opposite of what the first step must produce: the bit is set and popup
    // holds the foreground.
    pf::SetWindowLongPtrW(desk, pf::GWL_EXSTYLE, base_style | pf::WS_EX_NOACTIVATE);
    ASSERT_TRUE(pf::SetForegroundWindow(popup));
    auto expect = [=](bool no_activate, pf::HWND foreground) {
        return [=] {
            EXPECT_EQ(pf::GetWindowLongPtrW(desk, pf::GWL_EXSTYLE),
                      no_activate ? (base_style | pf::WS_EX_NOACTIVATE) : base_style);
            EXPECT_EQ(pf::GetForegroundWindow(), foreground);
        };
    };
    step("desktop-0", "desk_keyboard", R"({"on":true})", expect(false, desk));
    // Hands the foreground back between two steps. It has to be a queued job: called directly, it
    // would run before the requests queued above it.
    shell.run_on_main([=] { pf::SetForegroundWindow(popup); });
    // Already without the bit: the window still takes the foreground.
    step("desktop-0", "desk_keyboard", R"({"on":true})", expect(false, desk));
    shell.run_on_main([=] { pf::SetForegroundWindow(popup); });
    // Turning the keyboard off puts the bit back but leaves the foreground where it is. The repeat
    // and the refused number below must change nothing.
    step("desktop-0", "desk_keyboard", R"({"on":false})", expect(true, popup));
    step("desktop-0", "desk_keyboard", R"({"on":false})", expect(true, popup));
    step("desktop-0", "desk_keyboard", R"({"on":1})", expect(true, popup));
    run();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(reply_of(ids[i]), "json:null") << i;
    EXPECT_EQ(reply_of(ids[4]),
              "error:invalid args `on` for command `desk_keyboard`: invalid type: integer `1`, expected a boolean");
}

TEST_F(MainCommands, ToggleMuteGoesToTheMusicThreadOnlyWhenMusicIsTrue) {
    // No check is needed between these requests, so they are sent directly. Missing, null and
    // false all mean the default device, while the text is refused and sends nothing: five bodies,
    // four messages.
    for (const char* body :
         {"{}", R"({"music":null})", R"({"music":false})", R"({"music":true})", R"({"music":"yes"})"})
        ids.push_back(host->send("popup", "volume_toggle_mute", body));
    run();
    EXPECT_EQ(take_sent(), (std::vector<std::string>{"ToggleMute:default", "ToggleMute:default", "ToggleMute:default",
                                                     "ToggleMute:music"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(reply_of(ids[i]), "json:null");
    EXPECT_EQ(reply_of(ids[4]),
              "error:invalid args `music` for command `volume_toggle_mute`: invalid type: string "
              "\"yes\", expected a boolean");
}

// With the build's own workers: none runs here, so the messages are dropped and every
// command still replies null.
class MainCommandDefaults : public AppTest {};

// The id "x" still gets null, so that reply does not show that an item was opened. Only
// set_hit_regions fails, since no HitState was given to the shell.
TEST_F(MainCommandDefaults, WithoutWorkersTheCommandsReplyNullAndHitStateMustBeRegistered) {
    const auto registrars = subsystem_commands();
    build(make_request_handler(build_command_table(registrars)), {"desktop-0"});
    const auto a = host->send("desktop-0", "desk_open", R"({"id":"x"})");
    const auto b = host->send("desktop-0", "desk_ready", R"({"ready":true})");
    const auto c = host->send("desktop-0", "volume_toggle_mute", R"({"music":true})");
    const auto d = host->send("desktop-0", "set_hit_regions", R"({"regions":[]})");
    // Takes desktop-0 out of the ready set again, which outlives this test.
    const auto e = host->send("desktop-0", "desk_ready", R"({"ready":false})");
    run_until_replies(5);
    for (auto id : {a, b, c, e}) EXPECT_EQ(reply_of(id), "json:null");
    EXPECT_EQ(reply_of(d), "error:state not managed for command `set_hit_regions`");
}

}  // namespace
}  // namespace kelvane::core::testing
