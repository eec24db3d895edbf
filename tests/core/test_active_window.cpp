#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/active_window.hpp"

#ifndef _WIN32

#include "bar/app_bars.hpp"
#include "desk/desk_state.hpp"
#include "desk/desk_windows.hpp"
#include "platform/messages.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"

namespace kelvane::core {
namespace {

namespace pf = platform;
namespace standin = platform::standin;
using nlohmann::json;

class Recorder final : public shell::ShellCore {
public:
    void emit_all(std::string_view event, const json& payload) override {
        std::lock_guard g(m_);
        events_.push_back({std::string(event), payload});
    }
    void emit_to(std::string_view, std::string_view, const json&) override {}
    std::vector<std::pair<std::string, json>> take() {
        std::lock_guard g(m_);
        return std::exchange(events_, {});
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, json>> events_;
};

struct Deferred {
    std::chrono::milliseconds delay;
    std::function<void()> work;
};

constexpr pf::RECT kLeft{0, 0, 1920, 1080};
constexpr pf::RECT kRight{1920, 0, 4480, 1440};

class ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::reset();
        standin::MonitorConfig a;
        a.rect = kLeft;
        a.primary = true;
        standin::MonitorConfig b;
        b.rect = kRight;
        standin::set_monitors({a, b}, false);
        state::detail::hub_reset_for_tests();
        bar::detail::bar_reset_for_tests();
        desk::detail::reset_for_tests();
        detail::active_window_reset_for_tests();
        detail::set_deferred_runner_for_tests([this](std::chrono::milliseconds d, std::function<void()> w) {
            deferred_.push_back({d, std::move(w)});
        });
        bar::AppBarEntry left;
        left.label = "bar-0";
        left.monitor = kLeft;
        bar::add_app_bar(left);
        bar::AppBarEntry right;
        right.label = "bar-1";
        right.monitor = kRight;
        bar::add_app_bar(right);
        recorder_ = std::make_shared<Recorder>();
        app_ = shell::ShellHandle(recorder_);
    }
    void TearDown() override {
        detail::set_deferred_runner_for_tests({});
        detail::active_window_reset_for_tests();
        bar::detail::bar_reset_for_tests();
        desk::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
        for (auto h : own_) pf::DestroyWindow(h);
        pump();
        standin::reset();
    }

    static void pump() {
        while (pf::dispatch_one_message()) {}
    }
    void install() {
        install_foreground_hooks(app_);
        pump();
    }
    static json on(const char* label) { return state::hub_get(std::string("active-window:") + label); }
    static json shown(const std::string& title, const std::string& exe, const std::string& name) {
        return json{{"title", title}, {"exe", exe}, {"name", name}};
    }

    pf::HWND foreign(const std::string& title, const std::string& exe, pf::DWORD pid, pf::RECT rect,
                     bool protected_process = false) {
        return standin::add_foreign_window({.class_name = "AppWindow",
                                            .title = title,
                                            .rect = rect,
                                            .pid = pid,
                                            .exe = exe,
                                            .protected_process = protected_process});
    }
    void focus(pf::HWND h) {
        ASSERT_TRUE(standin::set_foreground(h));
        pump();
    }
    pf::HWND own_window(pf::RECT r) {
        auto h = pf::CreateWindowExW(0, "KelvaneTestWindow", "Kelvane bar", pf::WS_POPUP | pf::WS_VISIBLE, r.left,
                                     r.top, r.width(), r.height(), {},
                                     [](auto h, auto m, auto w, auto l) { return pf::DefWindowProcW(h, m, w, l); });
        own_.push_back(h);
        return h;
    }
    // Index in the z-order, front first.
    static int z_index(pf::HWND h) {
        int i = 0, found = -1;
        pf::EnumWindows([&](pf::HWND w) {
            if (w == h) found = i;
            ++i;
            return found < 0;
        });
        return found;
    }

