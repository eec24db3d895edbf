// The generic commands through the dispatcher: power actions (recorded), launch with the
// executable search, open_uri, open_start_menu, hub_get and snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/generic_commands.hpp"
#include "core/system_actions.hpp"
#include "app_test.hpp"
#ifndef _WIN32
#include "platform/stand-in/control.hpp"
#endif
#include "state/hub.hpp"
#include "support/text_files.hpp"

namespace kelvane::core::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Call = RecordingSystemActions::Call;
using testsupport::read_text;

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// The probe programs below are shell scripts and PATH is colon-separated: true only on
// the stand-in desktop.
constexpr bool kPosixPrograms = fs::path::preferred_separator == '/';
#define SKIP_WITHOUT_POSIX_PROGRAMS() \
    if (!kPosixPrograms) GTEST_SKIP() << "needs the stand-in's programs"

// A program that writes its arguments, one per line, to done.<pid> beside itself (through
// a temporary name, so a file that is there is complete).
const char* kArgsProbe =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/tmp.$$\"\n"
    "mv \"$d/tmp.$$\" \"$d/done.$$\"\n";

// The contents of the `count` done.* files of `dir`, once they are all there. The wait
// is a guard against a probe that never runs, not a timing assumption.
std::multiset<std::string> probe_outputs(const fs::path& dir, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::multiset<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("done.")) out.insert(read_text(e.path()));
        if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_.value_or("")); }

private:
    void set(const std::string& value) {
        // putenv keeps the text itself, so every one stays allocated (and reachable).
        static auto* texts = new std::list<std::string>;
        texts->push_back(name_ + "=" + value);
        ::putenv(texts->back().data());
    }
    std::string name_;
    std::optional<std::string> old_;
};

class Generic : public AppTest {
protected:
    void SetUp() override {
        recorder = std::make_shared<RecordingSystemActions>();
        previous = set_system_actions(recorder);
        temp = make_temp_dir("generic");
    }
    void TearDown() override {
        AppTest::TearDown();
        set_system_actions(previous);
        std::error_code ec;
        fs::remove_all(temp, ec);
    }
    void build_app() { build(make_request_handler(build_command_table())); }

    std::shared_ptr<RecordingSystemActions> recorder;
    std::shared_ptr<SystemActions> previous;
    fs::path temp;
};

// ---- power ----------------------------------------------------------------------------

TEST_F(Generic, PowerActionsAreRecordedAndAnUnknownOneDoesNothing) {
    build_app();
    const std::pair<const char*, const char*> cases[] = {
        {"lock", "json:null"},
        {"Lock", "error:unknown power action Lock"},
        {"", "error:unknown power action "},
        {"sleep ", "error:unknown power action sleep "},
        {"sleep", "json:null"},
        {"hibernate", "json:null"},
        {"sleep", "json:null"},
    };
    std::vector<std::uint64_t> ids;
    for (const auto& c : cases) ids.push_back(host->send("popup", "power", Json{{"action", c.first}}.dump()));
    run_until_replies(std::size(cases));
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(reply_of(ids[i]), cases[i].second) << cases[i].first;

    // The suspend calls come from threads of their own, after the replies.
    ASSERT_TRUE(recorder->wait_for("SetSuspendState", 3));
    EXPECT_EQ(recorder->calls("LockWorkStation"), (std::vector<Call>{{"LockWorkStation", {}}}));
    std::multiset<std::vector<std::string>> suspends;
    for (const auto& c : recorder->calls("SetSuspendState")) suspends.insert(c.args);
    EXPECT_EQ(suspends, (std::multiset<std::vector<std::string>>{
                            {"false", "false", "false"}, {"false", "false", "false"}, {"true", "false", "false"}}));
    EXPECT_EQ(recorder->calls().size(), 4u);
}

