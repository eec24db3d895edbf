// Requests from pages: each gets exactly one reply, wherever and whenever it is sent;
// a reply for a page load that is gone is dropped; events reach all views or one.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

using namespace std::chrono_literals;

class Requests : public ShellTest {
protected:
    // Runs the loop until `replies` replies exist.
    void run_until_replies(std::size_t replies) {
        std::thread watcher([&] {
            host->wait_replies(replies);
            shell.exit(0);
        });
        app->run();
        watcher.join();
    }

    void build_with(RequestHandler handler) {
        AppConfig c = base_config();
        c.request_handler = std::move(handler);
        build(std::move(c));
        ASSERT_TRUE(shell.build_window(WindowBuilder("popup").visible(false)));
    }
};

// Answers by command name: the reply forms, and the ways a handler can fail to answer.
bool test_commands(const ShellHandle& shell, Request& r) {
    const std::string& cmd = r.command();
    if (cmd == "echo") return r.responder.reply_json(r.args()), true;
    if (cmd == "bytes") return r.responder.reply_bytes(Bytes{'p', 'n', 'g'}), true;
    if (cmd == "fail") return r.responder.reply_error("Не удалось"), true;
    if (cmd == "twice") {
        r.responder.reply_json(1);
        EXPECT_FALSE(r.responder.reply_json(2));
        return true;
    }
    if (cmd == "forget") return true;  // handled, but the responder is dropped unanswered
    if (cmd == "later") {
        shell.spawn_blocking(
            [resp = std::move(r.responder), label = r.label()]() mutable { resp.reply_json("from " + label); });
        return true;
    }
    if (cmd == "raw") return r.responder.reply_json(r.has_bytes_body() ? r.bytes()->size() : 0), true;
    return false;
}

// The tree the host has already read stands in for the text; the text is read only
// when no tree came with it, and a tree someone else still holds is left as it is.
TEST(RequestArgs, TheHostsTreeIsTakenInsteadOfReadingTheTextAgain) {
    const std::string text = R"({"v":{"t":"Привет","n":[1,2.5,-3]}})";
    const nlohmann::json want = nlohmann::json::parse(text);
    struct Case {
        const char* name;
        bool with_tree;
        bool tree_shared;
        std::variant<std::string, Bytes> body;
    };
    const Case cases[] = {
        {"text only", false, false, text},
        {"tree", true, false, text},
        {"tree also held elsewhere", true, true, text},
        {"bytes body, tree ignored", true, false, Bytes{1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<nlohmann::json> tree;
        if (c.with_tree) tree = std::make_shared<nlohmann::json>(want);
        std::shared_ptr<nlohmann::json> other = c.tree_shared ? tree : nullptr;
        Request r("popup", "echo", c.body, Responder("echo", [](Reply) {}), std::move(tree));
        if (std::holds_alternative<Bytes>(c.body)) {
            EXPECT_TRUE(r.args().is_null());
            ASSERT_NE(r.bytes(), nullptr);
            EXPECT_EQ(*r.bytes(), (Bytes{1, 2}));
        } else {
            EXPECT_EQ(r.args(), want);
        }
        if (other) {
            EXPECT_EQ(*other, want);
        }
    }
}

TEST_F(Requests, EveryRequestGetsExactlyOneReply) {
    build_with(test_commands);
    struct Case {
        const char* command;
        const char* body;
        const char* reply;
    };
    const Case cases[] = {
        {"echo", R"({"b":[1,"x"],"a":null})", R"(json:{"a":null,"b":[1,"x"]})"},
        {"echo", "not json", "json:null"},
        {"bytes", "{}", "bytes:png"},
        {"fail", "{}", "error:Не удалось"},
        {"twice", "{}", "json:1"},
        {"forget", "{}", "error:Command forget returned no reply"},
        {"later", "{}", "json:\"from popup\""},
        {"Echo", "{}", "error:Command Echo not found"},
    };
    std::map<std::uint64_t, std::string> expected;
    for (const auto& c : cases) expected[host->send("popup", c.command, c.body)] = c.reply;
    expected[host->send_bytes("popup", "raw", Bytes(5, 0))] = "json:5";

    run_until_replies(expected.size());
    auto replies = host->replies();
    ASSERT_EQ(replies.size(), expected.size());
    std::map<std::uint64_t, std::string> got;
    for (const auto& r : replies) {
        EXPECT_TRUE(r.delivered);
        EXPECT_EQ(r.label, "popup");
        EXPECT_TRUE(got.emplace(r.request_id, reply_text(r.reply)).second) << "two replies to one request";
    }
    EXPECT_EQ(got, expected);
}

TEST_F(Requests, AReplyForAPageThatReloadedMeanwhileIsDropped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    build_with([&](const ShellHandle& shell, Request& r) {
        shell.spawn([resp = std::move(r.responder), released]() mutable {
            released.wait();
            resp.reply_json("late");
        });
        return true;
    });
    const std::uint64_t page_before = host->view("popup")->page_id;
    host->send("popup", "slow");
    // The page reloads while its request is still running; the new page asks as well.
    std::thread driver([&] {
        host->reload_view("popup");
        host->send("popup", "slow");
        release.set_value();
        host->wait_replies(2);
        shell.exit(0);
    });
    app->run();
    driver.join();

    auto replies = host->replies();
    ASSERT_EQ(replies.size(), 2u);
    const std::uint64_t page_after = host->view("popup")->page_id;
    ASSERT_NE(page_before, page_after);
    for (const auto& r : replies) {
        EXPECT_EQ(r.delivered, r.page_id == page_after) << "reply for page " << r.page_id;
        EXPECT_EQ(reply_text(r.reply), "json:\"late\"");
    }
}

TEST_F(Requests, RequestsRunOnTheMainThreadInTheirOrder) {
    std::vector<std::string> order;
    const auto main = std::this_thread::get_id();
    build_with([&](const ShellHandle&, Request& r) {
        EXPECT_EQ(std::this_thread::get_id(), main);
        order.push_back(r.args().value("n", std::string()));
        r.responder.reply_json(nullptr);
        return true;
    });
    std::thread page([&] {
        for (int i = 0; i < 20; ++i) host->send("popup", "step", R"({"n":")" + std::to_string(i) + R"("})");
    });
    page.join();
    run_until_replies(20);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], std::to_string(i));
}

