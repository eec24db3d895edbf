// The popup's state, placement and watch on a fake clock, against the stand-in desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/bar_state.hpp"
#include "bar/popup.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;
using nlohmann::json;
using worldtest::StandinWorld;

// Records what goes to each window label and hands out the windows it was given.
class PopupShell : public testsupport::RecordingShell {
public:
    void emit_to(std::string_view label, std::string_view event, const json& payload) override {
        std::lock_guard g(m_);
        sent_.push_back({std::string(label), std::string(event), payload, payload.dump()});
    }
    void emit_to_text(std::string_view label, std::string_view event, std::string_view text) override {
        std::lock_guard g(m_);
        sent_.push_back({std::string(label), std::string(event), json::parse(text), std::string(text)});
    }
    std::optional<shell::Window> get_window(std::string_view label) override {
        std::lock_guard g(m_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return std::nullopt;
        return shell::Window(it->first, it->second, self_.lock());
    }
    void add_window(const std::string& label, pf::HWND h, const std::shared_ptr<shell::ShellCore>& self) {
        std::lock_guard g(m_);
        windows_[label] = h;
        self_ = self;
    }
    // "event" or "event:<kind>" for popup:show, in order.
    std::vector<std::string> popup_events() const {
        std::lock_guard g(m_);
        std::vector<std::string> out;
        for (const auto& s : sent_) {
            EXPECT_EQ(s.label, "popup");
            out.push_back(s.event == "popup:show" ? s.event + ":" + s.payload["kind"].get<std::string>() : s.event);
        }
        return out;
    }
    json last_show() const {
        std::lock_guard g(m_);
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
            if (it->event == "popup:show") return it->payload;
        return nullptr;
    }
    // The text of every popup:show as the page gets it.
    std::vector<std::string> show_texts() const {
        std::lock_guard g(m_);
        std::vector<std::string> out;
        for (const auto& s : sent_)
            if (s.event == "popup:show") out.push_back(s.text);
        return out;
    }
    void clear() {
        std::lock_guard g(m_);
        sent_.clear();
    }

private:
    struct Sent {
        std::string label, event;
        json payload;
        std::string text;
    };
    mutable std::mutex m_;
    std::vector<Sent> sent_;
    std::map<std::string, pf::HWND> windows_;
    std::weak_ptr<shell::ShellCore> self_;
};

class Popup : public ::testing::Test {
protected:
    explicit Popup(std::vector<worldtest::Monitor> monitors = {worldtest::Monitor{}}) : world_(monitors) {
        shell_ = std::make_shared<PopupShell>();
        app_ = shell::ShellHandle(shell_);
        popup_window_ = worldtest::plain_window(300, 200);
        shell_->add_window("popup", popup_window_, shell_);
        add_bar("bar-0", {0, 0, 1920, 1080});
    }

    // The pending hides and watchdogs hold the shell: let them run so nothing is left.
    void TearDown() override { shell_->advance(std::chrono::hours(1)); }