struct FailingLock : RecordingSystemActions {
    platform::DWORD code = 5;
    std::optional<std::string> message;
    std::expected<void, platform::DWORD> lock_workstation() override { return std::unexpected(code); }
    std::optional<std::string> system_message(platform::HRESULT c) override {
        record("FormatMessageW", {std::to_string(static_cast<std::uint32_t>(c))});
        return message;
    }
};

TEST_F(Generic, AFailedLockRepliesTheSystemsMessageAndTheResultCode) {
    auto failing = std::make_shared<FailingLock>();
    set_system_actions(failing);
    failing->message = "Access is denied.";
    EXPECT_EQ(power("lock").error(), "Access is denied. (0x80070005)");
    EXPECT_EQ(failing->calls("FormatMessageW"), (std::vector<Call>{{"FormatMessageW", {"2147942405"}}}));
    failing->message.reset();
    EXPECT_EQ(power("lock").error(), "0x80070005");
    failing->code = 0x4C7;  // ERROR_CANCELLED
    failing->message = "The operation was canceled by the user.";
    EXPECT_EQ(power("lock").error(), "The operation was canceled by the user. (0x800704C7)");
}

TEST(HresultFromWin32, PositiveCodesGetTheWin32FacilityAndOthersStay) {
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(0)), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(5)), 0x80070005u);
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(0x12345)), 0x80072345u);
    EXPECT_EQ(static_cast<std::uint32_t>(hresult_from_win32(0x80004005u)), 0x80004005u);
}

TEST_F(Generic, SignOutRestartAndShutDownStartShutdownExeWithTheirArguments) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    const fs::path bin = temp / "bin";
    fs::create_directories(bin);
    write_file(bin / "shutdown.exe", kArgsProbe, true);
    ScopedEnv path("PATH", (temp / "empty").string() + ":" + bin.string() + ":" + std::getenv("PATH"));
    build_app();
    const auto a = host->send("popup", "power", R"({"action":"logout"})");
    const auto b = host->send("popup", "power", R"({"action":"restart"})");
    const auto c = host->send("popup", "power", R"({"action":"shutdown"})");
    run_until_replies(3);
    for (auto id : {a, b, c}) EXPECT_EQ(reply_of(id), "json:null");
    EXPECT_EQ(probe_outputs(bin, 3), (std::multiset<std::string>{"/l\n", "/r\n/t\n0\n", "/s\n/t\n0\n"}));
    EXPECT_TRUE(recorder->calls().empty());
}

TEST_F(Generic, WithoutShutdownExeTheStartErrorIsTheReply) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    ScopedEnv path("PATH", temp.string());
    ScopedEnv root("SystemRoot", "");
    EXPECT_EQ(power("restart").error(), "program not found");
    EXPECT_EQ(power("shutdown").error(), "program not found");
}

// ---- launch -----------------------------------------------------------------------------

TEST_F(Generic, LaunchStartsTheProgramWithEachArgumentAsItsOwn) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    const fs::path bin = temp / "bin";
    fs::create_directories(bin);
    write_file(bin / "kv-probe.exe", kArgsProbe, true);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    build_app();
    const Json args = {"a b", "c\"d", "", "x\\\" y", "имя"};
    const auto a = host->send("popup", "launch", Json{{"program", "kv-probe"}, {"args", args}}.dump());
    const auto b =
        host->send("popup", "launch", Json{{"program", (bin / "kv-probe.exe").string()}, {"args", {"1"}}}.dump());
    const auto c = host->send("popup", "launch", R"({"program":"kv-no-such-program","args":[]})");
    const auto d = host->send("popup", "launch", R"({"program":"/nonexistent/kv/prog","args":[]})");
    const auto e = host->send("popup", "launch", R"({"program":"kv-probe"})");
    run_until_replies(5);
    EXPECT_EQ(reply_of(a), "json:null");
    EXPECT_EQ(reply_of(b), "json:null");
    EXPECT_EQ(reply_of(c), "error:kv-no-such-program: program not found");
    // A path is used as it stands; the reason is the system's.
    EXPECT_EQ(reply_of(d), "error:/nonexistent/kv/prog: No such file or directory");
    EXPECT_EQ(reply_of(e), "error:invalid args `args` for command `launch`: command launch missing required key args");
    EXPECT_EQ(probe_outputs(bin, 2), (std::multiset<std::string>{"a b\nc\"d\n\nx\\\" y\nимя\n", "1\n"}));
}