TEST_F(Requests, EventsReachEveryViewOrOnlyTheNamedOne) {
    build();
    ASSERT_TRUE(shell.build_window(WindowBuilder("bar-0").visible(false)));
    ASSERT_TRUE(shell.build_window(WindowBuilder("bar-1").visible(false)));
    const nlohmann::json payload = {{"b", 1.0}, {"a", "ы"}};
    shell.emit_all("settings", payload);
    shell.emit_to("bar-1", "bar-visible:bar-1", true);
    shell.emit_to("nobody", "lost", 1);
    shell.emit_to("", "lost", 1);  // an empty label names no window (not all of them)
    shell.get_window("bar-0")->emit("popup:show", nullptr);

    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(host->view("bar-0")->events, (Events{{"settings", R"({"a":"ы","b":1.0})"}, {"popup:show", "null"}}));
    EXPECT_EQ(host->view("bar-1")->events,
              (Events{{"settings", R"({"a":"ы","b":1.0})"}, {"bar-visible:bar-1", "true"}}));
    // One call per emit: the payload is written once, not once per view.
    EXPECT_EQ(host->emit_calls(), 4);
}

TEST_F(Requests, EventTextGivenByTheProducerReachesEveryViewAsItIs) {
    build();
    ASSERT_TRUE(shell.build_window(WindowBuilder("bar-0").visible(false)));
    ASSERT_TRUE(shell.build_window(WindowBuilder("bar-1").visible(false)));
    const std::string text = R"({"monitors":{"0,0":{"cells":{"C:\\a":[0,1.0]}}},"s":"ы"})";
    shell.emit_all_text("desk-layout", text);
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(host->view("bar-0")->events, (Events{{"desk-layout", text}}));
    EXPECT_EQ(host->view("bar-1")->events, (Events{{"desk-layout", text}}));
    EXPECT_EQ(host->emit_calls(), 1);
}

// A shell that implements only the two JSON emits still gets text events, read back.
TEST(EmitAllText, DefaultReadsTheTextBackForShellsWithoutIt) {
    struct Recording : ShellCore {
        void emit_all(std::string_view event, const nlohmann::json& payload) override {
            got.emplace_back(std::string(event), payload);
        }
        void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
        std::vector<std::pair<std::string, nlohmann::json>> got;
    };
    auto core = std::make_shared<Recording>();
    ShellHandle(core).emit_all_text("t", R"({"a":[1,2.5,"ы"]})");
    ShellHandle(core).emit_all_text("broken", "{");
    ASSERT_EQ(core->got.size(), 1u);
    EXPECT_EQ(core->got[0].first, "t");
    EXPECT_EQ(core->got[0].second.dump(), R"({"a":[1,2.5,"ы"]})");
}

