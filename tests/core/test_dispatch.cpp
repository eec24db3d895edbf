// The dispatcher: exact name match, arguments read in table order with the bridge's error
// texts, a refused request runs nothing, the three modes, and one reply per request.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "desk/hit_state.hpp"
#include "app_test.hpp"

namespace kelvane::core::testing {
namespace {

using base::Json;

// ---- handlers that echo what they received ----------------------------------------------

Json echo_value(const std::string& v) { return v; }
Json echo_value(bool v) { return v; }
Json echo_value(std::int32_t v) { return v; }
Json echo_value(std::uint32_t v) { return v; }
Json echo_value(float v) { return static_cast<double>(v); }
Json echo_value(double v) { return v; }
Json echo_value(const Json& v) { return v; }
Json echo_value(const shell::Window& w) { return w.label(); }
template <class T>
Json echo_value(const std::shared_ptr<T>& p) {
    return p != nullptr;
}
template <class T, std::size_t N>
Json echo_value(const std::array<T, N>& a) {
    Json out = Json::array();
    for (const auto& v : a) out.push_back(echo_value(v));
    return out;
}
template <class T>
Json echo_value(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& v : list) out.push_back(echo_value(v));
    return out;
}
template <class T>
std::string key_of(const T& request) {
    if constexpr (requires { request.key; })
        return request.key;
    else if constexpr (std::is_same_v<T, arg::CallingWindow>)
        return "window";
    else
        return "state";
}

// Counts the runs of each command.
struct RunCounter {
    std::mutex mutex;
    std::map<std::string, int> runs;
    void count(const std::string& command) {
        std::lock_guard g(mutex);
        ++runs[command];
    }
};

// Adds `name` with the argument list of the real command; its handler counts the run and
// replies with the arguments it got (absent optional arguments left out).
template <class... Specs>
void add_echo(CommandTable& t, RunCounter& counter, const std::string& name, CommandMode mode, ArgList<Specs...> list) {
    std::vector<std::string> keys =
        std::apply([](const auto&... s) { return std::vector<std::string>{key_of(s)...}; }, list.readers);
    t.add(name, mode, std::move(list), [keys, &counter](const CommandContext& ctx, auto... values) {
        counter.count(ctx.command);
        Json out = Json::object();
        std::size_t i = 0;
        auto put = [&](const auto& v) {
            if constexpr (requires {
                              v.has_value();
                              *v;
                          }) {
                if (v) out[keys[i]] = echo_value(*v);
            } else {
                out[keys[i]] = echo_value(v);
            }
            ++i;
        };
        (void)put;  // unused for a command without arguments
        (put(values), ...);
        return out;
    });
}

// The argument lists and modes of the real commands the cases use.
void add_echo_commands(CommandTable& t, RunCounter& c) {
    using M = CommandMode;
    add_echo(t, c, "power", M::Main, args(arg::text("action")));
    add_echo(t, c, "snapshot", M::Main, args());
    add_echo(t, c, "desk_open", M::Main, args(arg::text("id")));
    add_echo(t, c, "volume_step", M::Main, args(arg::f32("step"), arg::opt_bool("music")));
    add_echo(t, c, "volume_toggle_mute", M::Main, args(arg::opt_bool("music")));
    add_echo(t, c, "desk_drag", M::Main, args(arg::json("entry"), arg::i32("x"), arg::i32("y")));
    add_echo(t, c, "set_hit_regions", M::Main,
             args(arg::window(), arg::state<desk::HitState>(), arg::rect_list("regions")));
    add_echo(t, c, "desk_ready", M::Main, args(arg::window(), arg::boolean("ready")));
    add_echo(t, c, "netlog_read", M::TaskPool, args(arg::u32("minutes")));
    add_echo(t, c, "desk_move", M::Main,
             args(arg::text("from"), arg::text("to"), arg::text("id"), arg::text("kind"), arg::opt_text("fromFolder"),
                  arg::json("target")));
    add_echo(t, c, "popup_open", M::Main,
             args(arg::window(), arg::text("kind"), arg::four_numbers("anchor"), arg::opt_bool("hover")));
    add_echo(t, c, "popup_ready", M::Main, args(arg::text("kind"), arg::two_numbers("size")));
    add_echo(t, c, "launch", M::Main, args(arg::text("program"), arg::text_list("args")));
    add_echo(t, c, "settings_widgets", M::Main, args(arg::text("mon"), arg::json_list("list")));
    add_echo(t, c, "spotify_set_client", M::Main, args(arg::text("clientId")));
    add_echo(t, c, "app_volume_set", M::TaskPool,
             args(arg::text("source"), arg::opt_f32("level"), arg::opt_bool("muted")));
}

Json load_cases() {
    std::ifstream in(std::string(KELVANE_TEST_DIR) + "/test_dispatch_cases.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str()).at("cases");
}

class Dispatch : public AppTest {};

TEST_F(Dispatch, EachCaseGetsItsReplyAndARefusedRequestRunsNothing) {
    RunCounter counter;
    auto table = std::make_shared<CommandTable>();
    add_echo_commands(*table, counter);
    build(make_request_handler(table), {"popup", "desktop-0"});
    ASSERT_TRUE(shell.manage(std::make_shared<desk::HitState>()));

    const Json cases = load_cases();
    ASSERT_FALSE(cases.empty());
    std::map<std::uint64_t, Json> sent;  // request id -> case
    std::map<std::string, int> expected_runs;
    for (const auto& c : cases) {
        const std::string command = c.at("command");
        const std::string label = c.value("label", "popup");
        std::uint64_t id = 0;
        if (c.contains("bytes")) {
            const std::string b = c.at("bytes");
            id = host->send_bytes(label, command, shell::Bytes(b.begin(), b.end()));
        } else if (c.contains("body")) {
            id = host->send(label, command, c.at("body"));
        } else {
            id = host->send(label, command, c.at("args").dump());
        }
        sent[id] = c;
        if (c.contains("echo")) ++expected_runs[command];
    }
    run_until_replies(sent.size());

    for (const auto& [id, c] : sent) {
        SCOPED_TRACE(c.dump());
        const std::string reply = reply_of(id);
        if (c.contains("error")) {
            EXPECT_EQ(reply, "error:" + c.at("error").get<std::string>());
        } else {
            ASSERT_TRUE(reply.starts_with("json:")) << reply;
            const Json got = Json::parse(reply.substr(5));
            EXPECT_TRUE(base::json_equal(got, c.at("echo"))) << "got " << got.dump();
        }
    }
    EXPECT_EQ(counter.runs, expected_runs);
}

// ---- modes ------------------------------------------------------------------------------

// Records the thread on which the argument was read.
struct ThreadProbe {
    using type = std::thread::id;
    std::expected<type, std::string> take(const shell::ShellHandle&, const shell::Request&) const {
        return std::this_thread::get_id();
    }
};

TEST_F(Dispatch, EachModeRunsWhereItShould) {
    struct Seen {
        std::thread::id read, ran;
    };
    std::mutex mutex;
    std::map<std::string, Seen> seen;
    auto table = std::make_shared<CommandTable>();
    for (auto [name, mode] : {std::pair{"on_main", CommandMode::Main}, std::pair{"in_task", CommandMode::Task},
                              std::pair{"in_pool", CommandMode::TaskPool}}) {
        table->add(name, mode, args(ThreadProbe{}), [&](const CommandContext& ctx, std::thread::id read) {
            std::lock_guard g(mutex);
            seen[ctx.command] = {read, std::this_thread::get_id()};
        });
    }
    build(make_request_handler(table));
    const auto a = host->send("popup", "on_main");
    const auto b = host->send("popup", "in_task");
    const auto c = host->send("popup", "in_pool");
    run_until_replies(3);

    for (auto id : {a, b, c}) EXPECT_EQ(reply_of(id), "json:null");
    const auto main = std::this_thread::get_id();  // the App runs its loop on the test thread
    EXPECT_EQ(seen["on_main"].read, main);
    EXPECT_EQ(seen["on_main"].ran, main);
    EXPECT_NE(seen["in_task"].read, main);
    EXPECT_EQ(seen["in_task"].ran, seen["in_task"].read);
    EXPECT_NE(seen["in_pool"].read, main);
    EXPECT_NE(seen["in_pool"].ran, main);
    EXPECT_NE(seen["in_pool"].ran, seen["in_pool"].read) << "the blocking work left the task thread";
}

TEST_F(Dispatch, TwoTaskCallsAtOnceRunTwiceAndEachGetsItsOwnReply) {
    // Each call waits until both are inside their handler, so they must run at the same time.
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, int> inside;  // per command
    auto table = std::make_shared<CommandTable>();
    for (auto mode : {CommandMode::Task, CommandMode::TaskPool}) {
        table->add(mode == CommandMode::Task ? "slow_task" : "slow_pool", mode, args(arg::text("tag")),
                   [&](const CommandContext& ctx, std::string tag) -> std::expected<Json, std::string> {
                       std::unique_lock lk(mutex);
                       ++inside[ctx.command];
                       cv.notify_all();
                       if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return inside[ctx.command] >= 2; }))
                           return std::unexpected("not concurrent");
                       return Json("reply to " + tag);
                   });
    }
    build(make_request_handler(table));
    std::map<std::uint64_t, std::string> expected;
    for (const char* command : {"slow_task", "slow_pool"})
        for (const char* tag : {"a", "b"})
            expected[host->send("popup", command, Json{{"tag", tag}}.dump())] =
                std::string("json:\"reply to ") + tag + "\"";
    run_until_replies(expected.size());
    for (const auto& [id, text] : expected) EXPECT_EQ(reply_of(id), text);
    EXPECT_EQ(host->replies().size(), expected.size());
}

