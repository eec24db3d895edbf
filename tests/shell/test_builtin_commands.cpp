// The shell's built-in commands run only when the permission check allows them, and only
// on the calling window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/window.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

namespace pf = kelvane::platform;

struct Call {
    std::string label;
    std::string group;
    std::string operation;
    bool local;
};

class Builtins : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        AppConfig c = base_config();
        // A small table in the shape of the program's: `settings` may show, focus and
        // close itself and read the version; nobody may unminimise.
        c.permission_check = [this](std::string_view label, std::string_view group, std::string_view op, bool local) {
            calls.push_back({std::string(label), std::string(group), std::string(op), local});
            if (label == "fixed" && group == "window") return op == "internal_toggle_maximize";
            if (label != "settings" || !local) return false;
            return (group == "window" && (op == "show" || op == "set_focus" || op == "close" || op == "hide" ||
                                          op == "internal_toggle_maximize")) ||
                   (group == "app" && op == "version") || (group == "opener" && op == "open_url");
        };
        c.opener_scope = [](std::string_view url) { return url.starts_with("https://"); };
        c.request_handler = [this](const ShellHandle&, Request& r) {
            program_saw.push_back(r.command());
            r.responder.reply_json("program");
            return true;
        };
        build(std::move(c));
        ASSERT_TRUE(shell.build_window(WindowBuilder("settings").visible(false)));
        ASSERT_TRUE(shell.build_window(WindowBuilder("settings2").visible(false)));
        standin::clear_recorded_calls();
    }

    // Sends the requests, runs the loop until each has its reply, returns the reply texts.
    std::vector<std::string> ask(const std::vector<std::tuple<std::string, std::string, std::string>>& requests) {
        std::vector<std::uint64_t> ids;
        for (const auto& [label, command, body] : requests) ids.push_back(host->send(label, command, body));
        std::thread watcher([&] {
            host->wait_replies(ids.size());
            shell.exit(0);
        });
        app->run();
        watcher.join();
        std::vector<std::string> out;
        for (auto id : ids)
            for (const auto& r : host->replies())
                if (r.request_id == id) out.push_back(reply_text(r.reply));
        return out;
    }

    bool visible(const char* label) { return pf::IsWindowVisible(*shell.get_window(label)->hwnd()); }

    std::vector<Call> calls;
    std::vector<std::string> program_saw;
};

TEST_F(Builtins, AllowedCallsRunRefusedOnesDoNothing) {
    auto replies = ask({
        {"settings", "plugin:window|show", "{}"},
        {"settings2", "plugin:window|show", "{}"},  // a label that only begins like an allowed one
        {"settings", "plugin:window|unminimize", "{}"},
        {"settings", "plugin:app|version", "{}"},
        {"settings", "plugin:window|title", "{}"},  // not in this table
        {"settings", "show", "{}"},                 // the program's own command of that name
    });
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "json:null",
                           "error:Command plugin:window|show not allowed",
                           "error:Command plugin:window|unminimize not allowed",
                           "json:\"0.1.0\"",
                           "error:Command plugin:window|title not allowed",
                           "json:\"program\"",
                       }));
    EXPECT_TRUE(visible("settings"));
    EXPECT_FALSE(visible("settings2"));
    // The check saw the calling window's label, the group and the operation, from a local page.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].label, "settings2");
    EXPECT_EQ(calls[1].group, "window");
    EXPECT_EQ(calls[1].operation, "show");
    EXPECT_TRUE(calls[1].local);
    // Built-in commands never reach the program's handler.
    EXPECT_EQ(program_saw, std::vector<std::string>{"show"});
}

TEST_F(Builtins, WindowOperationsActOnTheCallingWindowOnly) {
    shell.get_window("settings2")->show();
    // A label in the arguments is ignored: the connection names the window.
    auto replies = ask({{"settings", "plugin:window|hide", R"({"label":"settings2"})"}});
    EXPECT_EQ(replies, std::vector<std::string>{"json:null"});
    EXPECT_TRUE(visible("settings2"));
}

TEST_F(Builtins, ADoubleClickOnADragRegionMaximisesOnlyResizableWindows) {
    ASSERT_TRUE(shell.build_window(WindowBuilder("fixed").resizable(false)));
    ASSERT_TRUE(shell.get_window("settings")->show());
    auto replies = ask({{"settings", "plugin:window|internal_toggle_maximize", "{}"},
                        {"fixed", "plugin:window|internal_toggle_maximize", "{}"}});
    EXPECT_EQ(replies, (std::vector<std::string>{"json:null", "json:null"}));
    EXPECT_TRUE(*shell.get_window("settings")->is_maximized());
    EXPECT_FALSE(*shell.get_window("fixed")->is_maximized());
}

TEST_F(Builtins, OpenerOpensOnlyUrlsInsideItsScope) {
    auto replies = ask({
        {"settings", "plugin:opener|open_url", R"({"url":"https://example.org/"})"},
        {"settings", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"},
        {"settings", "plugin:opener|open_url", R"({})"},
    });
    EXPECT_EQ(replies[1], "error:the URL is outside the opener's scope");
    EXPECT_EQ(replies[2], "error:Command plugin:opener|open_url needs the argument url as a string");
    std::vector<std::string> opened;
    for (const auto& c : standin::recorded_calls()) {
        if (c.name == "AllowSetForegroundWindow") opened.push_back("allow " + c.args.at(0));
        if (c.name == "ShellExecuteW" && c.args.size() > 1) opened.push_back(c.args[0] + " " + c.args[1]);
    }
    // The browser may take the foreground, so the page opens in front.
    EXPECT_EQ(opened, (std::vector<std::string>{"allow ASFW_ANY", "open https://example.org/"}));
}

TEST_F(Builtins, MalformedOrUnknownBuiltinNames) {
    auto replies = ask({
        {"settings", "plugin:window", "{}"},
        {"settings", "plugin:|show", "{}"},
        {"settings", "plugin:window|show|x", "{}"},
    });
    EXPECT_EQ(replies,
              (std::vector<std::string>{"error:Command plugin:window not found", "error:Command plugin:|show not found",
                                        "error:Command plugin:window|show|x not found"}));
    EXPECT_TRUE(calls.empty());
}

TEST(BuiltinsWithoutCheck, EveryBuiltinIsRefusedWhenNoCheckIsConfigured) {
    standin::reset();
    auto host = std::make_shared<FakeHost>();
    AppConfig c;
    c.info = {"Kelvane", "0.1.0", unique_name("nocheck")};
    c.host = host;
    auto app = App::build(std::move(c));
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->handle().build_window(WindowBuilder("settings").visible(false)));
    host->send("settings", "plugin:app|version");
    app->handle().run_on_main([h = app->handle()] { h.exit(0); });
    app->run();
    ASSERT_EQ(host->replies().size(), 1u);
    EXPECT_EQ(reply_text(host->replies()[0].reply), "error:Command plugin:app|version not allowed");
    standin::reset();
}

}  // namespace
}  // namespace kelvane::shell::testing
