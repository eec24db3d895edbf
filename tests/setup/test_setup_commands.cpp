/*
 * Sends named requests with JSON arguments through the setup program's dispatcher and checks the
 * replies, the emitted events and the processes it starts. A request goes to the handler installed
 * in the app configuration, which either answers through a responder or leaves the name to the
 * shell; the reply is caught in a shared slot and turned into text for comparison. Settings files,
 * registry values and environment variables supply the state the commands read, so a test must set
 * them before the call that should see them. The address filter and the look extraction are also
 * tested directly, without a dispatcher.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry.hpp"
#include "platform/stand-in/control.hpp"
#include "setup/install_flow.hpp"
#include "setup/setup_commands.hpp"
#include "setup/uninstall_flow.hpp"
#include "setup_fixture.hpp"
#include "shell/app.hpp"

namespace kelvane::setup {
namespace {

using nlohmann::json;
using testing::SetupWorld;
using testing::write_text;

// Keeps broadcast events in the order they were sent and drops those aimed at a single window.
// Emission takes the lock; the tests read the list directly once the call has returned.
class RecordingShell : public shell::ShellCore {
public:
    void emit_all(std::string_view event, const json& payload) override {
        std::lock_guard g(mu);
        // The name is copied into a string because the view need not outlive this call.
        events.push_back({std::string(event), payload});
    }
    void emit_to(std::string_view, std::string_view, const json&) override {}
    std::mutex mu;
    std::vector<std::pair<std::string, json>> events;
};

// Runs one request through the dispatcher the program installs; the reply it got.
struct Dispatch {
    // Must stay declared before the handle, which is initialised from it; members are built in
    // order of declaration.
    std::shared_ptr<RecordingShell> core = std::make_shared<RecordingShell>();
    shell::ShellHandle handle{core};
    shell::AppConfig config;
    explicit Dispatch(SetupMode mode = SetupMode::Install) { install_setup_dispatcher(config, mode); }

    // {handled, reply}: handled false when the dispatcher left the name to the shell.
    std::pair<bool, std::optional<shell::Reply>> call(const std::string& cmd, const std::string& args = "{}",
                                                      const std::string& label = "main") {
        // The slot is shared with the responder's callback, so it stays valid even if the
        // responder outlives this function. It is read as soon as the handler returns: a reply
        // sent later would show up here as no reply.
        auto got = std::make_shared<std::optional<shell::Reply>>();
        shell::Request r(label, cmd, args,
                         shell::Responder(cmd, [got](shell::Reply reply) { *got = std::move(reply); }));
        bool handled = config.request_handler(handle, r);
        return {handled, *got};
    }
};

// Gives every outcome a distinct text, so one string comparison covers it. The "error: " prefix
// keeps an error from passing for a JSON reply.
std::string reply_json(const std::optional<shell::Reply>& r) {
    if (!r) return "<no reply>";
    if (auto* j = std::get_if<shell::ReplyJson>(&*r)) return j->json_text;
    if (auto* e = std::get_if<shell::ReplyError>(&*r)) return "error: " + e->text;
    return "<bytes>";
}

TEST(SiteAddress, KeepsOnlyTheSafeCharacters) {
    const std::string site = "https://" + std::string(site_host()) + "/";
    struct Case {
        std::string path, page;
    };
    const Case cases[] = {
        {"download.html", "download.html"},
        {"a b?c=d", "abcd"},
        {"путь/страница.html", ".html"},  // Cyrillic letters go, then the slash left in front
        {"/download.html", "download.html"},
        {"///download.html", "download.html"},
        {"", ""},
        {"docs/setup_guide-2.html", "docs/setup_guide-2.html"},
        {"..\\..\\etc", "....etc"},  // no backslashes, so no other host or scheme
        {"@evil.example/x", "evil.example/x"},
        {"https://other.example", "https//other.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(site_address(c.path), site + c.page) << c.path;
}

// The result has the same three keys whatever the input: a value that is absent, or a bar_theme
// that is not an object, gives null. Values are not checked for type, so an accent of 5 comes out
// as 5.
TEST(ExistingLook, CopiesTheThreeValuesUnchanged) {
    struct Case {
        const char* name;
        json settings;
        json look;
    };
    const json nulls = {{"accent", nullptr}, {"desk_icons", nullptr}, {"preset", nullptr}};
    const Case cases[] = {
        {"full",
         {{"accent", "mint"}, {"desk_icons", false}, {"bar_theme", {{"preset", "notch"}}}, {"x", 1}},
         {{"accent", "mint"}, {"desk_icons", false}, {"preset", "notch"}}},
        {"other types kept",
         {{"accent", 5}, {"desk_icons", "yes"}, {"bar_theme", {{"preset", json::array()}}}},
         {{"accent", 5}, {"desk_icons", "yes"}, {"preset", json::array()}}},
        {"bar_theme a string",
         {{"accent", "rose"}, {"bar_theme", "notch"}},
         {{"accent", "rose"}, {"desk_icons", nullptr}, {"preset", nullptr}}},
        {"empty object", json::object(), nulls},
        {"array", json::array({1, 2}), nulls},
        {"number", json(3), nulls},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(existing_look(c.settings), c.look) << c.name;
        // Position 1 is right after the opening brace, so "accent" has to be the first key of the
        // dumped text.
        EXPECT_EQ(existing_look(c.settings).dump().find("\"accent\""), 1u) << "keys in ascending order: " << c.name;
    }
}

class SetupCommands : public SetupWorld {
protected:
    void put_settings(const char* folder, const std::string& text) {
        write_text(appdata() / folder / "settings.json", text);
    }
    // A failed ASSERT here leaves only this helper; the test that called it goes on, with the
    // failure recorded.
    void put_version(const std::string& v) {
        ASSERT_EQ(platform::RegSetKeyValueW(platform::HKEY_CURRENT_USER, kUninstallKey, "DisplayVersion", v), 0);
    }
};

// Replies are compared as whole text, so key order counts too. The Kelvane settings win as soon as
// they parse, even as an array, which then yields three nulls; Corvalt is read only when they do
// not parse. A null "existing" therefore differs from an object of nulls. The screen value is
// passed on unchecked.
TEST_F(SetupCommands, InfoAnswersFromSettingsRegistryAndEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> kelvane, corvalt, version, screen;
        const char* reply;
    };
    const Case cases[] = {
        {"nothing",
         {},
         {},
         {},
         {},
         R"({"mode":"install","version":"0.1.0","installed":null,"existing":null,"screen":null})"},
        {"kelvane first",
         R"({"accent":"mint","desk_icons":true,"bar_theme":{"preset":"drop"}})",
         R"({"accent":"rose"})",
         {},
         {},
         R"({"mode":"install","version":"0.1.0","installed":null,"existing":{"accent":"mint","desk_icons":true,"preset":"drop"},"screen":null})"},
        {"array in kelvane, corvalt not read",
         "[1]",
         R"({"accent":"rose"})",
         {},
         {},
         R"({"mode":"install","version":"0.1.0","installed":null,"existing":{"accent":null,"desk_icons":null,"preset":null},"screen":null})"},
        {"broken kelvane, corvalt read",
         "{",
         R"({"accent":"rose","bar_theme":{"preset":"paper"}})",
         {},
         {},
         R"({"mode":"install","version":"0.1.0","installed":null,"existing":{"accent":"rose","desk_icons":null,"preset":"paper"},"screen":null})"},
        {"version trimmed",
         {},
         {},
         "  \"0.0.9\" ",
         "customize",
         R"({"mode":"install","version":"0.1.0","installed":"0.0.9","existing":null,"screen":"customize"})"},
        {"empty version, other screen",
         {},
         {},
         "",
         "whatever",
         R"({"mode":"install","version":"0.1.0","installed":"","existing":null,"screen":"whatever"})"},
    };
    for (const auto& c : cases) {
        // The framework has already called SetUp before the body and calls TearDown after it, so
        // closing first and opening second keeps the calls paired.
        TearDown();  // a fresh world per case
        SetUp();
        if (c.kelvane) put_settings("Kelvane", *c.kelvane);
        if (c.corvalt) put_settings("Corvalt", *c.corvalt);
        if (c.version) put_version(*c.version);
        if (c.screen) ::setenv("KELVANE_SETUP_SCREEN", c.screen->c_str(), 1);
        Dispatch d;
        auto [handled, reply] = d.call("info");
        EXPECT_TRUE(handled);
        EXPECT_EQ(reply_json(reply), c.reply) << c.name;
    }
}

// The mode is fixed when the dispatcher is installed; the request does not carry it.
TEST_F(SetupCommands, InfoReportsTheUninstallerMode) {
    Dispatch d(SetupMode::Uninstall);
    EXPECT_EQ(json::parse(reply_json(d.call("info").second))["mode"], "uninstall");
}

TEST_F(SetupCommands, InfoReadsAfreshOnEveryCall) {
    // One dispatcher serves both calls on purpose: anything it remembered from the first would
    // still show null in the second.
    Dispatch d;
    EXPECT_EQ(json::parse(reply_json(d.call("info").second))["existing"], nullptr);
    put_settings("Kelvane", R"({"accent":"peach"})");
    put_version("0.1.0");
    auto second = json::parse(reply_json(d.call("info").second));
    EXPECT_EQ(second["existing"]["accent"], "peach");
    EXPECT_EQ(second["installed"], "0.1.0");
}

// Names must match exactly, so another case or a trailing blank leaves the request unhandled. For
// a known name with bad arguments the dispatcher does take the request and answers with an error.
// Nothing here turns dry mode on, so "uninstall" has to be stopped by its arguments before any
// work starts.
TEST_F(SetupCommands, UnknownNamesAndBadArgumentsAreTheBridgesToAnswer) {
    Dispatch d;
    EXPECT_FALSE(d.call("Info").first);
    EXPECT_FALSE(d.call("settings_get").first);
    EXPECT_FALSE(d.call("info ").first);

    struct Case {
        const char* cmd;
        const char* args;
        const char* error_part;
    };
    const Case cases[] = {
        {"uninstall", "{}", "missing required key wipe"},
        {"uninstall", R"({"wipe":"yes"})", "invalid type"},
        {"open_site", "{}", "missing required key path"},
        {"open_site", R"({"path":3})", "invalid type"},
    };
    for (const auto& c : cases) {
        auto [handled, reply] = d.call(c.cmd, c.args);
        EXPECT_TRUE(handled);
        auto text = reply_json(reply);
        // The opening is common to all argument errors; only the fragment checked next tells a
        // missing key from a wrong type.
        EXPECT_TRUE(text.starts_with("error: invalid args `")) << c.cmd << " " << text;
        EXPECT_NE(text.find(c.error_part), std::string::npos) << c.cmd << " " << text;
    }
}

TEST_F(SetupCommands, OpenSiteStartsExplorerWithTheFilteredAddressAndAlwaysAnswersNull) {
    Dispatch d;
    platform::standin::clear_recorded_calls();
    // The filter drops "?" and "=", giving "/download.htmlx1", and the leading slash is replaced
    // by the one after the host.
    EXPECT_EQ(reply_json(d.call("open_site", R"({"path":"/download.html?x=1"})").second), "null");
    auto calls = platform::standin::recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "CreateProcessW");
    ASSERT_EQ(calls[0].args.size(), 1u);
    EXPECT_EQ(calls[0].args[0], "explorer.exe https://" + std::string(site_host()) + "/download.htmlx1");
}

TEST_F(SetupCommands, LaunchAndClassicUninstallReportOnlyAFailedStart) {
    Dispatch d;
    // Nothing is installed: both programs are missing.
    const std::string uninstaller = resolve_install_dir() + "/uninstall.exe";
    auto launch = reply_json(d.call("launch").second);
    EXPECT_TRUE(launch.starts_with("error: Не удалось запустить Kelvane: ")) << launch;
    // Something must follow the prefix: the reason the start failed.
    EXPECT_GT(launch.size(), std::string("error: Не удалось запустить Kelvane: ").size());
    auto classic = reply_json(d.call("classic_uninstall").second);
    EXPECT_TRUE(classic.starts_with("error: Не удалось запустить " + uninstaller + ": ")) << classic;

    // In dry mode neither starts anything.
    ::setenv("KELVANE_SETUP_DRY", "", 1);
    // The programs are still missing, so null can only mean that no start was tried. An empty
    // variable is enough to switch dry mode on.
    EXPECT_EQ(reply_json(d.call("launch").second), "null");
    EXPECT_EQ(reply_json(d.call("classic_uninstall").second), "null");

    // An installed program that starts: null, not waited for.
    ::unsetenv("KELVANE_SETUP_DRY");
    const std::string exe = main_exe_path();
    write_text(exe, "#!/bin/sh\nexit 3\n");
    // Without the execute permission the script could not start, and the test would see the error
    // reply again.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // The script exits with 3, yet the reply is null: once the start succeeds, the exit code plays
    // no part.
    EXPECT_EQ(reply_json(d.call("launch").second), "null");
}

TEST_F(SetupCommands, InstallTakesAMissingAndANullChoiceAlike) {
    ::setenv("KELVANE_SETUP_DRY", "", 1);
    Dispatch d;
    // Without choices a dry run ends right after its third stage; either form gives the
    // same reply and the same stages.
    for (const char* args : {"{}", R"({"choices":null})"}) {
        // Both rounds share one recorder, so the first round's stages would otherwise be counted
        // in the second.
        d.core->events.clear();
        EXPECT_EQ(reply_json(d.call("install", args).second), "null") << args;
        // All three stages must have been sent by the time the call returns. The check is an
        // ASSERT because the lines below index up to the third event.
        ASSERT_EQ(d.core->events.size(), 3u) << args;
        EXPECT_EQ(d.core->events[0], (std::pair<std::string, json>{"stage", "unpack"}));
        EXPECT_EQ(d.core->events[2], (std::pair<std::string, json>{"stage", "configure"}));
    }
}

}  // namespace
}  // namespace kelvane::setup