// A task the off-main handler starts for a request is offered to the host's thread that
// read it; only that one task, and only while the handler runs. Whether the host takes it
// or not, the task runs once and the request gets one reply.
TEST_F(Requests, TheRequestsOwnTaskIsOfferedToTheThreadThatReadIt) {
    for (const bool host_takes : {true, false}) {
        SCOPED_TRACE(host_takes ? "the host takes it" : "the host refuses it");
        std::mutex mu;
        std::vector<std::thread> readers;
        int offered = 0;
        std::thread::id handler_thread, task_thread, second_thread, reader_thread;
        std::promise<void> second_ran;
        host = std::make_shared<FakeHost>();
        host->set_reader([&](std::move_only_function<void()>& job) {
            std::lock_guard lock(mu);
            ++offered;
            if (!host_takes) return false;
            readers.emplace_back(std::move(job));
            reader_thread = readers.back().get_id();
            return true;
        });
        AppConfig c = base_config();
        c.off_main_request_handler = [&](const ShellHandle& sh, Request& r) {
            {
                std::lock_guard lock(mu);
                handler_thread = std::this_thread::get_id();
            }
            sh.spawn([&, resp = std::move(r.responder)]() mutable {
                {
                    std::lock_guard lock(mu);
                    task_thread = std::this_thread::get_id();
                }
                resp.reply_json("done");
            });
            // Anything else the handler starts goes to the task threads.
            sh.spawn([&] {
                {
                    std::lock_guard lock(mu);
                    second_thread = std::this_thread::get_id();
                }
                second_ran.set_value();
            });
            return OffMain::Taken;
        };
        build(std::move(c));
        ASSERT_TRUE(shell.build_window(WindowBuilder("popup").visible(false)));
        const auto id = host->send("popup", "task_cmd");
        ASSERT_TRUE(host->wait_replies(1));
        second_ran.get_future().wait();
        // A task started later, outside any request, is not offered.
        std::promise<void> later;
        shell.spawn([&] { later.set_value(); });
        later.get_future().wait();
        {
            std::lock_guard lock(mu);
            for (auto& t : readers) t.join();
        }
        const auto replies = host->replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].request_id, id);
        EXPECT_EQ(reply_text(replies[0].reply), "json:\"done\"");
        EXPECT_EQ(offered, 1);
        EXPECT_NE(task_thread, handler_thread);
        if (host_takes) {
            EXPECT_EQ(task_thread, reader_thread);
        }
        EXPECT_NE(second_thread, reader_thread);
        app.reset();
    }
}

// The setup step may make its windows known before it starts what commands rely on: a
// request that comes while it still runs waits for its end, through the main loop, even
// one the off-main handler would take; once the step is over the handler takes them.
TEST_F(Requests, ARequestDuringTheSetupStepWaitsForItsEnd) {
    std::mutex mu;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mu);
        order.push_back(std::move(what));
    };
    AppConfig c = base_config();
    c.request_handler = [&](const ShellHandle&, Request& r) {
        note("main " + r.command());
        return r.responder.reply_json("main"), true;
    };
    c.off_main_request_handler = [&](const ShellHandle&, Request& r) {
        note("off-main " + r.command());
        return r.responder.reply_json("off-main"), OffMain::Taken;
    };
    c.setup = [&](const ShellHandle& sh) -> std::expected<void, std::string> {
        if (auto w = sh.build_window(WindowBuilder("popup").visible(false)); !w) return std::unexpected(w.error());
        host->send("popup", "early");
        note("setup done");
        return {};
    };
    build(std::move(c));
    std::thread driver([&] {
        host->wait_replies(1);
        host->send("popup", "later");
        host->wait_replies(2);
        shell.exit(0);
    });
    app->run();
    driver.join();

    EXPECT_EQ(order, (std::vector<std::string>{"setup done", "main early", "off-main later"}));
    std::vector<std::string> replies;
    for (const auto& r : host->replies()) replies.push_back(reply_text(r.reply));
    EXPECT_EQ(replies, (std::vector<std::string>{"json:\"main\"", "json:\"off-main\""}));
}

TEST_F(Requests, ARequestArrivingAfterTheEndIsAnsweredAtOnce) {
    build_with(test_commands);
    shell.exit(0);
    app->run();
    host->send("popup", "echo");
    auto replies = host->replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(reply_text(replies[0].reply), "error:the application is shutting down");
}

}  // namespace
}  // namespace kelvane::shell::testing
