// Windows of the stand-in: z-order, styles, subclass chains and texts.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/messages.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

// ---- z-order ----

struct Step {
    char target;
    std::string after;  // "TOP", "BOTTOM", "TOPMOST", "NOTOPMOST" or a window letter
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
};
struct ZCase {
    const char* name;
    std::vector<Step> steps;
    std::string order;  // our windows front to back, '*' after a topmost one
};
void PrintTo(const ZCase& c, std::ostream* os) { *os << c.name; }

class ZOrder : public Sim, public ::testing::WithParamInterface<ZCase> {
protected:
    std::map<char, Recorder> wins;
    std::string order() {
        std::string out;
        EnumWindows([&](HWND h) {
            for (auto& [name, r] : wins) {
                if (r.hwnd != h) continue;
                out += name;
                if (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) out += '*';
            }
            return true;
        });
        return out;
    }
    HWND resolve(const std::string& s) {
        if (s == "TOP") return HWND_TOP;
        if (s == "BOTTOM") return HWND_BOTTOM;
        if (s == "TOPMOST") return HWND_TOPMOST;
        if (s == "NOTOPMOST") return HWND_NOTOPMOST;
        return wins.at(s[0]).hwnd;
    }
};

TEST_P(ZOrder, FollowsTheInsertAfterRules) {
    for (char c : std::string("ABC")) wins[c].create();
    ASSERT_EQ(order(), "CBA") << "a new window goes on top";
    for (const Step& s : GetParam().steps)
        ASSERT_TRUE(SetWindowPos(wins.at(s.target).hwnd, resolve(s.after), 0, 0, 0, 0, s.flags));
    EXPECT_EQ(order(), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZOrder,
    ::testing::Values(
        ZCase{"top_of_its_band", {{'A', "TOP"}}, "ACB"}, ZCase{"bottom", {{'C', "BOTTOM"}}, "BAC"},
        ZCase{"topmost_joins_the_band", {{'A', "TOPMOST"}}, "A*CB"},
        ZCase{"insert_after_a_topmost_window_is_topmost", {{'A', "TOPMOST"}, {'B', "A"}}, "A*B*C"},
        ZCase{"notopmost_leaves_the_band_to_the_top_of_the_rest", {{'A', "TOPMOST"}, {'A', "NOTOPMOST"}}, "ACB"},
        ZCase{"notopmost_on_a_normal_window_does_not_move_it", {{'B', "NOTOPMOST"}}, "CBA"},
        ZCase{"insert_after_a_normal_window", {{'C', "A"}}, "BAC"},
        ZCase{"bottom_takes_topmost_away", {{'A', "TOPMOST"}, {'A', "BOTTOM"}}, "CBA"},
        ZCase{"behind_a_normal_window_a_topmost_one_becomes_normal", {{'C', "TOPMOST"}, {'C', "B"}}, "BCA"},
        ZCase{"nozorder_ignores_insert_after",
              {{'A', "TOP", SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER}},
              "CBA"}),
    [](const auto& info) { return std::string(info.param.name); });

class Windows : public Sim {};

TEST_F(Windows, BottomGoesBelowTheDesktopAndTopmostAboveTheTaskbar) {
    Recorder a;
    a.create();
    const HWND progman = FindWindowW("Progman");
    const HWND taskbar = FindWindowW("Shell_TrayWnd");
    ASSERT_TRUE(progman && taskbar);
    SetWindowPos(a.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetWindow(progman, GW_HWNDNEXT), a.hwnd);
    EXPECT_EQ(GetWindow(a.hwnd, GW_HWNDPREV), progman);
    EXPECT_EQ(GetWindow(a.hwnd, GW_HWNDLAST), a.hwnd);
    SetWindowPos(a.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetWindow(a.hwnd, GW_HWNDNEXT), taskbar);
    EXPECT_EQ(GetWindow(a.hwnd, GW_HWNDFIRST), a.hwnd);
}

TEST_F(Windows, TopmostBitFollowsTheBandAndCannotBeWritten) {
    Recorder a;
    a.create();
    SetWindowLongPtrW(a.hwnd, GWL_EXSTYLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE), static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    SetWindowPos(a.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const LONG_PTR prev = SetWindowLongPtrW(a.hwnd, GWL_EXSTYLE, WS_EX_NOACTIVATE);
    EXPECT_EQ(prev, static_cast<LONG_PTR>(WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
    EXPECT_EQ(GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE), static_cast<LONG_PTR>(WS_EX_TOPMOST | WS_EX_NOACTIVATE));
}

TEST_F(Windows, ActivationUnlessAskedNotTo) {
    Recorder a, b, quiet;
    a.create();
    b.create();
    quiet.create({0, 0, 10, 10}, WS_EX_NOACTIVATE);
    EXPECT_EQ(GetForegroundWindow(), b.hwnd) << "a shown window is activated";
    SetWindowPos(a.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetForegroundWindow(), b.hwnd);
    SetWindowPos(a.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetForegroundWindow(), a.hwnd);
    SetWindowPos(quiet.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetForegroundWindow(), a.hwnd) << "WS_EX_NOACTIVATE windows are not activated";
    ShowWindow(a.hwnd, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(a.hwnd));
    EXPECT_EQ(GetForegroundWindow(), b.hwnd) << "the next window takes over";
    ShowWindow(a.hwnd, SW_SHOWNOACTIVATE);
    EXPECT_FALSE(IsIconic(a.hwnd));
    EXPECT_EQ(GetForegroundWindow(), b.hwnd);
    pump();
    // Made, left for b, activated, minimised.
    std::vector<WPARAM> states;
    for (const auto& m : a.of(WM_ACTIVATE)) states.push_back(m.wp);
    EXPECT_EQ(states, (std::vector<WPARAM>{WA_ACTIVE, WA_INACTIVE, WA_ACTIVE, WA_INACTIVE}));
}

TEST_F(Windows, PositionChangesAreAnnouncedAndCanBeRewritten) {
    Recorder a;
    a.create({0, 0, 100, 100});
    a.msgs.clear();
    SetWindowPos(a.hwnd, HWND_TOP, 10, 20, 300, 40, SWP_NOACTIVATE | SWP_NOZORDER);
    RECT r;
    ASSERT_TRUE(GetWindowRect(a.hwnd, r));
    EXPECT_EQ(r, (RECT{10, 20, 310, 60}));
    ASSERT_EQ(a.msgs.size(), 2u);
    EXPECT_EQ(a.msgs[0].msg, WM_WINDOWPOSCHANGING);
    EXPECT_EQ(a.msgs[1].msg, WM_WINDOWPOSCHANGED);
    SetWindowPos(a.hwnd, HWND{}, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(GetWindowRect(a.hwnd, r));
    EXPECT_EQ(r, (RECT{5, 5, 305, 45}));
}

TEST_F(Windows, LayeredAttributesNeedTheLayeredStyle) {
    Recorder a;
    a.create();
    EXPECT_FALSE(SetLayeredWindowAttributes(a.hwnd, 0, 255, LWA_ALPHA));
    SetWindowLongPtrW(a.hwnd, GWL_EXSTYLE, WS_EX_LAYERED);
    EXPECT_TRUE(SetLayeredWindowAttributes(a.hwnd, 0, 200, LWA_ALPHA));
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(a.hwnd, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 200);
    EXPECT_EQ(flags, LWA_ALPHA);
    // Dropping the style forgets the attributes.
    SetWindowLongPtrW(a.hwnd, GWL_EXSTYLE, 0);
    SetWindowLongPtrW(a.hwnd, GWL_EXSTYLE, WS_EX_LAYERED);
    EXPECT_FALSE(GetLayeredWindowAttributes(a.hwnd, nullptr, &alpha, &flags));
}

TEST_F(Windows, TextsAreCutLikeAWin32Buffer) {
    Recorder a;
    a.create();
    ASSERT_TRUE(SetWindowTextW(a.hwnd, "Окно 😀 title"));
    EXPECT_EQ(GetWindowTextW(a.hwnd), "Окно 😀 title");
    EXPECT_EQ(GetWindowTextLengthW(a.hwnd), 13);
    EXPECT_EQ(GetWindowTextW(a.hwnd, 7), "Окно \xEF\xBF\xBD");
    EXPECT_EQ(GetClassNameW(a.hwnd), "TestWindow");
    EXPECT_EQ(GetWindowTextW(HWND{12345}), "");
}

TEST_F(Windows, ExplorerWindowsAreThereFromTheStart) {
    HWND progman = FindWindowW("Progman", "Program Manager");
    ASSERT_TRUE(progman);
    HWND defview = FindWindowExW(progman, HWND{}, "SHELLDLL_DefView");
    ASSERT_TRUE(defview);
    EXPECT_TRUE(FindWindowExW(defview, HWND{}, "SysListView32", "FolderView"));
    DWORD pid = 0;
    GetWindowThreadProcessId(progman, &pid);
    EXPECT_EQ(QueryFullProcessImageNameW(pid), "C:\\Windows\\explorer.exe");
    EXPECT_EQ(GetForegroundWindow(), progman);
    EXPECT_EQ(GetWindow(progman, GW_HWNDLAST), progman) << "the desktop is at the bottom";
}

TEST_F(Windows, DestroyingTheForegroundWindowHandsItOn) {
    Recorder a, b;
    a.create();
    b.create();
    EXPECT_TRUE(DestroyWindow(b.hwnd));
    EXPECT_FALSE(IsWindow(b.hwnd));
    EXPECT_EQ(b.count(WM_DESTROY), 1);
    EXPECT_EQ(GetForegroundWindow(), a.hwnd);
    // Another thread may not destroy it.
    bool destroyed = true;
    std::thread([&] { destroyed = DestroyWindow(a.hwnd); }).join();
    EXPECT_FALSE(destroyed);
}

// ---- subclass chains ----

std::vector<std::string> g_log;

LRESULT sub_one(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR ref) {
    g_log.push_back("one:" + std::to_string(id) + ":" + std::to_string(ref));
    return DefSubclassProc(h, m, w, l);
}
LRESULT sub_two(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    g_log.push_back("two");
    return DefSubclassProc(h, m, w, l) + 100;
}
LRESULT sub_stop(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR) {
    g_log.push_back("stop");
    return 7;
}
LRESULT sub_remover(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    g_log.push_back("remover");
    RemoveWindowSubclass(h, sub_one, 1);
    return DefSubclassProc(h, m, w, l);
}

class Subclass : public Sim {
protected:
    void SetUp() override {
        Sim::SetUp();
        g_log.clear();
        hwnd =
            CreateWindowExW(0, "Sub", "", WS_POPUP, 0, 0, 10, 10, HWND{}, [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                if (m != WM_USER) return 0;
                g_log.push_back("proc");
                return 1;
            });
        ASSERT_TRUE(hwnd);
    }
    HWND hwnd;
};

TEST_F(Subclass, LastInstalledRunsFirstAndPassesDown) {
    ASSERT_TRUE(SetWindowSubclass(hwnd, sub_one, 1, 11));
    ASSERT_TRUE(SetWindowSubclass(hwnd, sub_two, 2, 0));
    EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 101);
    EXPECT_EQ(g_log, (std::vector<std::string>{"two", "one:1:11", "proc"}));
}

TEST_F(Subclass, IdsTellInstallationsOfOneProcedureApart) {
    SetWindowSubclass(hwnd, sub_one, 1, 11);
    SetWindowSubclass(hwnd, sub_one, 2, 22);
    SetWindowSubclass(hwnd, sub_one, 1, 33);  // same id: new reference data, no second entry
    SendMessageW(hwnd, WM_USER, 0, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"one:2:22", "one:1:33", "proc"}));
    DWORD_PTR ref = 0;
    EXPECT_TRUE(GetWindowSubclass(hwnd, sub_one, 1, &ref));
    EXPECT_EQ(ref, 33u);

    g_log.clear();
    EXPECT_TRUE(RemoveWindowSubclass(hwnd, sub_one, 1));
    EXPECT_FALSE(RemoveWindowSubclass(hwnd, sub_one, 1));
    SendMessageW(hwnd, WM_USER, 0, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"one:2:22", "proc"}));
}

TEST_F(Subclass, ASubclassMayEndTheChainOrRemoveAnother) {
    SetWindowSubclass(hwnd, sub_one, 1, 0);
    SetWindowSubclass(hwnd, sub_stop, 2, 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 7);
    EXPECT_EQ(g_log, (std::vector<std::string>{"stop"}));
    RemoveWindowSubclass(hwnd, sub_stop, 2);

    g_log.clear();
    SetWindowSubclass(hwnd, sub_remover, 3, 0);
    SendMessageW(hwnd, WM_USER, 0, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"remover", "proc"}));
}

TEST_F(Subclass, OnlyTheOwningThreadMaySubclass) {
    bool ok = true;
    std::thread([&] { ok = SetWindowSubclass(hwnd, sub_one, 1, 0); }).join();
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace kelvane::platform::testing