// The search of a bare name, with five folders in the search order.
class ExecutableSearch : public ::testing::Test {
protected:
    void SetUp() override {
        root = make_temp_dir("search");
        for (const char* d : {"app", "sys", "win", "path1", "path2"}) fs::create_directories(root / d);
        places.program_dir = root / "app";
        places.system_dir = root / "sys";
        places.windows_dir = root / "win";
        places.path_dirs = {root / "path1", root / "path2"};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string found(std::string_view program) {
        auto p = find_executable(program, places);
        if (!p) return "error:" + p.error();
        return fs::relative(*p, root).generic_string();
    }
    fs::path root;
    SearchPlaces places;
};

TEST_F(ExecutableSearch, FoldersAreSearchedInOrderWithExeAppendedToNamesWithoutADot) {
    write_file(root / "win" / "tool.exe", "", true);
    write_file(root / "path1" / "tool.exe", "", true);
    write_file(root / "path2" / "tool.cmd", "", true);
    write_file(root / "path1" / "late.exe", "", true);
    write_file(root / "sys" / "taskmgr.exe", "", true);
    fs::create_directories(root / "app" / "dir.exe");  // a folder is no program
    write_file(root / "path2" / "dir.exe", "", true);
    EXPECT_EQ(found("tool"), "win/tool.exe");
    EXPECT_EQ(found("tool.exe"), "win/tool.exe");
    EXPECT_EQ(found("taskmgr"), "sys/taskmgr.exe");
    EXPECT_EQ(found("taskmgr.exe"), "sys/taskmgr.exe");
    EXPECT_EQ(found("tool.cmd"), "path2/tool.cmd");
    EXPECT_EQ(found("late"), "path1/late.exe");
    EXPECT_EQ(found("dir.exe"), "path2/dir.exe");
    EXPECT_EQ(found("tool.c"), "error:program not found");
    EXPECT_EQ(found("foo"), "error:program not found");
    EXPECT_EQ(found(""), "error:program not found");
    write_file(root / "app" / "tool.exe", "", true);
    EXPECT_EQ(found("tool"), "app/tool.exe") << "the program's own folder comes first";
}

TEST_F(ExecutableSearch, ProgramsWithoutAnEndingAreFoundOnlyWhereTheSystemHasThem) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    write_file(root / "sys" / "ls", "", true);
    write_file(root / "sys" / "notes", "", false);  // not executable
    write_file(root / "path2" / "ls.exe", "", true);
    places.bare_name_fallback = false;
    EXPECT_EQ(found("ls"), "path2/ls.exe");
    EXPECT_EQ(found("notes"), "error:program not found");
    places.bare_name_fallback = true;
    EXPECT_EQ(found("ls"), "sys/ls") << "each folder is tried with both forms before the next";
    EXPECT_EQ(found("notes"), "error:program not found");
    write_file(root / "sys" / "ls.exe", "", true);
    EXPECT_EQ(found("ls"), "sys/ls.exe") << "the .exe form comes first";
}

TEST_F(ExecutableSearch, APathIsUsedAsItStandsWithExeAppendedWhenThatFileExists) {
    write_file(root / "app" / "x.exe", "", true);
    write_file(root / "app" / "y", "", true);
    const std::string app = (root / "app").string();
    EXPECT_EQ(found(app + "/x"), "app/x.exe");
    EXPECT_EQ(found(app + "/x.exe"), "app/x.exe");
    EXPECT_EQ(found(app + "/y"), "app/y");
    EXPECT_EQ(found(app + "/missing"), "app/missing") << "not searched, so the start reports the error";
    EXPECT_EQ(found(app + "/X.EXE"), "app/X.EXE");
    // Relative to the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    auto rel = find_executable("app/x", places);
    fs::current_path(cwd);
    ASSERT_TRUE(rel);
    EXPECT_EQ(*rel, root / "app" / "x.exe");
}

