#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "netlog/netlog_window.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "shell/support.hpp"
#include "support/tool_window.hpp"

namespace kelvane::test {
namespace {

namespace pf = platform;

class NetlogWindow : public shell::testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        build();
    }
    std::size_t count() {
        std::size_t n = 0;
        for (const auto& w : shell.windows()) n += w.label() == "netlog";
        return n;
    }
    static void pump() {
        while (pf::dispatch_one_message()) {}
    }
};

TEST_F(NetlogWindow, FirstOpenBuildsOneHiddenFramelessWindow) {
    ASSERT_TRUE(netlog::netlog_open(shell));
    pump();
    auto w = shell.get_window("netlog");
    ASSERT_TRUE(w);
    const pf::HWND h = *w->hwnd();
    EXPECT_FALSE(pf::IsWindowVisible(h));  // the view shows it once its first answers are drawn
    EXPECT_EQ(pf::GetWindowTextW(h), "Журнал сети");
    EXPECT_EQ(static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_STYLE)) & pf::WS_CAPTION, 0u);

    pf::RECT rc;
    ASSERT_TRUE(pf::GetWindowRect(h, rc));
    EXPECT_EQ(rc.width(), 980);
    EXPECT_EQ(rc.height(), 640);
    // Resizable, but never below 720 x 420.
    testsupport::expect_least_size(h, 720, 420);
    testsupport::expect_app_view(*host, "netlog");
}

TEST_F(NetlogWindow, OpenAgainBringsTheSameWindowBack) {
    ASSERT_TRUE(netlog::netlog_open(shell));
    auto w = shell.get_window("netlog");
    ASSERT_TRUE(w);
    const pf::HWND h = *w->hwnd();
    const auto page = host->view("netlog")->page_id;
    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->minimize());
    pump();
    ASSERT_TRUE(pf::IsIconic(h));

    ASSERT_TRUE(netlog::netlog_open(shell));
    pump();
    EXPECT_FALSE(pf::IsIconic(h));
    EXPECT_TRUE(pf::IsWindowVisible(h));
    EXPECT_EQ(pf::GetForegroundWindow(), h);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(host->view("netlog")->page_id, page);  // not reloaded: the view keeps its state

    // Hidden (the view has not shown itself yet): shown and focused, still one window.
    ASSERT_TRUE(w->hide());
    ASSERT_TRUE(netlog::netlog_open(shell));
    pump();
    EXPECT_TRUE(pf::IsWindowVisible(h));
    EXPECT_EQ(count(), 1u);
}

TEST_F(NetlogWindow, OpensFromOtherThreadsAtOnceMakeOneWindowAndNoError) {
    // Two clicks in the traffic popup are two tasks on two threads.
    std::vector<std::expected<void, std::string>> results(4);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &finished, this, n = results.size()] {
            r = netlog::netlog_open(shell);
            if (++finished == static_cast<int>(n)) shell.exit(0);
        });
    app->run();  // the main thread runs the jobs the tasks wait for
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(count(), 1u);
}

TEST_F(NetlogWindow, ClosedWindowIsBuiltAnewWithAFreshPage) {
    ASSERT_TRUE(netlog::netlog_open(shell));
    auto w = shell.get_window("netlog");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->close());
    pump();
    ASSERT_FALSE(shell.get_window("netlog"));

    ASSERT_TRUE(netlog::netlog_open(shell));
    pump();
    EXPECT_EQ(count(), 1u);
    EXPECT_FALSE(pf::IsWindowVisible(*shell.get_window("netlog")->hwnd()));
}

}  // namespace
}  // namespace kelvane::test