    void add_bar(const std::string& label, pf::RECT monitor) {
        const pf::HWND h = worldtest::plain_window(100, 40);
        pf::SetWindowPos(h, pf::HWND{}, monitor.left + 10, monitor.top + 6, monitor.width() - 20, 40,
                         pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
        AppBarEntry e;
        e.label = label;
        e.window = h;
        e.monitor = monitor;
        e.bar = {monitor.left + 10, monitor.top + 6, monitor.right - 10, monitor.top + 46};
        add_app_bar(e);
    }

    SteadyTime now() const { return SteadyTime{} + 10s + shell_->now(); }
    void open(const std::string& kind, const std::string& from = "bar-0", bool hover = false,
              std::array<double, 4> anchor = {100, 5, 40, 30}, double scale = 1.0) {
        popup_open(app_, kind, anchor, hover, from, scale, now());
    }
    std::optional<PopupRecord> state() const {
        return bar_state().popup.with([](const PopupShared& s) { return s.open; });
    }
    bool popup_visible() const { return pf::IsWindowVisible(popup_window_); }
    pf::RECT popup_rect() const {
        pf::RECT r;
        pf::GetWindowRect(popup_window_, r);
        return r;
    }

    StandinWorld world_;
    std::shared_ptr<PopupShell> shell_;
    shell::ShellHandle app_;
    pf::HWND popup_window_;
};

TEST_F(Popup, SameWidgetTwiceClosesAndHidesAfterTheExitAnimation) {
    open("calendar");
    popup_ready(app_, "calendar", {380, 300});
    EXPECT_TRUE(popup_visible());
    EXPECT_EQ(popup_rect(), (pf::RECT{8, 54, 388, 354}));  // under the bar, held 8 px inside the monitor

    open("calendar");
    EXPECT_FALSE(state());
    EXPECT_EQ(shell_->popup_events(), (std::vector<std::string>{"popup:show:calendar", "popup:closing"}));
    shell_->advance(149ms);
    EXPECT_TRUE(popup_visible());
    shell_->advance(1ms);
    EXPECT_FALSE(popup_visible());
    EXPECT_EQ(shell_->popup_events().back(), "popup:hidden");
    // The toggle's own close is not an outside close: the next click opens again at once.
    open("calendar");
    EXPECT_TRUE(state());
}

TEST_F(Popup, AnotherKindFromTheSameBarSwitchesWithoutClosing) {
    open("calendar");
    popup_ready(app_, "calendar", {380, 300});
    open("home");
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->kind, "home");
    EXPECT_FALSE(state()->placed);
    EXPECT_EQ(shell_->popup_events(), (std::vector<std::string>{"popup:show:calendar", "popup:show:home"}));
    // The earlier kind's late answer is ignored, the window stays where it was.
    popup_ready(app_, "calendar", {380, 100});
    EXPECT_FALSE(state()->placed);
    popup_ready(app_, "home", {380, 100});
    EXPECT_EQ(popup_rect().height(), 100);
    // The earlier open's watchdog is for that opening only.
    shell_->advance(2s);
    EXPECT_TRUE(state());
}

TEST_F(Popup, AnOutsideCloseSwallowsThatClicksReopenFor350ms) {
    struct Case {
        const char* name;
        bool record;
        std::chrono::milliseconds later;
        bool reopens;
    };
    for (const Case& c : std::vector<Case>{{"focus loss, the click's own open", true, 349ms, false},
                                           {"focus loss, a later click", true, 350ms, true},
                                           {"a plain close", false, 0ms, true}}) {
        SCOPED_TRACE(c.name);
        shell_->advance(1s);
        open("calendar");
        popup_ready(app_, "calendar", {380, 300});
        close_popup(app_, c.record, now());
        shell_->advance(c.later);
        open("calendar");
        EXPECT_EQ(state().has_value(), c.reopens);
        if (state()) close_popup(app_, false, now());
        shell_->advance(1s);
    }
    // Another kind from the same bar is another click.
    open("calendar");
    close_popup(app_, true, now());
    open("home");
    EXPECT_TRUE(state());
}

TEST_F(Popup, HoverPopupStaysWhileHoveredAndClosesAfterLeaving) {
    open("media", "bar-0", true, {100, 5, 100, 30}, 1.25);
    open("media", "bar-0", true, {100, 5, 100, 30}, 1.25);
    ASSERT_TRUE(state());
    EXPECT_EQ(shell_->popup_events(), (std::vector<std::string>{"popup:show:media"}));
    const json from = shell_->last_show()["from"];
    ASSERT_TRUE(from.is_array());
    // 125 x 38 px (37.5 rounds up), back in logical pixels.
    EXPECT_DOUBLE_EQ(from[0].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(from[1].get<double>(), 30.4);
    popup_ready(app_, "media", {380, 200});
    EXPECT_EQ(popup_rect().top, state()->anchor.top);     // a hover card sits at its anchor's top
    EXPECT_NE(pf::GetForegroundWindow(), popup_window_);  // and takes no focus

    // The watch: inside the grown anchor, then 3 px outside both rectangles.
    const PopupRecord p = *state();
    PopupWatchMemory memory;
    SteadyTime t = now();
    auto tick = [&](pf::POINT at) {
        t += kPopupWatchTick;
        PopupWatchInput in;
        in.now = t;
        in.pointer = at;
        in.popup = &p;
        in.from_bar = pf::RECT{10, 6, 1910, 46};
        return popup_watch_step(in, memory);
    };
    EXPECT_EQ(tick({p.anchor.right + 1, p.anchor.top}), PopupWatchAction::None);
    const pf::POINT outside{std::max(p.anchor.right, p.placed->right) + 3, p.placed->bottom + 3};
    std::vector<PopupWatchAction> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(tick(outside));
    EXPECT_EQ(seen,
              (std::vector<PopupWatchAction>{PopupWatchAction::None, PopupWatchAction::None, PopupWatchAction::None,
                                             PopupWatchAction::None, PopupWatchAction::Close}));
    close_popup(app_, false, now());
    shell_->advance(279ms);
    EXPECT_TRUE(popup_visible());
    shell_->advance(1ms);
    EXPECT_FALSE(popup_visible());
}

// The page reads `kind` before `from`: the members go out in that order, for every way a
// popup shows.
TEST_F(Popup, ShowWritesKindBeforeFrom) {
    open("calendar");
    open("volume", "popup");
    close_popup(app_, false, now());
    shell_->advance(1s);
    open("media", "bar-0", true, {100, 5, 100, 30}, 1.25);
    EXPECT_EQ(shell_->show_texts(),
              (std::vector<std::string>{R"({"kind":"calendar","from":null})", R"({"kind":"volume","from":null})",
                                        R"({"kind":"media","from":[100.0,30.4]})"}));
}

TEST_F(Popup, PageThatNeverAnswersIsDroppedAfterTheWatchdog) {
    open("calendar");
    shell_->advance(1499ms);
    EXPECT_TRUE(state());
    shell_->advance(1ms);
    EXPECT_FALSE(state());
    EXPECT_EQ(shell_->popup_events(), (std::vector<std::string>{"popup:show:calendar", "popup:hidden"}));
    // A late answer does nothing.
    popup_ready(app_, "calendar", {380, 300});
    EXPECT_FALSE(popup_visible());

    // One placed in time stays.
    open("home");
    popup_ready(app_, "home", {380, 300});
    shell_->advance(2s);
    EXPECT_TRUE(state());
    EXPECT_TRUE(popup_visible());
}

// A switch in place starts the wait for the new panel's answer afresh: one late in the first
// showing's window is not dropped by that showing's watchdog.
TEST_F(Popup, EachSwitchInPlaceRestartsTheReadyWatchdog) {
    open("home");
    popup_ready(app_, "home", {380, 300});
    shell_->advance(1499ms);
    open("volume", "popup");
    shell_->advance(1ms);  // the opening's watchdog fires here
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->kind, "volume");
    shell_->advance(1000ms);
    open("media", "popup");  // a second switch before the first answered
    shell_->advance(1499ms);
    EXPECT_TRUE(state());
    EXPECT_TRUE(popup_visible());
    shell_->advance(1ms);  // the last switch's own watchdog: no answer came
    EXPECT_FALSE(state());
    EXPECT_FALSE(popup_visible());
    EXPECT_EQ(shell_->popup_events(),
              (std::vector<std::string>{"popup:show:home", "popup:show:volume", "popup:show:media", "popup:hidden"}));

    // A switch that is answered in time stays.
    open("home");
    popup_ready(app_, "home", {380, 300});
    shell_->advance(1499ms);
    open("volume", "popup");
    popup_ready(app_, "volume", {380, 200});
    shell_->advance(5s);
    EXPECT_TRUE(state());
    EXPECT_TRUE(popup_visible());
}

TEST_F(Popup, OnlyBarsOpenAndThePopupSwitchesInPlace) {
    open("calendar", "desktop-0");
    open("calendar", "float-0");
    EXPECT_FALSE(state());
    open("calendar", "popup");  // nothing open: nothing to switch
    EXPECT_FALSE(state());
    EXPECT_TRUE(shell_->popup_events().empty());

    open("home");
    popup_ready(app_, "home", {380, 300});
    open("volume", "popup");
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->kind, "volume");
    EXPECT_EQ(state()->from, "bar-0");
    EXPECT_FALSE(state()->placed);
    EXPECT_EQ(shell_->last_show(), (json{{"kind", "volume"}, {"from", nullptr}}));
    EXPECT_EQ(shell_->popup_events().size(), 2u);