    std::shared_ptr<Recorder> recorder_;
    shell::ShellHandle app_;
    std::vector<Deferred> deferred_;
    std::vector<pf::HWND> own_;
};

TEST_F(ActiveWindowTest, StartShowsTheForegroundWindowOnTheBarOfItsMonitor) {
    // A program whose file name is in capitals keeps them, without the extension.
    standin::add_maximised_window(1, "Report.txt - EDITOR", "C:\\Apps\\EDITOR.EXE", 5100);
    install();
    EXPECT_EQ(on("bar-1"), shown("Report.txt - EDITOR", "C:\\Apps\\EDITOR.EXE", "EDITOR"));
    EXPECT_EQ(on("bar-0"), json(nullptr));
}

TEST_F(ActiveWindowTest, FocusMovesBetweenMonitorsAndTitlesFollow) {
    const auto left = foreign("Inbox", "C:\\Mail\\mail.exe", 5200, {100, 100, 900, 700});
    const auto right = foreign("Tab one - Browser", "C:\\Web\\browser.exe", 5300, {2000, 100, 3000, 900});
    install();
    recorder_->take();

    focus(right);
    EXPECT_EQ(on("bar-1"), shown("Tab one - Browser", "C:\\Web\\browser.exe", "browser"));
    EXPECT_EQ(on("bar-0"), json(nullptr));

    focus(left);
    EXPECT_EQ(on("bar-0"), shown("Inbox", "C:\\Mail\\mail.exe", "mail"));
    EXPECT_EQ(on("bar-1"), json(nullptr));

    // A title change of the foreground window updates its bar within the same event ...
    recorder_->take();
    standin::WindowPatch retitle;
    retitle.title = "Inbox (3)";
    standin::modify_window(left, retitle);
    pump();
    EXPECT_EQ(on("bar-0"), shown("Inbox (3)", "C:\\Mail\\mail.exe", "mail"));
    EXPECT_EQ(recorder_->take().size(), 1u);

    // ... a title change of another window changes nothing.
    retitle.title = "Tab two - Browser";
    standin::modify_window(right, retitle);
    pump();
    EXPECT_TRUE(recorder_->take().empty());
    EXPECT_EQ(on("bar-1"), json(nullptr));
}

TEST_F(ActiveWindowTest, OwnWindowsAndUnreadableProcessesLeaveTheBarsAlone) {
    const auto app = foreign("Notes", "C:\\Notes\\notes.exe", 5400, {100, 100, 900, 700});
    const auto guarded = foreign("Protected", "C:\\Secure\\av.exe", 5500, {200, 200, 900, 700}, true);
    install();
    focus(app);
    const json before = on("bar-0");
    ASSERT_EQ(before, shown("Notes", "C:\\Notes\\notes.exe", "notes"));
    recorder_->take();

    focus(own_window({0, 0, 1920, 46}));  // the bar, the popup, the settings window ...
    focus(guarded);
    EXPECT_TRUE(recorder_->take().empty());
    EXPECT_EQ(on("bar-0"), before);
    EXPECT_EQ(on("bar-1"), json(nullptr));
}

TEST_F(ActiveWindowTest, ExplorerAndTheDesktopClearEveryBar) {
    const auto app = foreign("Notes", "C:\\Notes\\notes.exe", 5400, {100, 100, 900, 700});
    const auto files = foreign("Documents", "C:\\Windows\\EXPLORER.EXE", 5600, {100, 100, 900, 700});
    install();
    focus(app);
    ASSERT_NE(on("bar-0"), json(nullptr));

    focus(files);
    EXPECT_EQ(on("bar-0"), json(nullptr));
    EXPECT_EQ(on("bar-1"), json(nullptr));

    focus(app);
    ASSERT_NE(on("bar-0"), json(nullptr));
    focus(desk::find_desktop_host());  // "Program Manager"
    EXPECT_EQ(on("bar-0"), json(nullptr));
}

TEST_F(ActiveWindowTest, SameTitleAndProgramOnOneMonitorPublishNothing) {
    const auto one = foreign("Untitled - Pad", "C:\\Pad\\pad.exe", 5700, {100, 100, 900, 700});
    const auto two = foreign("Untitled - Pad", "C:\\Pad\\pad.exe", 5701, {300, 300, 900, 700});
    install();
    focus(one);
    recorder_->take();
    focus(two);
    EXPECT_TRUE(recorder_->take().empty());
}

TEST_F(ActiveWindowTest, LongTitlesAreCutToTheBuffer) {
    const std::string title(600, 'x');
    const auto app = foreign(title, "C:\\Pad\\pad.exe", 5800, {100, 100, 900, 700});
    install();
    focus(app);
    EXPECT_EQ(on("bar-0")["title"], std::string(511, 'x'));
}

TEST_F(ActiveWindowTest, ForegroundChangesRestackTheDesktopWindowsNowAndLater) {
    const auto desktop = own_window({0, 0, 1920, 1032});
    desk::desk_window_list_append(desktop);
    const auto app = foreign("Notes", "C:\\Notes\\notes.exe", 5400, {100, 100, 900, 700});
    install();
    deferred_.clear();

    auto to_bottom = [&] {
        pf::SetWindowPos(desktop, pf::HWND_BOTTOM, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
        ASSERT_GT(z_index(desktop), z_index(app));
    };
    to_bottom();
    focus(app);
    // At once (the desktop window asks for the top; its own procedure would keep it just
    // above the host) ...
    EXPECT_LT(z_index(desktop), z_index(app));
    // ... and once more 250 ms later, from a thread of its own.
    ASSERT_EQ(deferred_.size(), 1u);
    EXPECT_EQ(deferred_[0].delay, std::chrono::milliseconds(250));
    to_bottom();
    deferred_[0].work();
    pump();
    EXPECT_LT(z_index(desktop), z_index(app));

    // The desktop host itself: no restack now, the z-order guard runs on its own thread.
    deferred_.clear();
    to_bottom();
    focus(desk::find_desktop_host());
    EXPECT_GT(z_index(desktop), z_index(app));
    ASSERT_EQ(deferred_.size(), 1u);
    EXPECT_EQ(deferred_[0].delay, std::chrono::milliseconds(0));
}

TEST_F(ActiveWindowTest, NothingIsPublishedBeforeTheHooksAreInstalled) {
    const auto app = foreign("Notes", "C:\\Notes\\notes.exe", 5400, {100, 100, 900, 700});
    publish_active_window(app);
    EXPECT_TRUE(recorder_->take().empty());
    EXPECT_EQ(state::hub_snapshot(), json::object());
}

}  // namespace
}  // namespace kelvane::core

#endif
