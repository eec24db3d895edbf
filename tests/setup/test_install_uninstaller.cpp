// The uninstaller's start (pass-through to uninstall.exe, relaunch from a temporary copy)
// and the copy's self-deletion, with real processes on the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "setup/self_delete.hpp"
#include "setup/uninstaller.hpp"
#include "setup/install_world.hpp"

namespace kelvane::setup {
namespace {

using installtest::InstallWorld;
namespace fs = std::filesystem;
namespace pf = kelvane::platform;
using namespace std::chrono_literals;

// Only the outer ends are trimmed: a quoted program name ends at its closing quote, an unquoted
// one at the first blank, and whatever follows keeps its inner spacing and quotes. So in the third
// row the two blanks between /S and /D survive while the one after "more" goes. In the fourth row
// /S is found although no blank parts it from the quote.
TEST(UninstallerStart, RawArgumentText) {
    struct Case {
        std::optional<std::string> line;
        const char* raw;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\K\\KelvaneUninstall.exe\"", ""},
        {"\"C:\\K\\KelvaneUninstall.exe\"   /S   ", "/S"},
        {"KelvaneUninstall.exe  /S  /D=\"C:\\x y\"  more ", "/S  /D=\"C:\\x y\"  more"},
        {"\"C:\\K\\KelvaneUninstall.exe\"/S", "/S"},
        {"\"C:\\K\\KelvaneUninstall.exe /S", ""},  // the quote never closes
        {"KelvaneUninstall.exe", ""},
        {"  \t KelvaneUninstall.exe --dir", "--dir"},
        {"\"K.exe\"\xE2\x80\x83/S\xC2\xA0", "/S"},  // Unicode white space around the text
        {"", ""},
        {std::nullopt, ""},  // not valid UTF-16
    };
    for (const auto& c : cases) EXPECT_EQ(raw_argument_text(c.line), c.raw) << c.line.value_or("<invalid>");
}

// In the uninstaller the install entry gives an error value instead of doing work, and its text is
// pinned word for word.
TEST(UninstallerStart, InstallIsRefused) {
    auto r = install_unavailable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Это программа удаления.");
}

// Both paths hold a blank, so without the quotes del and rmdir would each see two names. The four
// pings go out one second apart, which leaves about three seconds for the program to end, since
// Windows does not delete a running executable. A single & runs the next command even if the one
// before it failed.
TEST(SelfDelete, CommandTextQuotesEachPath) {
    EXPECT_EQ(self_delete_command("C:\\Users\\A B\\Temp\\KelvaneUninstall-42.exe",
                                  "C:\\Users\\A B\\Temp\\kelvane-uninstall-webview"),
              "/C ping -n 4 127.0.0.1 >nul & del /f /q \"C:\\Users\\A B\\Temp\\KelvaneUninstall-42.exe\" & rmdir /s /q "
              "\"C:\\Users\\A B\\Temp\\kelvane-uninstall-webview\"");
}

// Four things must hold together: dry mode is off, --dir has a value, the program's own path is
// known, and its file name starts with "KelvaneUninstall-" in exactly that case. The hyphen is
// what tells a temporary copy from the installed KelvaneUninstall.exe. Each refused row breaks
// just one of these.
TEST(SelfDelete, OnlyATemporaryCopyWithDirDeletesItself) {
    struct Case {
        const char* name;
        bool dry;
        std::vector<std::string> args;
        std::optional<std::string> program;
        bool deletes;
    };
    const Case cases[] = {
        {"the temporary copy", false, {"p", "--dir", "C:\\K"}, "C:\\T\\KelvaneUninstall-42.exe", true},
        {"any name with the prefix", false, {"p", "--dir", "x"}, "/t/KelvaneUninstall-anything", true},
        {"the installed uninstaller", false, {"p", "--dir", "C:\\K"}, "C:\\K\\KelvaneUninstall.exe", false},
        {"prefix in another case", false, {"p", "--dir", "C:\\K"}, "C:\\T\\kelvaneuninstall-42.exe", false},
        {"prefix only in the folder", false, {"p", "--dir", "C:\\K"}, "C:\\KelvaneUninstall-1\\x.exe", false},
        {"no --dir", false, {"p"}, "C:\\T\\KelvaneUninstall-42.exe", false},
        {"--dir without a value", false, {"p", "--dir"}, "C:\\T\\KelvaneUninstall-42.exe", false},
        {"dry mode", true, {"p", "--dir", "C:\\K"}, "C:\\T\\KelvaneUninstall-42.exe", false},
        {"own path unknown", false, {"p", "--dir", "C:\\K"}, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(deletes_itself(c.dry, c.args, c.program), c.deletes) << c.name;
}

TEST(SelfDelete, ExitStartsTheHiddenCommandProcessorOnlyOnce) {
    InstallWorld world;
    // The recorded list also holds earlier calls; without clearing it, a process started before
    // this point would fail the loop below.
    pf::standin::clear_recorded_calls();
    // This test program's name lacks the prefix: the handler must start nothing.
    auto handler = delete_self_on_exit(world.tmp() / "kelvane-uninstall-webview", {"p", "--dir", "x"});
    // The arguments do carry --dir with a value, so only the program's own name holds the handler
    // back. Both a Ready and an Exit event must leave the list free of CreateProcessW.
    handler(shell::ShellHandle(), shell::RunEvent{shell::RunEventKind::Ready, 0});
    handler(shell::ShellHandle(), shell::RunEvent{shell::RunEventKind::Exit, 0});
    for (const auto& call : pf::standin::recorded_calls()) EXPECT_NE(call.name, "CreateProcessW");
}

// The probe program (the uninstaller's start without a window) in a folder of its own.
struct Probe {
    // The file name is a parameter because the program decides by its own name whether it is a
    // temporary copy. The world is kept by reference and must outlive the probe.
    explicit Probe(InstallWorld& w, const fs::path& dir, const char* name) : world(w) {
        fs::create_directories(dir);
        path = dir / name;
        fs::copy_file(KELVANE_UNINSTALLER_PROBE, path, fs::copy_options::overwrite_existing);
    }
    // Runs it with this raw text after its quoted path; its exit code.
    std::optional<pf::DWORD> run(const std::string& raw) {
        pf::StartProcess s;
        // Only the path goes through argv. The test's text is handed over raw, so no quoting rule
        // alters the spacing that the pass-through is checked for.
        s.argv = {path.string()};
        s.working_dir = path.parent_path().string();  // as a double click in its folder starts it
        if (!raw.empty()) s.raw_arguments = raw;
        auto pid = pf::start_process(s);
        if (!pid) return std::nullopt;
        // A failed start and an expired wait must not look like a real exit code, hence the
        // optional result and the 30-second limit.
        return pf::wait_for_process(*pid, 30000).exit_code;
    }
    // Reads one JSON object per line, afresh on each call, so a test can poll it. While the log
    // does not exist the loop body never runs and the result is empty, which the tests take as
    // "the UI was not reached".
    std::vector<nlohmann::json> runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(world.root() / "sim" / "probe-runs.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    InstallWorld& world;
    fs::path path;
};

// Returns as soon as the path is gone. The check after the loop still counts a removal that
// happened during the last 100 ms sleep.
bool gone_within(const fs::path& p, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!fs::exists(p)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return !fs::exists(p);
}

TEST(UninstallerStart, ArgumentsGoVerbatimToUninstallExeAndItsCodeComesBack) {
    struct Case {
        const char* name;
        std::string raw;
        bool with_uninstaller;
        const char* exit_env;
        pf::DWORD code;
    };
    const Case cases[] = {
        {"quiet removal", "/S", true, "7", 7},
        {"inner spaces and quotes stay", "/S  /D=\"a b\"  x", true, nullptr, 0},
        {"--dir alone has no value", "--dir", true, nullptr, 0},
        {"no uninstall.exe beside it", "/S", false, nullptr, 2},
    };
    for (const auto& c : cases) {
        InstallWorld world;
        world.env.set("KELVANE_SETUP_DRY", "");  // the pass-through does not look at it
        if (c.exit_env) world.env.set("KELVANE_STANDIN_UNINSTALL_EXIT", c.exit_env);
        // The blank in the folder name makes the quoting of the uninstall.exe path matter in the
        // command line compared below.
        const fs::path dir = world.root() / "Kel vane";
        Probe probe(world, dir, "KelvaneUninstall.exe");
        if (c.with_uninstaller) fs::copy_file(KELVANE_INSTALLER_FILE, dir / "uninstall.exe");
        EXPECT_EQ(probe.run(c.raw), c.code) << c.name;
        EXPECT_TRUE(probe.runs().empty()) << c.name << ": no UI";
        const auto runs = world.package_runs();
        if (!c.with_uninstaller) {
            EXPECT_TRUE(runs.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0]["command_line"], "\"" + (dir / "uninstall.exe").string() + "\" " + c.raw) << c.name;
    }
}

TEST(UninstallerStart, RelaunchesFromATemporaryCopyThatDeletesItself) {
    InstallWorld world;
    const fs::path dir = world.root() / "Kel vane";
    Probe probe(world, dir, "KelvaneUninstall.exe");
    // With no arguments the first process copies itself, starts the copy and ends with 0 without
    // waiting for it.
    ASSERT_EQ(probe.run(""), 0u);
    // The first process ended at once; the copy runs on its own.
    std::vector<nlohmann::json> runs;
    // Up to 100 rounds of 100 ms, so the copy has about ten seconds to log its run.
    for (int i = 0; i < 100 && runs.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        runs = probe.runs();
    }
    ASSERT_EQ(runs.size(), 1u);
    const std::string program = runs[0]["program"];
    EXPECT_EQ(fs::path(program).parent_path(), world.tmp());
    EXPECT_EQ(fs::path(program).filename().string().rfind("KelvaneUninstall-", 0), 0u) << program;
    EXPECT_EQ(runs[0]["args"], (nlohmann::json{program, "--dir", dir.string()}));
    // Only the folder, which contains a blank, is quoted.
    EXPECT_EQ(runs[0]["command_line"], program + " --dir \"" + dir.string() + "\"");
    // Not the install folder, whatever folder the first one was started in: a folder in use
    // cannot be removed.
    EXPECT_EQ(fs::path(std::string(runs[0]["working_dir"])), world.tmp());
    // Gone about three seconds after the copy ended, with its web-view folder; not at once.
    EXPECT_TRUE(fs::exists(program));
    // The command deletes the program first and the folder after it, so the second, shorter limit
    // starts when most of the work is done.
    EXPECT_TRUE(gone_within(program, 15s));
    EXPECT_TRUE(gone_within(world.tmp() / "kelvane-uninstall-webview", 5s));
    EXPECT_TRUE(fs::exists(dir / "KelvaneUninstall.exe")) << "the installed program is not touched";
}

TEST(UninstallerStart, InPlaceRunsDeleteNothing) {
    struct Case {
        const char* name;
        bool dry;
        const char* file;
        std::string raw;
    };
    const Case cases[] = {
        {"dry mode: no copy, UI in place", true, "KelvaneUninstall.exe", ""},
        {"the installed program with --dir", false, "KelvaneUninstall.exe", "--dir C:\\K"},
        {"a copy in dry mode", true, "KelvaneUninstall-9.exe", "--dir C:\\K"},
    };
    for (const auto& c : cases) {
        InstallWorld world;
        if (c.dry) world.env.set("KELVANE_SETUP_DRY", "1");
        // The probe sits directly in the temporary folder, where a relaunch would put its copy, so
        // an unwanted copy shows up as a second file.
        Probe probe(world, world.tmp(), c.file);
        ASSERT_EQ(probe.run(c.raw), 0u) << c.name;
        const auto runs = probe.runs();
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0]["program"], probe.path.string()) << c.name << ": ran in place";
        // Longer than the roughly three seconds the deletion command waits, so a deletion started
        // by mistake would have happened by now.
        std::this_thread::sleep_for(4500ms);
        EXPECT_TRUE(fs::exists(probe.path)) << c.name;
        EXPECT_TRUE(fs::exists(world.tmp() / "kelvane-uninstall-webview")) << c.name;
        // In place, no temporary copy was made.
        std::size_t files = 0;
        // The web-view folder is not a regular file and adds nothing, which leaves the probe
        // itself as the one file expected.
        for (const auto& e : fs::directory_iterator(world.tmp())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << c.name;
    }
}

}  // namespace
}  // namespace kelvane::setup