    // After a close a late ready leaves the window hidden.
    close_popup(app_, false, now());
    shell_->advance(150ms);
    popup_ready(app_, "volume", {380, 300});
    EXPECT_FALSE(popup_visible());
}

TEST(PopupPlacement, ScaledClampedAndSaturated) {
    const pf::RECT monitor{0, 0, 1920, 1080};
    const pf::RECT bar{10, 6, 1910, 46};
    PopupRecord p;
    p.anchor = {10, 6, 30, 46};  // centred at x = 20
    const pf::RECT r = popup_placement(p, bar, monitor, {300, 200}, 1.5);
    EXPECT_EQ(r, (pf::RECT{12, 46 + 12, 12 + 450, 58 + 300}));
    p.anchor = {1900, 10, 1910, 40};  // clamped at the right edge
    EXPECT_EQ(popup_placement(p, bar, monitor, {380, 200}, 1.0).right, 1920 - 8);

    // An anchor beyond any screen from a bar far right: every sum saturates.
    const pf::RECT far_bar{1920, 0, 3840, 40};
    const pf::RECT a = popup_anchor_rect(far_bar, {1e12, 0, 1e12, 30}, 1.0);
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(a, (pf::RECT{max, 0, max, 30}));
    p.anchor = a;
    p.hover = true;
    const pf::RECT huge = popup_placement(p, far_bar, {1920, 0, 3840, 1080}, {1e12, 1e12}, 2.0);
    EXPECT_EQ(huge.right, max);
    EXPECT_EQ(huge.bottom, max);
    EXPECT_EQ(popup_anchor_rect(bar, {std::nan(""), 0, 10, 10}, 1.0).left, bar.left);
}

