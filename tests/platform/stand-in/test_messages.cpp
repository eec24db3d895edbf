// Message delivery on the stand-in: posted and sent messages reach a window only on its
// own thread's loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

// Checks that posted and sent messages run a window's procedure only on the thread that owns the
// window, and that whatever another thread does ends that thread's wait. The fixture creates the
// window on the test's thread, and its procedure records each message from WM_USER upwards in
// seen. Helper threads post, send or wake, while the test alternates wait_for_messages and pump. A
// sender blocks until that loop answers, so the test must keep pumping until the sender is done
// and join it only afterwards.
class Messages : public Sim {
protected:
    void SetUp() override {
        Sim::SetUp();
        loop_thread = std::this_thread::get_id();
        // System messages below WM_USER, such as those sent during creation, are answered with 0
        // and left out of seen. Others return twice their WPARAM, so a sender can tell that its
        // answer came from here: 21 gives 42.
        hwnd = CreateWindowExW(0, "Loop", "", WS_POPUP, 0, 0, 10, 10, HWND{},
                               [this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
                                   if (m < WM_USER) return 0;
                                   seen.push_back(m);
                                   // Once false it stays false, so one check at the end covers all
                                   // recorded messages.
                                   on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
                                   return static_cast<LRESULT>(w * 2);
                               });
    }
    std::thread::id loop_thread;
    HWND hwnd;
    std::vector<UINT> seen;
    bool on_loop_thread = true;
};

TEST_F(Messages, PostedFromAnyThreadArriveInOrderOnTheLoop) {
    // The join puts messages 1 and 2 in the queue before 3 is posted, which makes the expected
    // order certain.
    std::thread([&] {
        PostMessageW(hwnd, WM_USER + 1, 0, 0);
        PostMessageW(hwnd, WM_USER + 2, 0, 0);
    }).join();
    PostMessageW(hwnd, WM_USER + 3, 0, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(pump(), 3);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
    EXPECT_TRUE(on_loop_thread);
    EXPECT_FALSE(PostMessageW(HWND{999}, WM_USER, 0, 0));
}

TEST_F(Messages, SentFromAnotherThreadWaitsForTheLoop) {
    // -1 marks "no answer yet"; the real answer is 42, so the two cannot be confused.
    std::atomic<LRESULT> result{-1};
    const DWORD me = GetCurrentThreadId();
    std::thread sender([&] {
        result = SendMessageW(hwnd, WM_USER + 5, 21, 0);
        // The result is stored after the loop has answered, when the test may already be in its
        // next endless wait. Without this wake nothing would end that wait.
        wake_message_loop(me);
    });
    while (result == -1) {
        wait_for_messages(-1);
        pump();
    }
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(on_loop_thread);
    // On the owning thread the call is direct.
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 6, 4, 0), 8);
}

// Turns any request that changes the z-order into a move to the bottom, and leaves requests with
// SWP_NOZORDER as they are. The structure is edited in place before it is passed on, so the window
// manager uses the changed value.
LRESULT to_bottom(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    if (m == WM_WINDOWPOSCHANGING) {
        auto* wp = reinterpret_cast<WINDOWPOS*>(l);
        if (!(wp->flags & SWP_NOZORDER)) wp->hwndInsertAfter = HWND_BOTTOM;
    }
    return DefSubclassProc(h, m, w, l);
}

TEST_F(Messages, ZOrderRequestOfAnotherThreadPassesTheOwnersSubclass) {
    ASSERT_TRUE(SetWindowSubclass(hwnd, to_bottom, 0xDE5C, 0));
    std::atomic<bool> done{false};
    const DWORD me = GetCurrentThreadId();
    // SetWindowPos on another thread's window needs the owner to handle WM_WINDOWPOSCHANGING, so
    // the test pumps until done is set. The mover asks for the top, yet the window must end up
    // last.
    std::thread mover([&] {
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        done = true;
        wake_message_loop(me);
    });
    while (!done) {
        wait_for_messages(-1);
        pump();
    }
    mover.join();
    EXPECT_EQ(GetWindow(hwnd, GW_HWNDLAST), hwnd);
}

// Whatever arrives from another thread ends the wait, timed or not, and a wait with
// nothing to wait for and no time left returns at once. (A lost wake-up hangs here.)
TEST_F(Messages, AnythingFromAnotherThreadEndsATimedOrEndlessWait) {
    const DWORD me = GetCurrentThreadId();
    wait_for_messages(0);
    EXPECT_FALSE(dispatch_one_message());
    struct Case {
        const char* name;
        int timeout_ms;
        int how;  // 0 wake, 1 post, 2 send
    };
    // The timed rows allow 600000 ms, ten minutes, so a lost wake-up shows as a hang and cannot
    // pass as a short timeout.
    const Case cases[] = {
        {"wake, endless", -1, 0},   {"wake, timed", 600000, 0}, {"post, endless", -1, 1},
        {"post, timed", 600000, 1}, {"send, endless", -1, 2},   {"send, timed", 600000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        std::atomic<bool> done{false};
        std::thread other([&] {
            if (c.how == 0) wake_message_loop(me);
            if (c.how == 1) PostMessageW(hwnd, WM_USER + 1, 0, 0);
            if (c.how == 2) {
                SendMessageW(hwnd, WM_USER + 2, 0, 0);
                // Set before the wake, so the loop sees it as soon as the wake ends its wait.
                done = true;
                wake_message_loop(me);
            }
        });
        wait_for_messages(c.timeout_ms);
        // A sent message is answered only by the loop, so its sender waits for this.
        while (c.how == 2 && !done) {
            pump();
            wait_for_messages(c.timeout_ms);
        }
        other.join();
        pump();
        // A bare wake ends the wait but delivers no message, so only post and send leave an entry
        // in seen.
        if (c.how != 0) {
            EXPECT_EQ(seen.size(), 1u);
        }
    }
    // Nothing is left queued.
    wait_for_messages(0);
    EXPECT_FALSE(dispatch_one_message());
}

TEST_F(Messages, WakeEndsAWaitAndTheWakeupHookHearsEveryItem) {
    const DWORD me = GetCurrentThreadId();
    // The thread is detached and may outlive this scope, so it takes the thread id by value. Its
    // wake may come before or during the wait; a wake that comes early must be remembered.
    std::thread([me] { wake_message_loop(me); }).detach();
    wait_for_messages(-1);  // returns because of the wake, whenever it came
    EXPECT_FALSE(dispatch_one_message());

    std::atomic<int> wakeups{0};
    set_message_wakeup([&] { ++wakeups; });
    std::thread([&] { PostMessageW(hwnd, WM_USER, 0, 0); }).join();
    // The hook has already run although nothing was pumped: it fires when an item is queued, not
    // when it is delivered.
    EXPECT_EQ(wakeups, 1);
    // Cleared before the test ends because the callback refers to the local counter.
    set_message_wakeup(nullptr);
    pump();
}

TEST_F(Messages, RegisteredMessagesAndBroadcast) {
    const UINT id = RegisterWindowMessageW("TaskbarCreated");
    // Registered messages get ids from 0xC000 to 0xFFFF. That is above WM_USER, so the fixture's
    // window records them. Names are compared without regard to case.
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW("taskbarcreated"), id);
    EXPECT_NE(RegisterWindowMessageW("Other"), id);

    Recorder other;
    other.create();
    PostMessageW(HWND_BROADCAST, id, 0, 0);
    pump();
    EXPECT_EQ(seen, (std::vector<UINT>{id}));
    EXPECT_EQ(other.count(id), 1);
}

}  // namespace
}  // namespace kelvane::platform::testing
