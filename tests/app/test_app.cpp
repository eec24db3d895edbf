// The main program as a real process on its own stand-in desktop: what start-up creates,
// every way it ends, second launches, the switches, the autostart value and the tray.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <filesystem>

#include "app_support.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/types.hpp"

namespace kelvane::apptest {
namespace {

namespace pf = kelvane::platform;
namespace standin = kelvane::platform::standin;

// Win32 extended window style bits. The start-up test joins them into two masks per window: the
// bits that must all be present and the bits that must all be absent.
constexpr pf::DWORD WS_EX_TRANSPARENT = 0x20;
constexpr pf::DWORD WS_EX_TOOLWINDOW = 0x80;
constexpr pf::DWORD WS_EX_APPWINDOW = 0x40000;
constexpr pf::DWORD WS_EX_LAYERED = 0x80000;
constexpr pf::DWORD WS_EX_NOACTIVATE = 0x8000000;

// Builds the [left, top, right, bottom] array form in which the desktop's state gives rectangles,
// so a whole rectangle is compared in one step. Right and bottom are exclusive: a 1920 wide
// monitor at 0 ends at 1920.
json rect(int l, int t, int r, int b) { return json::array({l, t, r, b}); }

// A window without an "ex_style" entry counts as 0, so a check for required bits fails on it while
// a check for forbidden bits passes.
pf::DWORD ex_style(const json& w) { return w.value("ex_style", pf::DWORD{0}); }

// Returns copies in the order the desktop lists them, and the callers that index the result rely
// on that order. An entry without a pid is read as pid 0. The result is a snapshot; call again
// after anything has changed.
std::vector<json> appbars_of(const Desktop& d, pf::DWORD pid) {
    std::vector<json> out;
    for (const auto& b : d.appbars())
        if (b.value("pid", pf::DWORD{0}) == pid) out.push_back(b);
    return out;
}

// Tests only that each window exists, not that it is visible, and lets further windows be there
// too.
bool has_windows(const json& state, std::initializer_list<const char*> labels) {
    return std::all_of(labels.begin(), labels.end(),
                       [&](const char* l) { return window_of_view(state, l) != nullptr; });
}

// The pointer leads into `state`, so it is good only while that object lives unchanged. Null means
// no desktop object yet or no icon in the tray, which lets wait conditions use the result as a yes
// or no. Only the first icon is looked at.
const json* tray_icon(const json& state) {
    if (!state.contains("desktop") || !state["desktop"].is_object()) return nullptr;
    const auto& tray = state["desktop"]["tray"];
    return tray.empty() ? nullptr : &tray[0];
}

// Chooses the tray item with this text.
void choose_tray(ScreenClient& screen, const std::string& text) {
    // The ids come from the current state, because the screen is told which item to choose by icon
    // id and item id, not by text.
    const json* icon = tray_icon(screen.state());
    ASSERT_NE(icon, nullptr);
    for (const auto& item : (*icon)["menu"])
        if (item["text"] == text) return screen.choose_tray_item((*icon)["id"], item["id"]);
    // A fatal failure here or above leaves only this helper. The calling test goes on, and usually
    // fails a second time when the program does not exit.
    FAIL() << "no tray item " << text;
}

// A running copy with its screen; `ready` loads both desktop pages and reports them ready,
// so that the program hides Explorer's icons.
struct Running {
    // Held by reference, so the Desktop has to be declared before the Running that uses it.
    Desktop& desk;
    pf::DWORD pid = 0;
    std::unique_ptr<ScreenClient> screen;
    // One client per desktop page, kept as long as this object so that the pages stay loaded after
    // make_desktops_ready returns.
    std::vector<std::unique_ptr<PageClient>> pages;

    // Returns once five windows and the tray icon are there, which needs a desktop with two
    // monitors. The check is an EXPECT because a constructor cannot use the fatal macros, so a
    // failed wait does not stop the test. There is no destructor that ends the program: each test
    // asks for the exit itself.
    Running(Desktop& d, const std::vector<std::string>& args = {}, const std::string& program = program_path(),
            const std::vector<std::pair<std::string, std::string>>& env = {})
        : desk(d) {
        // A copy that ran before on this desktop left its address behind.
        std::filesystem::remove(d.sim() / "screen-url");
        // The old address has to go before the start; removing it afterwards could delete the one
        // the new copy has just written.
        pid = d.start(args, program, env);
        screen = std::make_unique<ScreenClient>(d.screen_url());
        EXPECT_TRUE(screen->wait_for([](const json& s) {
            return has_windows(s, {"bar-0", "bar-1", "desktop-0", "desktop-1", "popup"}) && tray_icon(s);
        })) << "the windows and the tray did not appear";
    }