class PopupMixedScales : public Popup {
protected:
    PopupMixedScales()
        : Popup({worldtest::Monitor{0, 0, 1920, 1080, 1.0}, worldtest::Monitor{1920, 0, 2880, 1620, 1.5}}) {
        add_bar("bar-1", {1920, 0, 4800, 1620});
    }
};

TEST_F(PopupMixedScales, CardIsSizedForTheMonitorItLandsOn) {
    open("calendar", "bar-0");
    popup_ready(app_, "calendar", {380, 200});
    EXPECT_EQ(popup_rect().width(), 380);
    EXPECT_EQ(popup_rect().height(), 200);
    open("calendar", "bar-1", false, {100, 5, 40, 30}, 1.5);
    popup_ready(app_, "calendar", {380, 200});
    EXPECT_EQ(popup_rect().width(), 570);
    EXPECT_EQ(popup_rect().height(), 300);
    EXPECT_GE(popup_rect().left, 1920);
}

TEST(PopupWatch, NewPressesOutsideThePopupAndItsBarClose) {
    PopupRecord p;
    p.kind = "calendar";
    p.from = "bar-0";
    p.anchor = {100, 6, 140, 46};
    p.placed = pf::RECT{10, 54, 390, 354};
    const pf::RECT bar{10, 6, 1910, 46};
    struct Case {
        const char* name;
        bool was_down;
        bool down;
        pf::POINT at;
        PopupWatchAction want;
    };
    for (const Case& c : std::vector<Case>{
             {"press on a foreign window", false, true, {800, 600}, PopupWatchAction::CloseRecorded},
             {"press inside the card", false, true, {389, 353}, PopupWatchAction::None},
             {"press just right of the card", false, true, {390, 353}, PopupWatchAction::CloseRecorded},
             {"press on its bar", false, true, {1500, 20}, PopupWatchAction::None},
             {"a button still held", true, true, {800, 600}, PopupWatchAction::None},
             {"no button", false, false, {800, 600}, PopupWatchAction::None},
         }) {
        SCOPED_TRACE(c.name);
        PopupWatchMemory memory;
        memory.was_down = c.was_down;
        PopupWatchInput in;
        in.pointer = c.at;
        in.button_down = c.down;
        in.popup = &p;
        in.from_bar = bar;
        EXPECT_EQ(popup_watch_step(in, memory), c.want);
        EXPECT_EQ(memory.was_down, c.down);
    }
    // With no popup open the buttons count as released: the press that opens one is new.
    PopupWatchMemory memory;
    memory.was_down = true;
    PopupWatchInput none;
    none.button_down = true;
    EXPECT_EQ(popup_watch_step(none, memory), PopupWatchAction::None);
    EXPECT_FALSE(memory.was_down);
}

TEST_F(Popup, WatchTickReadsTheDesktopsButtons) {
    open("calendar");
    popup_ready(app_, "calendar", {380, 300});
    PopupWatchMemory memory;
    worldtest::standin::move_pointer({800, 600});
    EXPECT_TRUE(popup_watch_tick(app_, memory, now()));
    EXPECT_TRUE(state());
    worldtest::standin::set_mouse_buttons(false, true);
    popup_watch_tick(app_, memory, now());
    worldtest::standin::set_mouse_buttons(false, false);
    EXPECT_FALSE(state());
    // Recorded: the click's own open is swallowed.
    open("calendar");
    EXPECT_FALSE(state());
    EXPECT_FALSE(popup_watch_tick(app_, memory, now()));
}

TEST_F(Popup, TheAutoHideReaderSeesTheOpener) {
    std::string opener = "stale";
    popup_opened_by(opener);
    EXPECT_EQ(opener, "");
    open("calendar");
    popup_opened_by(opener);
    EXPECT_EQ(opener, "bar-0");
}

}  // namespace
}  // namespace kelvane::bar