TEST_F(ExecutableSearch, TheDefaultPlacesTakePathWithoutItsEmptyEntries) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    ScopedEnv path("PATH", ":" + (root / "path1").string() + "::" + (root / "path2").string() + ":");
    const SearchPlaces p = default_search_places();
    EXPECT_EQ(p.path_dirs, (std::vector<fs::path>{root / "path1", root / "path2"}));
    auto exe = platform::own_executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(p.program_dir, fs::path(*exe).parent_path());
}

// ---- open_uri and open_start_menu --------------------------------------------------------

TEST_F(Generic, OpenUriRepliesNullOrTheCodeOfTheFailure) {
    SKIP_WITHOUT_POSIX_PROGRAMS();
    // An executable file the system cannot run: the shell's open action fails with code 2.
    const fs::path broken = temp / "broken-program";
    write_file(broken, "not a program\n", true);
    build_app();
    const auto a = host->send("popup", "open_uri", R"({"uri":"ms-settings:sound"})");
    const auto b = host->send("popup", "open_uri", Json{{"uri", broken.string()}}.dump());
    const auto c = host->send("popup", "open_uri", R"({"uri":""})");
    const auto d = host->send("popup", "open_uri", R"({"url":"https://example.org"})");
    const auto e = host->send("popup", "open_uri", Json{{"uri", (temp / "missing.txt").string()}}.dump());
    run_until_replies(5);
    EXPECT_EQ(reply_of(a), "json:null");
    EXPECT_EQ(reply_of(b), "error:Не удалось открыть ссылку (код 2)");
    EXPECT_EQ(reply_of(c), "json:null");
    EXPECT_EQ(reply_of(d),
              "error:invalid args `uri` for command `open_uri`: command open_uri missing required key uri");
    EXPECT_EQ(reply_of(e), "error:Не удалось открыть ссылку (код 2)") << "a file that is not there";
    EXPECT_EQ(recorder->calls("CoInitializeEx").size(), 4u) << "COM is readied before every open";
}

TEST_F(Generic, OpenStartMenuPressesAndReleasesTheWindowsKeyInOneCall) {
    build_app();
    const auto a = host->send("popup", "open_start_menu", "{}");
    const auto b = host->send_bytes("popup", "open_start_menu", shell::Bytes{1});
    run_until_replies(2);
    EXPECT_EQ(reply_of(a), "json:null");
    EXPECT_EQ(reply_of(b), "json:null");
    const Call press{"SendInput", {"0x005B 0x0000 0x0000 0 0", "0x005B 0x0000 0x0002 0 0"}};
    EXPECT_EQ(recorder->calls(), (std::vector<Call>{press, press}));
}

// A page's log line arrives as one "[ui]" line naming the page, whatever the text holds,
// cut at 500 bytes without splitting a character.
TEST_F(Generic, UiLogWritesOneShortLineNamingThePage) {
    build(make_request_handler(build_command_table()), {"bar-0", "settings", "popup"});
    std::string long_cyrillic;
    for (int i = 0; i < 300; ++i) long_cyrillic += "ж";
    ::testing::internal::CaptureStderr();
    const auto a = host->send("settings", "ui_log", R"({"message":"вид не загрузился\nвторая\tстрока"})");
    const auto b = host->send("bar-0", "ui_log", Json{{"message", long_cyrillic}}.dump());
    const auto c = host->send("popup", "ui_log", R"({"text":"x"})");
    run_until_replies(3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply_of(a), "json:null");
    EXPECT_EQ(reply_of(b), "json:null");
    EXPECT_EQ(reply_of(c),
              "error:invalid args `message` for command `ui_log`: command ui_log missing required key message");
    EXPECT_NE(err.find("[ui] settings: вид не загрузился вторая строка\n"), std::string::npos) << err;
    // "bar-0: " is 7 bytes: 246 two-byte letters fit in the 493 left, the 247th would be split
    EXPECT_NE(err.find("[ui] bar-0: " + long_cyrillic.substr(0, 2 * 246) + "\n"), std::string::npos) << err;
    std::size_t ui_lines = 0;
    for (std::size_t at = err.find("[ui] "); at != std::string::npos; at = err.find("[ui] ", at + 1)) ++ui_lines;
    EXPECT_EQ(ui_lines, 2u) << err;
}

#ifndef _WIN32
// Without a replacement the commands reach the platform, which on the stand-in records them.
TEST_F(Generic, TheDefaultActionsAreThePlatformsCalls) {
    namespace standin = platform::standin;
    set_system_actions(nullptr);
    standin::clear_recorded_calls();
    EXPECT_TRUE(power("lock"));
    open_start_menu();
    EXPECT_TRUE(open_url("ms-settings:sound"));
    EXPECT_EQ(system_error_text(hresult_from_win32(5)), "Access is denied. (0x80070005)");
    EXPECT_EQ(system_error_text(static_cast<platform::HRESULT>(0x8007F00Du)), "0x8007F00D");
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    for (const auto& c : standin::recorded_calls()) calls.emplace_back(c.name, c.args);
    EXPECT_EQ(calls, (decltype(calls){
                         {"LockWorkStation", {}},
                         {"SendInput", {"0x005B 0x0000 0x0000 0 0", "0x005B 0x0000 0x0002 0 0"}},
                         {"CoInitializeEx", {"COINIT_APARTMENTTHREADED|COINIT_DISABLE_OLE1DDE"}},
                         // The page opened may come to the front.
                         {"AllowSetForegroundWindow", {"ASFW_ANY"}},
                         {"ShellExecuteW", {"open", "ms-settings:sound", "", "", "1"}},
                     }));
    EXPECT_TRUE(recorder->calls().empty());
}
#endif

// ---- hub --------------------------------------------------------------------------------

TEST_F(Generic, HubGetAndSnapshotReadTheStoredTopics) {
    state::detail::hub_reset_for_tests();
    build_app();
    const auto before = host->send("popup", "snapshot");
    // Published from the main thread, between the first and the second batch of requests.
    shell.run_on_main([this] {
        state::hub_publish(shell, "volume", Json{{"level", 40}, {"muted", false}});
        state::hub_publish(shell, "a.b", 1.0);
        state::hub_publish(shell, "cleared", nullptr);
        host->send("popup", "hub_get", R"({"topic":"volume"})");
        host->send("popup", "hub_get", R"({"topic":"a.b"})");
        host->send("popup", "hub_get", R"({"topic":"cleared"})");
        host->send("popup", "hub_get", R"({"topic":"never"})");
        host->send("popup", "hub_get", R"({"topic":5})");
        host->send("popup", "snapshot");
    });
    run_until_replies(7);
    EXPECT_EQ(reply_of(before), "json:{}");
    std::vector<std::string> later;
    for (const auto& r : host->replies())
        if (r.request_id != before) later.push_back(reply_text(r.reply));
    EXPECT_EQ(later,
              (std::vector<std::string>{
                  R"(json:{"level":40,"muted":false})",
                  "json:1.0",
                  "json:null",
                  "json:null",
                  "error:invalid args `topic` for command `hub_get`: invalid type: integer `5`, expected a string",
                  R"(json:{"a.b":1.0,"cleared":null,"volume":{"level":40,"muted":false}})",
              }));
    state::detail::hub_reset_for_tests();
}

}  // namespace
}  // namespace kelvane::core::testing