TEST_F(Dispatch, RepliesCarryJsonBytesOrTheHandlersTextUnchanged) {
    auto table = std::make_shared<CommandTable>();
    table->add("as_null", CommandMode::Main, [](const CommandContext&) {});
    table->add("as_json", CommandMode::Main, [](const CommandContext&) { return Json{{"b", 1}, {"a", "я"}}; });
    table->add("as_text", CommandMode::Task, [](const CommandContext&) { return std::string("x"); });
    table->add("as_bytes", CommandMode::TaskPool, [](const CommandContext&) { return shell::Bytes{'p', 'n', 'g'}; });
    table->add("fails", CommandMode::Main, [](const CommandContext&) -> std::expected<void, std::string> {
        return std::unexpected("Не удалось: 'x'");
    });
    table->add(
        "fails_in_pool", CommandMode::TaskPool,
        [](const CommandContext&) -> std::expected<shell::Bytes, std::string> { return std::unexpected("no icon"); });
    table->add("label", CommandMode::Task, [](const CommandContext& c) { return c.label + "/" + c.command; });
    build(make_request_handler(table));
    const std::pair<const char*, const char*> cases[] = {
        {"as_null", "json:null"},           {"as_json", R"(json:{"a":"я","b":1})"},
        {"as_text", R"(json:"x")"},         {"as_bytes", "bytes:png"},
        {"fails", "error:Не удалось: 'x'"}, {"fails_in_pool", "error:no icon"},
        {"label", R"(json:"popup/label")"}, {"as_nul", "error:Command as_nul not found"},
    };
    std::vector<std::uint64_t> ids;
    for (const auto& c : cases) ids.push_back(host->send("popup", c.first));
    run_until_replies(std::size(cases));
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(reply_of(ids[i]), cases[i].second) << cases[i].first;
}