    // Finds each desktop view's address in the screen's state, connects a page client to it and
    // sends "desk_ready", then waits for the hidden flag. The fatal checks leave only this method,
    // so tests that depend on the result check the flag or the bars again.
    void make_desktops_ready() {
        for (const char* label : {"desktop-0", "desktop-1"}) {
            const json* view = view_labelled(screen->state(), label);
            ASSERT_NE(view, nullptr);
            pages.push_back(std::make_unique<PageClient>(screen->port(), (*view)["url"].get<std::string>()));
            const json reply = pages.back()->request("desk_ready", {{"ready", true}});
            ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        }
        // The program is another process and may set the flag some time after its reply, so the
        // flag is waited for instead of read once.
        ASSERT_TRUE(wait_for_files(desk.sim(), [&] { return desk.icons_hidden(); }))
            << "Explorer's icons were not hidden with both desktop pages ready";
    }
};

// ---- start-up ---------------------------------------------------------------------------

TEST(Startup, TwoMonitorsGiveBarsDesktopsPopupAndTray) {
    // Scales 1.5 and 1.25 with the default metrics 40, 6, 10: 60/9/15 and 50/8/13 pixels.
    Desktop d({MonitorSpec{0, 0, 1920, 1080, 1.5, "bottom"}, MonitorSpec{1920, 0, 1280, 1024, 1.25, "none"}});
    Running run(d);
    const json& s = run.screen->state();

    EXPECT_EQ(view_labels(s), (std::vector<std::string>{"bar-0", "bar-1", "desktop-0", "desktop-1", "popup"}));

    // `set` lists bits that must all be on, `clear` bits that must all be off; bits in neither are
    // not checked. A null `rect` means the position is not checked.
    struct Expect {
        const char* label;
        json rect;
        pf::DWORD set, clear;
        bool topmost, visible;
    };
    // With a side gap of 15, bar-0 runs from 0 + 15 to 1920 - 15 = 1905 and from 9 to 9 + 60 = 69.
    // On the second monitor, 7.5 and 12.5 round up to 8 and 13, so bar-1 runs from 1920 + 13 =
    // 1933 to 3200 - 13 = 3187 and from 8 to 58.
    const Expect cases[] = {
        {"bar-0", rect(15, 9, 1905, 69), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, WS_EX_APPWINDOW | WS_EX_TRANSPARENT, true,
         true},
        {"bar-1", rect(1933, 8, 3187, 58), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, WS_EX_APPWINDOW | WS_EX_TRANSPARENT,
         true, true},
        // Desktop windows cover the work area (the first monitor's taskbar is 48 px high).
        {"desktop-0", rect(0, 0, 1920, 1032), WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT,
         WS_EX_APPWINDOW, false, true},
        {"desktop-1", rect(1920, 0, 3200, 1024),
         WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TRANSPARENT, WS_EX_APPWINDOW, false, true},
        {"popup", json(), WS_EX_TOOLWINDOW, WS_EX_APPWINDOW, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const json* w = window_of_view(s, c.label);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ((*w)["title"], std::string("Kelvane ") + (std::string(c.label) == "popup" ? "popup" : c.label));
        if (!c.rect.is_null()) {
            EXPECT_EQ((*w)["rect"], c.rect);
        }
        // Comparing with the whole mask demands every bit of it; a plain non-zero test would pass
        // with just one of them.
        EXPECT_EQ(ex_style(*w) & c.set, c.set);
        EXPECT_EQ(ex_style(*w) & c.clear, 0u);
        EXPECT_EQ((*w)["topmost"], c.topmost);
        EXPECT_EQ((*w)["visible"], c.visible);
        EXPECT_TRUE((*view_labelled(s, c.label))["transparent"].get<bool>());
    }
    // 255 is full opacity for the layered window as a whole; see-through areas come from the
    // transparent web view checked above.
    EXPECT_EQ((*window_of_view(s, "desktop-0"))["layered_alpha"], 255);

    // The desktop windows lie directly above Explorer's desktop host.
    const auto& windows = s["desktop"]["windows"];
    // The list runs from front to back, so the windows directly above the host are the two entries
    // just before it.
    std::vector<std::string> order;
    for (const auto& w : windows) order.push_back(w["title"]);
    const auto host = std::find(order.begin(), order.end(), "Program Manager");
    ASSERT_NE(host, order.end());
    // Without two entries in front of the host, `host - 2` below would point before the start of
    // the vector.
    ASSERT_GE(host - order.begin(), 2);
    EXPECT_EQ(std::vector<std::string>(host - 2, host),
              (std::vector<std::string>{"Kelvane desktop-1", "Kelvane desktop-0"}));

    // Both bars are registered application desktop toolbars, in monitor order, with the
    // callback message 0x8042; in mode auto neither reserves a strip.
    const auto bars = appbars_of(d, run.pid);
    // Fatal, because the next lines index both entries.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0]["handle"], (*window_of_view(s, "bar-0"))["handle"]);
    EXPECT_EQ(bars[1]["handle"], (*window_of_view(s, "bar-1"))["handle"]);
    for (const auto& b : bars) {
        EXPECT_EQ(b["callback"], 0x8042);
        EXPECT_TRUE(b["rect"].is_null());
    }

    // The tray icon and its three items.
    const json* icon = tray_icon(s);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ((*icon)["tip"], "Kelvane");
    EXPECT_TRUE((*icon)["has_image"].get<bool>());
    std::vector<std::string> texts;
    for (const auto& item : (*icon)["menu"]) {
        texts.push_back(item["text"]);
        EXPECT_TRUE(item["enabled"].get<bool>());
    }
    // The texts are Russian for "Settings…", "Reload widgets" and "Quit". Their order is checked
    // here, and choose_tray finds items by exactly these strings, so a changed menu text has to be
    // changed in the other tests too.
    EXPECT_EQ(texts, (std::vector<std::string>{"Настройки…", "Перезагрузить виджеты", "Выход"}));

    choose_tray(*run.screen, "Выход");
    // wait_exit gives an optional code; an empty one is not equal to 0, so a copy that does not
    // end fails here as well.
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

// The screen's address goes out only once every start window and the tray exist: the
// first state a screen gets, right when the address appears, already lists them all.
TEST(Startup, TheScreensFirstStateHoldsEveryStartWindow) {
    // Running is not used here: its constructor waits for the windows, and would thereby cover up
    // one that is missing from the first state.
    Desktop d(two_monitors());
    const pf::DWORD pid = d.start();
    ScreenClient screen(d.screen_url());
    ASSERT_EQ(view_labels(screen.state()),
              (std::vector<std::string>{"bar-0", "bar-1", "desktop-0", "desktop-1", "popup"}));
    ASSERT_NE(tray_icon(screen.state()), nullptr);
    choose_tray(screen, "Выход");
    EXPECT_EQ(d.wait_exit(pid), 0);
}

TEST(Startup, LegacyBarKeysAreMigratedAndWritten) {
    Desktop d;
    // The old keys are one switch for all bars and a list of monitors, named by their left and top
    // corner, whose bar is off. The monitor at 0,0 is not in the list and auto-hide is false, so
    // it becomes "pinned"; the one at 1920,0 is listed and becomes "off".
    d.write_settings({{"bar_autohide", false}, {"bar_off", {"1920,0"}}, {"autostart", false}});
    Running run(d);
    // Read without a wait: the migrated file has to be on disk by the time the windows and the
    // tray exist.
    const auto saved = d.read_settings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->contains("bar_autohide"));
    EXPECT_FALSE(saved->contains("bar_off"));
    EXPECT_EQ((*saved)["bar_mode"], (json{{"0,0", "pinned"}, {"1920,0", "off"}}));
    // The migrated modes are applied: bar-0 reserves its strip, bar-1 is hidden.
    ASSERT_TRUE(run.screen->wait_for([](const json& s) {
        const json* bar1 = window_of_view(s, "bar-1");
        return bar1 && !(*bar1)["visible"].get<bool>();
    }));
    const auto bars = appbars_of(d, run.pid);
    ASSERT_EQ(bars.size(), 2u);
    // The strip spans the full monitor width, without the side gaps, and is 52 high: a bar of 40
    // with a gap of 6 above and 6 below.
    EXPECT_EQ(bars[0]["rect"], rect(0, 0, 1920, 52));
    // A bar that is off stays registered as a toolbar but reserves nothing.
    EXPECT_TRUE(bars[1]["rect"].is_null());
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

TEST(Startup, SettingsWithoutLegacyKeysAreNotWritten) {
    Desktop d;
    // A compact file: any rewrite by the program would change its bytes.
    d.write_settings({{"autostart", false}, {"accent", "mint"}});
    const auto before = d.read_settings();
    // The modification time also reveals a rewrite with equal content, which comparing the parsed
    // settings cannot show. Both values must be taken before the program starts.
    const auto mtime = d.settings_mtime();
    Running run(d);
    EXPECT_EQ(d.settings_mtime(), mtime);
    EXPECT_EQ(d.read_settings(), before);
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

// ---- switches ---------------------------------------------------------------------------

TEST(Switches, QuitOnAFirstCopyEndsAtOnceWithoutWindows) {
    Desktop d;
    // Started directly, since Running would wait for windows that this copy must not create. The
    // missing address file shows that start-up did not get as far as serving a screen.
    const auto pid = d.start({"--quit"});
    EXPECT_EQ(d.wait_exit(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(d.sim() / "screen-url"));
    EXPECT_TRUE(appbars_of(d, pid).empty());
    EXPECT_FALSE(d.autostart_value().has_value());
}

// `desk_icons` is the setting written to the file, `hidden_before` the state of Explorer's icons
// before the launch and `hidden_after` the state expected once it has ended.
struct RestoreCase {
    const char* name;
    bool desk_icons;
    bool hidden_before;
    bool hidden_after;
};

// Lets GoogleTest show the case name on failure instead of the raw bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreIcons : public ::testing::TestWithParam<RestoreCase> {};

// With `desk_icons` false, icons that were hidden stay hidden, as in HiddenAndOff. With it true,
// they are shown again, and icons already visible stay visible.
TEST_P(RestoreIcons, ClearsTheFlagOnlyWhenTheProgramDrawsTheDesktop) {
    const auto& c = GetParam();
    Desktop d;
    d.write_settings({{"desk_icons", c.desk_icons}});
    d.set_icons_hidden(c.hidden_before);
    // --restore-icons wins over every other switch: no wait for the process named by --after.
    const auto pid = d.start({"--after", std::to_string(pf::GetCurrentProcessId()), "--restore-icons"});
    // The pid passed to --after is this test's own, which is still running during this wait, so
    // the copy cannot have ended because that process did.
    EXPECT_EQ(d.wait_exit(pid), 0);
    EXPECT_EQ(d.icons_hidden(), c.hidden_after);
    EXPECT_FALSE(std::filesystem::exists(d.sim() / "screen-url"));
    EXPECT_TRUE(appbars_of(d, pid).empty());
}

// GoogleTest builds the test names from these strings, so they must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Switches, RestoreIcons,
                         ::testing::Values(RestoreCase{"HiddenAndOn", true, true, false},
                                           RestoreCase{"HiddenAndOff", false, true, true},
                                           RestoreCase{"VisibleAndOn", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Switches, AfterWaitsForTheNamedProcess) {
    Desktop d;
    pf::StartProcess blocker;
    // The sleep lasts far longer than the test needs, so it ends only through the kill below.
    blocker.argv = {"/bin/sleep", "600"};
    const auto sleeper = pf::start_process(blocker);
    ASSERT_TRUE(sleeper.has_value());
    // With --quit the copy has nothing left to do after the wait, so its exit shows that the wait
    // is over.
    const auto pid = d.start({"--after", std::to_string(*sleeper), "--quit"});
    // While the named process runs the new copy is still waiting for it.
    EXPECT_TRUE(pf::process_exists(pid));
    ::kill(static_cast<pid_t>(*sleeper), SIGKILL);
    pf::wait_for_process(*sleeper, 10000);
    EXPECT_EQ(d.wait_exit(pid), 0);
}

// ---- second launch ----------------------------------------------------------------------

TEST(SecondLaunch, QuitEndsTheRunningCopyAndRestoresTheDesktop) {
    Desktop d;
    d.write_settings({{"bar_mode", {{"0,0", "pinned"}}}, {"autostart", false}});
    Running run(d);
    run.make_desktops_ready();
    ASSERT_EQ(appbars_of(d, run.pid).at(0)["rect"], rect(0, 0, 1920, 52));

    // The unknown switch next to --quit must not keep the request from reaching the running copy.
    const auto second = d.start({"--quit", "--something-else"});
    EXPECT_EQ(d.wait_exit(second), 0);
    EXPECT_EQ(d.wait_exit(run.pid), 0);
    EXPECT_FALSE(d.icons_hidden());
    EXPECT_TRUE(appbars_of(d, run.pid).empty());
}

TEST(SecondLaunch, WithoutQuitOpensThenFocusesTheSettingsWindow) {
    Desktop d;
    Running run(d);
    // The second process only hands its request over and ends with 0; the window appears in the
    // first copy some time later, hence the wait below.
    const auto second = d.start();
    EXPECT_EQ(d.wait_exit(second), 0);
    // Created hidden: the Settings view shows it once it has rendered.
    ASSERT_TRUE(run.screen->wait_for([](const json& s) { return window_of_view(s, "settings") != nullptr; }));
    // Copied, because the state is read again later. The window is still hidden here since no page
    // client loads the Settings view in this test.
    const json settings = *window_of_view(run.screen->state(), "settings");
    EXPECT_EQ(settings["title"], "Настройки Kelvane");
    EXPECT_FALSE(settings["visible"].get<bool>());

    // Another launch brings the same window forward.
    const auto third = d.start({"--ignored"});
    EXPECT_EQ(d.wait_exit(third), 0);
    // Visible and in front are required in the same state, so one that holds only one of the two
    // does not end the wait.
    ASSERT_TRUE(run.screen->wait_for([&](const json& s) {
        const json* w = window_of_view(s, "settings");
        return w && (*w)["visible"].get<bool>() && s["desktop"]["foreground"] == (*w)["handle"];
    }));
    const auto labels = view_labels(run.screen->state());
    // The later launch must reuse the window, not add a second view with the same label.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "settings"), 1);
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

TEST(SecondLaunch, AFailedHandOverEndsWithANonZeroCode) {
    Desktop d;
    Running run(d);
    // A running copy that cannot answer. (Without --quit: the stopped copy may still read
    // the message once it runs again, and must not end because of it.)
    ::kill(static_cast<pid_t>(run.pid), SIGSTOP);
    const auto second = d.start({"--ignored"});
    // The code is only stored here and checked after SIGCONT. A fatal check at this point would
    // leave the test with the running copy still stopped.
    const auto code = d.wait_exit(second);
    ::kill(static_cast<pid_t>(run.pid), SIGCONT);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    // The running copy is not affected.
    EXPECT_TRUE(pf::process_exists(run.pid));
    // Being alive is not enough: the copy must also still answer its tray and end normally after
    // it was stopped.
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

// ---- a copy that is killed -------------------------------------------------------------

TEST(KilledCopy, ItsStripsGoWithItAndTheNextCopysBarsSitAtTheTop) {
    Desktop d;
    d.write_settings({{"bar_mode", {{"0,0", "pinned"}}}, {"autostart", false}});
    const auto monitor_work = [] { return standin::describe_screen()["monitors"][0]["work"]; };
    pf::DWORD killed = 0;
    {
        Running run(d);
        run.make_desktops_ready();
        ASSERT_EQ(appbars_of(d, run.pid).at(0)["rect"], rect(0, 0, 1920, 52));
        // The pinned strip takes 52 from the top and the taskbar 48 from the bottom: 1080 - 48 =
        // 1032.
        ASSERT_EQ(monitor_work(), rect(0, 52, 1920, 1032));
        // No ABM_REMOVE, no clean-up of any kind.
        killed = run.pid;
        ::kill(static_cast<pid_t>(killed), SIGKILL);
        // The kill is not complete when the call returns, so the work area is checked only after
        // the process is really gone.
        ASSERT_EQ(pf::wait_for_process(killed, kExitWaitMs).result, pf::WaitResult::Exited);
    }
    // The dead copy's strip no longer counts for anyone asking.
    EXPECT_EQ(monitor_work(), rect(0, 0, 1920, 1032));

    Running next(d);
    next.make_desktops_ready();
    EXPECT_TRUE(appbars_of(d, killed).empty());
    const auto bars = appbars_of(d, next.pid);
    ASSERT_FALSE(bars.empty());
    // If the dead copy's strip still counted, the new bar would be pushed below it, to 52 and
    // down, instead of starting at 0.
    EXPECT_EQ(bars.at(0)["rect"], rect(0, 0, 1920, 52));
    EXPECT_EQ(monitor_work(), rect(0, 52, 1920, 1032));
    choose_tray(*next.screen, "Выход");
    EXPECT_EQ(d.wait_exit(next.pid), 0);
}

// ---- fatal errors -----------------------------------------------------------------------

TEST(FatalError, OnTheMainThreadRestoresTheDesktopAndEndsWith101) {
    Desktop d;
    d.write_settings({{"bar_mode", {{"0,0", "pinned"}}}, {"autostart", false}});
    // Started directly, because the copy is expected to die and Running would wait for its
    // windows. The environment variable tells the test build where to fail.
    const auto pid = d.start({}, panic_program_path(), {{"KELVANE_TEST_PANIC", "main"}});
    EXPECT_EQ(d.wait_exit(pid), 101);
    // Read after the exit, so the text is complete.
    const std::string err = d.stderr_of(pid);
    EXPECT_NE(err.find("fatal error on the main thread: main-thread job failed: test failure on the main thread"),
              std::string::npos)
        << err;
    EXPECT_FALSE(d.icons_hidden());
    // No strip stays reserved after the crash.
    EXPECT_TRUE(appbars_of(d, pid).empty());
}

TEST(FatalError, InAWorkerLeavesTheProgramAndItsDesktopRunning) {
    Desktop d;
    d.write_settings({{"autostart", false}});
    Running run(d, {}, panic_program_path(), {{"KELVANE_TEST_PANIC", "worker"}});
    // The worker fails at a time of its own, so its message is waited for before anything else is
    // checked.
    ASSERT_TRUE(wait_for_files(d.root(), [&] {
        return d.stderr_of(run.pid).find("thread test_failing_worker failed: test failure in a worker") !=
               std::string::npos;
    }));
    const std::string err = d.stderr_of(run.pid);
    EXPECT_NE(err.find("[core] worker thread test_failing_worker stopped by a fatal error"), std::string::npos) << err;
    // The program still draws the desktop, so Explorer's icons stay hidden.
    EXPECT_TRUE(d.icons_hidden());
    EXPECT_TRUE(pf::process_exists(run.pid));
    // A hand-over that succeeds shows that the main thread still handles requests after the worker
    // has failed.
    const auto second = d.start({"--quit"});
    EXPECT_EQ(d.wait_exit(second), 0);
    EXPECT_EQ(d.wait_exit(run.pid), 0);
    EXPECT_FALSE(d.icons_hidden());
}

// ---- autostart --------------------------------------------------------------------------

TEST(Autostart, OnWritesTheQuotedProgramPathAndOffDeletesIt) {
    Desktop d;
    // Starts with a value for another path, so the test shows that an existing entry is replaced
    // and not merely that a missing one is added.
    d.set_autostart_value("\"C:\\Old Place\\Kelvane.exe\"");
    d.write_settings({{"autostart", true}});
    {
        Running run(d);
        // The quotes are part of the stored value; they keep a path with spaces together as one
        // program name when the command is run.
        const std::string expected = "\"" + program_path() + "\"";
        // The value is written at the end of the setup step.
        ASSERT_TRUE(wait_for_files(d.sim(), [&] {
            const auto v = d.autostart_value();
            return v && v->text == expected;
        }));
        const auto value = d.autostart_value();
        // The size counts UTF-16 units of two bytes plus the closing zero: a quoted text of 22
        // characters takes 2 * 23 = 46 bytes. The formula holds for ASCII paths, where each byte
        // of the string is one unit.
        EXPECT_EQ(value->bytes, 2 * (expected.size() + 1));
        choose_tray(*run.screen, "Выход");
        EXPECT_EQ(d.wait_exit(run.pid), 0);
    }
    // Written between the two runs, when no copy is running, so the second one reads it at
    // start-up.
    d.write_settings({{"autostart", false}});
    {
        Running run(d);
        EXPECT_TRUE(wait_for_files(d.sim(), [&] { return !d.autostart_value().has_value(); }));
        choose_tray(*run.screen, "Выход");
        EXPECT_EQ(d.wait_exit(run.pid), 0);
    }
}

// ---- tray -------------------------------------------------------------------------------

TEST(Tray, ReloadReloadsEveryWebViewTheSettingsWindowIncluded) {
    Desktop d;
    Running run(d);
    // A plain second launch opens the Settings window, which is the sixth view the reload has to
    // reach.
    EXPECT_EQ(d.wait_exit(d.start()), 0);
    ASSERT_TRUE(run.screen->wait_for([](const json& s) { return window_of_view(s, "settings") != nullptr; }));

    choose_tray(*run.screen, "Перезагрузить виджеты");
    // Kept in sorted order, since the list is compared with a sorted copy of the reloads. The
    // order of reloading is thus free, but a missing view or one listed twice does not match.
    std::vector<std::string> want{"bar-0", "bar-1", "desktop-0", "desktop-1", "popup", "settings"};
    ASSERT_TRUE(run.screen->wait_for([&](const json&) {
        auto got = run.screen->reloads();
        std::sort(got.begin(), got.end());
        return got == want;
    })) << "reloaded: "
        << json(run.screen->reloads()).dump();
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

TEST(Tray, SettingsItemOpensTheSettingsWindow) {
    Desktop d;
    Running run(d);
    choose_tray(*run.screen, "Настройки…");
    // Only the window's existence is checked: it is created hidden and no page is loaded here to
    // show it.
    ASSERT_TRUE(run.screen->wait_for([](const json& s) { return window_of_view(s, "settings") != nullptr; }));
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
}

TEST(Tray, QuitRestoresTheDesktopAndEndsWithZero) {
    Desktop d;
    // Both bars are pinned, so there are two strips to give back on exit.
    d.write_settings({{"bar_mode", {{"0,0", "pinned"}, {"1920,0", "pinned"}}}, {"autostart", false}});
    Running run(d);
    run.make_desktops_ready();
    ASSERT_EQ(appbars_of(d, run.pid).size(), 2u);
    choose_tray(*run.screen, "Выход");
    EXPECT_EQ(d.wait_exit(run.pid), 0);
    EXPECT_FALSE(d.icons_hidden());
    EXPECT_TRUE(appbars_of(d, run.pid).empty());
}

// ---- every way out -----------------------------------------------------------------------

struct ExitKind {
    // `ask` only brings the exit about; the test body does the common checks, so a new way out
    // needs just one more entry in the list below.
    const char* name;
    std::function<void(Desktop&, Running&)> ask;
};

class ExitKinds : public ::testing::TestWithParam<ExitKind> {};

TEST_P(ExitKinds, RestoreTheDesktopAndEndWithZero) {
    Desktop d;
    d.write_settings({{"bar_mode", {{"0,0", "pinned"}, {"1920,0", "pinned"}}}, {"autostart", false}});
    Running run(d);
    run.make_desktops_ready();
    // Confirms that there is something to undo. Without these two checks the ones after the exit
    // could pass on a desktop that was never changed.
    ASSERT_TRUE(d.icons_hidden());
    ASSERT_EQ(appbars_of(d, run.pid).size(), 2u);
    GetParam().ask(d, run);
    EXPECT_EQ(d.wait_exit(run.pid), 0) << d.stderr_of(run.pid);
    EXPECT_FALSE(d.icons_hidden());
    EXPECT_TRUE(appbars_of(d, run.pid).empty());
}

// Checks that the signal could be sent, not that it had an effect; that shows in the exit code the
// test waits for.
void send_signal(Running& run, int sig) { ASSERT_EQ(::kill(static_cast<pid_t>(run.pid), sig), 0); }

// The three signals would kill the process by default and leave no exit code of 0, so these cases
// pass only if the program handles them and runs its normal clean-up.
INSTANTIATE_TEST_SUITE_P(
    Exit, ExitKinds,
    ::testing::Values(ExitKind{"TrayQuit", [](Desktop&, Running& run) { choose_tray(*run.screen, "Выход"); }},
                      ExitKind{"QuitSwitch",
                               [](Desktop& d, Running&) {
                                   // The second copy must end with 0 as well; the test body then
                                   // waits for the first one.
                                   const auto second = d.start({"--quit"});
                                   EXPECT_EQ(d.wait_exit(second), 0);
                               }},
                      ExitKind{"Sigterm", [](Desktop&, Running& run) { send_signal(run, SIGTERM); }},
                      ExitKind{"Sigint", [](Desktop&, Running& run) { send_signal(run, SIGINT); }},
                      ExitKind{"Sighup", [](Desktop&, Running& run) { send_signal(run, SIGHUP); }},
                      ExitKind{"SessionEnd", [](Desktop&, Running& run) { run.screen->end_session(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::apptest