// ---- without the App ----------------------------------------------------------------------

TEST(DispatchCommand, AnUnknownNameIsNotHandledAndNothingIsSent) {
    auto table = std::make_shared<CommandTable>();
    int runs = 0;
    table->add("power", CommandMode::Main, [&](const CommandContext&) { ++runs; });
    for (const char* name : {"Power", "power ", " power", "powe", "powerx", ""}) {
        int sent = 0;
        shell::Request r("popup", name, std::string("{}"), shell::Responder(name, [&](shell::Reply) { ++sent; }));
        EXPECT_FALSE(dispatch_command(table, shell::ShellHandle(), r)) << name;
        EXPECT_EQ(sent, 0) << name;
        EXPECT_TRUE(r.responder.pending()) << name;
        r.responder.reply_error("done");  // the bridge's own reply
    }
    EXPECT_EQ(runs, 0);
}

TEST(CommandTableTest, NamesMatchExactlyAndTheFirstEntryOfANameStays) {
    CommandTable t;
    EXPECT_TRUE(t.add("hub_get", CommandMode::Main, [](const CommandContext&) { return 1; }));
    EXPECT_TRUE(t.add("hub_set", CommandMode::Task, [](const CommandContext&) { return 2; }));
    EXPECT_TRUE(t.add("snapshot", CommandMode::Main, [](const CommandContext&) { return 3; }));
    EXPECT_FALSE(t.add("hub_get", CommandMode::TaskPool, [](const CommandContext&) { return 4; }));
    EXPECT_EQ(t.size(), 3u);
    ASSERT_NE(t.find("hub_get"), nullptr);
    EXPECT_EQ(t.find("hub_get")->mode, CommandMode::Main);
    EXPECT_EQ(t.find("hub_set")->name, "hub_set");
    for (const char* miss : {"hub_ge", "hub_gets", "HUB_GET", "", "snapshoT", "a_much_longer_name_than_any"})
        EXPECT_EQ(t.find(miss), nullptr) << miss;
    EXPECT_EQ(t.find(std::string_view("hub_get\0", 8)), nullptr);
}

void register_probe(CommandTable& t) {
    t.add("probe_cmd", CommandMode::Main, [](const CommandContext&) { return "probe"; });
}

TEST(CommandTableTest, TheBuiltTableHasTheCoreCommandsAndThoseOfOtherSubsystems) {
    const CommandRegistrar more[] = {register_probe};
    auto table = build_command_table(more);
    const std::vector<std::string_view> names = table->names();
    const std::set<std::string_view> got(names.begin(), names.end());
    const std::set<std::string_view> want = {"power",   "launch",   "open_uri",     "open_start_menu", "ui_log",
                                             "hub_get", "snapshot", "update_check", "update_install",  "probe_cmd"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(names.size(), want.size());
    // The update commands wait on the network: tasks, off the main thread.
    for (auto name : names)
        EXPECT_EQ(table->find(name)->mode, name.starts_with("update_") ? CommandMode::Task : CommandMode::Main) << name;
}

TEST_F(Dispatch, TheInstalledDispatcherAnswersThroughTheApp) {
    shell::AppConfig probe;
    install_dispatcher(probe);
    ASSERT_TRUE(probe.request_handler);
    build(probe.request_handler);
    const auto a = host->send("popup", "hub_get", R"({"topic":"never-published-topic"})");
    const auto b = host->send("popup", "hub_get", R"({})");
    const auto c = host->send("popup", "settings_get");
    run_until_replies(3);
    EXPECT_EQ(reply_of(a), "json:null");
    EXPECT_EQ(reply_of(b),
              "error:invalid args `topic` for command `hub_get`: command hub_get missing required key topic");
    EXPECT_EQ(reply_of(c), "error:Command settings_get not found");
}

// With the dispatcher installed, a name that is no command is answered on the thread that
// read the request, before the main loop has run at all; a main command still waits for
// the loop, and a built-in name still goes through it.
TEST_F(Dispatch, ANameThatIsNoCommandIsAnsweredWithoutTheMainLoop) {
    auto table = std::make_shared<CommandTable>();
    std::thread::id main_ran;
    table->add("main_cmd", CommandMode::Main, [&](const CommandContext&) {
        main_ran = std::this_thread::get_id();
        return 1;
    });
    shell::AppConfig c;
    install_command_dispatcher(c, table);
    build_config(std::move(c));
    const auto main_id = host->send("popup", "main_cmd");
    std::vector<std::uint64_t> unknown;
    for (const char* name : {"main_cm", "Main_cmd", "nope"}) unknown.push_back(host->send("popup", name));
    const auto builtin = host->send("popup", "plugin:nothing|here");
    // Nothing has run the loop yet: only the unknown names are answered.
    auto replies = host->replies();
    ASSERT_EQ(replies.size(), unknown.size());
    EXPECT_EQ(reply_of(unknown[0]), "error:Command main_cm not found");
    EXPECT_EQ(reply_of(unknown[1]), "error:Command Main_cmd not found");
    EXPECT_EQ(reply_of(unknown[2]), "error:Command nope not found");
    run_until_replies(unknown.size() + 2);
    EXPECT_EQ(reply_of(main_id), "json:1");
    EXPECT_EQ(main_ran, std::this_thread::get_id());
    EXPECT_EQ(reply_of(builtin), "error:Command plugin:nothing|here not allowed");
}

}  // namespace
}  // namespace kelvane::core::testing
