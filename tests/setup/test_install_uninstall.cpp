// The uninstall flow: finding the install folder, its pacing on a fake clock, and real runs
// of the stand-in uninstall.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "setup/uninstall_flow.hpp"
#include "setup/install_world.hpp"

namespace kelvane::setup {
namespace {

using installtest::InstallWorld;
using installtest::Recorder;
using installtest::write_text;
namespace fs = std::filesystem;
namespace pf = kelvane::platform;

// The sources are tried in a fixed order, but a --dir that has a value also rules out the
// registry, even when its folder is refused. With --dir /empty the answer is /own, although the
// registry offers /reg.
TEST(InstallDir, ResolvedFromDirThenRegistryThenOwnFolderThenDefault) {
    // Folders that hold uninstall.exe.
    const std::set<std::string> installed = {"/inst/a", "/inst/b", "/reg", "/own"};
    struct Case {
        const char* name;
        // The first entry is the program name and is not searched, so {"--dir", "/inst/a"} counts
        // as having no option at all.
        std::vector<std::string> args;
        std::optional<std::string> location;
        std::optional<std::string> own;
        bool dry;
        std::string result;
        // Whether the registry may be consulted. It is checked apart from the result, since a
        // needless read could still end in the right folder.
        bool registry_read;
    };
    const Case cases[] = {
        {"--dir with uninstall.exe", {"u", "--dir", "/inst/a"}, "/reg", "/own", false, "/inst/a", false},
        {"only the first --dir counts",
         {"u", "--dir", "/inst/a", "--dir", "/inst/b"},
         "/reg",
         "/own",
         false,
         "/inst/a",
         false},
        {"first --dir rejected, the second is not tried",
         {"u", "--dir", "/x", "--dir", "/inst/b"},
         "/reg",
         "/own",
         false,
         "/own",
         false},
        {"rejected --dir skips the registry", {"u", "--dir", "/empty"}, "/reg", "/own", false, "/own", false},
        {"rejected --dir, no own uninstall.exe",
         {"u", "--dir", "/empty"},
         "/reg",
         "/elsewhere",
         false,
         "/default",
         false},
        {"--dir last: the registry decides", {"u", "--dir"}, "/reg", "/own", false, "/reg", true},
        {"no --dir", {"u"}, "/reg", "/own", false, "/reg", true},
        {"the program name is no --dir", {"--dir", "/inst/a"}, std::nullopt, std::nullopt, false, "/default", true},
        {"--dir is case-sensitive", {"u", "--DIR", "/inst/a"}, "/reg", "/own", false, "/reg", true},
        {"registry folder without uninstall.exe", {"u"}, "/stale", "/own", false, "/own", true},
        {"nothing anywhere", {"u"}, std::nullopt, std::nullopt, false, "/default", true},
        {"dry: any --dir folder is taken", {"u", "--dir", "/not/there"}, "/reg", "/own", true, "/not/there", false},
        {"dry: any registry folder is taken", {"u"}, "/stale", "/own", true, "/stale", true},
    };
    for (const auto& c : cases) {
        bool read = false;
        InstallDirInputs in;
        in.args = c.args;
        // The location is passed as a callback rather than a value, so the resolver can leave it
        // uncalled and the test can see whether it did. The captures are by reference, which holds
        // because the inputs live no longer than this iteration.
        in.install_location = [&] {
            read = true;
            return c.location;
        };
        if (c.own) in.own_folder = fs::path(*c.own);
        // The default is the last resort and is returned without a check: /default is not among
        // the installed folders, yet cases expect it.
        in.default_dir = "/default";
        in.dry = c.dry;
        // Stands in for the look on disk. /stale is not in the set, so a real run passes over it
        // to /own, while a dry run accepts it.
        in.has_uninstaller = [&](const fs::path& d) { return installed.contains(d.string()); };
        EXPECT_EQ(resolve_install_dir_from(in), c.result) << c.name;
        EXPECT_EQ(read, c.registry_read) << c.name;
    }
}

TEST(InstallDir, CleanTargetsNeverStartFromARelativeBase) {
    struct Case {
        const char* name;
        bool wipe;
        fs::path roaming, local;
        // The folders to be deleted with their contents, in order, after the install folder. The
        // local app.kelvane goes with or without wipe; the two roaming folders go only with it.
        std::vector<std::string> recursive;
    };
    // A missing or relative base must add no target. Joined with a relative base, app.kelvane
    // would be looked up from the working folder, and a recursive delete could hit unrelated data
    // there.
    const Case cases[] = {
        {"keep settings", false, "/r", "/l", {"/l/app.kelvane"}},
        {"wipe", true, "/r", "/l", {"/l/app.kelvane", "/r/Kelvane", "/r/app.kelvane"}},
        {"no local base", true, "/r", "", {"/r/Kelvane", "/r/app.kelvane"}},
        {"relative roaming base", true, "Roaming", "/l", {"/l/app.kelvane"}},
        {"neither", true, "", "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> recursive;
        const auto targets = clean_targets("/inst", c.wipe, c.roaming, c.local);
        // Must stop the test here, since front() of an empty vector is undefined.
        ASSERT_FALSE(targets.empty()) << c.name;
        EXPECT_EQ(targets.front().path, fs::path("/inst")) << c.name;
        EXPECT_FALSE(targets.front().recursive) << c.name << ": the install folder goes only when empty";
        // Starts at 1 because the install folder, checked above, is the one target that is not
        // recursive.
        for (std::size_t i = 1; i < targets.size(); ++i) {
            EXPECT_TRUE(targets[i].recursive);
            recursive.push_back(targets[i].path.string());
        }
        EXPECT_EQ(recursive, c.recursive) << c.name;
    }
}

TEST(UninstallFlow, DryRunIsPacedAndTouchesNothing) {
    InstallWorld world;
    world.env.set("KELVANE_SETUP_DRY", "1");
    const fs::path dir = world.local() / "Kelvane";
    // Real files are laid out and wipe is on below, so any deletion that slips through the dry
    // mode has something to remove and shows up.
    world.lay_install_folder(dir);
    fs::create_directories(world.local() / "app.kelvane");
    Recorder r;
    ASSERT_TRUE(run_uninstall_with(r.hooks(), true, dir.string()));
    // The fake pauses are 700 after close, 1600 after restore and 500 after clean, which ends the
    // run at 2800.
    EXPECT_EQ(r.stages, (std::vector<std::pair<std::string, long>>{{"close", 0}, {"restore", 700}, {"clean", 2300}}));
    EXPECT_EQ(r.now.count(), 2800);
    EXPECT_TRUE(world.package_runs().empty());
    EXPECT_TRUE(fs::exists(dir / "uninstall.exe"));
    EXPECT_TRUE(fs::exists(world.local() / "app.kelvane"));
}

TEST(UninstallFlow, RemovesTheSuiteAndWithWipeTheSettings) {
    // Each pass has its own world, because the first one removes the install folder that the
    // second needs.
    for (const bool wipe : {false, true}) {
        InstallWorld world;
        // A folder with a space: uninstall.exe must get it unquoted after _?=.
        const fs::path dir = world.local() / "Kel vane";
        world.lay_install_folder(dir);
        // EBWebView lies one level down, so the local app.kelvane is not empty and goes only if it
        // is deleted recursively.
        for (auto d : {world.local() / "app.kelvane" / "EBWebView", world.roaming() / "Kelvane",
                       world.roaming() / "app.kelvane"})
            fs::create_directories(d);
        write_text(world.roaming() / "Kelvane" / "settings.json", "{}");
        pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane",
                            "InstallLocation", dir.string());

        Recorder r;
        auto done = run_uninstall_with(r.hooks(), wipe, dir.string());
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(r.names(), (std::vector<std::string>{"close", "restore", "clean"}));
        EXPECT_EQ(r.now.count(), 1500) << "the pause after --quit";

        const auto runs = world.package_runs();
        // The order matters as well as the count: the running program is asked to quit before
        // uninstall.exe starts, since Windows does not let a running program file be deleted.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0]["command_line"], "\"" + (dir / "Kelvane.exe").string() + "\" --quit");
        // In an NSIS uninstaller _?= must come last and takes the rest of the line as the folder,
        // so quotes would become part of the path. It also keeps the uninstaller from restarting
        // as a temporary copy, so the caller can wait for the real end and exit code.
        EXPECT_EQ(runs[1]["command_line"], "\"" + (dir / "uninstall.exe").string() + "\" /S _?=" + dir.string());

        EXPECT_FALSE(fs::exists(dir)) << "wipe " << wipe;
        EXPECT_FALSE(fs::exists(world.local() / "app.kelvane")) << "wipe " << wipe;
        // Only the roaming folders depend on wipe; the local one checked above is gone in both
        // passes.
        EXPECT_EQ(fs::exists(world.roaming() / "Kelvane"), !wipe);
        EXPECT_EQ(fs::exists(world.roaming() / "app.kelvane"), !wipe);
    }
}

TEST(UninstallFlow, AFolderWithOtherFilesStays) {
    InstallWorld world;
    const fs::path dir = world.local() / "Kelvane";
    world.lay_install_folder(dir);
    // A file the installer did not lay. The install folder is removed only when empty, so this
    // file keeps it in place, and the flow still reports success.
    write_text(dir / "notes.txt", "mine");
    Recorder r;
    ASSERT_TRUE(run_uninstall_with(r.hooks(), false, dir.string()));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    for (const char* f : {"Kelvane.exe", "KelvaneUninstall.exe", "uninstall.exe"})
        EXPECT_FALSE(fs::exists(dir / f)) << f;
}

TEST(UninstallFlow, WithoutTheMainProgramCloseIsImmediate) {
    InstallWorld world;
    const fs::path dir = world.local() / "Kelvane";
    world.lay_install_folder(dir);
    // With no Kelvane.exe there is nothing to send --quit to, so the pause of 1500 is skipped too
    // and the clock stays at 0.
    fs::remove(dir / "Kelvane.exe");
    Recorder r;
    ASSERT_TRUE(run_uninstall_with(r.hooks(), false, dir.string()));
    EXPECT_EQ(r.now.count(), 0);
    ASSERT_EQ(world.package_runs().size(), 1u);
    // One package program is laid under three names, so the logged role is what tells which of
    // them ran.
    EXPECT_EQ(world.package_runs()[0]["role"], "uninstall.exe");
}

TEST(UninstallFlow, FailuresOfTheRestoreStage) {
    struct Case {
        const char* name;
        std::function<void(InstallWorld&, const fs::path&)> arrange;
        // A function, because the first message contains the install path, which is known only
        // once the world exists. The texts say: not found, removal broke off (code 3), and
        // Kelvane.exe was not deleted, perhaps because it is still running.
        std::function<std::string(const fs::path&)> error;
    };
    const std::vector<Case> cases = {
        {"no uninstall.exe", [](InstallWorld&, const fs::path& d) { fs::remove(d / "uninstall.exe"); },
         [](const fs::path& d) { return "Не найден " + (d / "uninstall.exe").string() + "."; }},
        {"uninstall.exe exits with 3",
         [](InstallWorld& w, const fs::path&) { w.env.set("KELVANE_STANDIN_UNINSTALL_EXIT", "3"); },
         [](const fs::path&) { return std::string("Удаление прервалось (код 3)."); }},
        {"Kelvane.exe still there",
         [](InstallWorld& w, const fs::path&) { w.env.set("KELVANE_STANDIN_UNINSTALL_KEEP", "1"); },
         [](const fs::path&) { return std::string("Kelvane.exe не удалился: возможно, он ещё запущен."); }},
    };
    for (const auto& c : cases) {
        InstallWorld world;
        const fs::path dir = world.local() / "Kelvane";
        world.lay_install_folder(dir);
        fs::create_directories(world.local() / "app.kelvane");
        // Has to follow lay_install_folder, since the first case deletes one of the files just
        // laid.
        c.arrange(world, dir);
        Recorder r;
        // Wipe is on, so that a clean stage reached by mistake would delete as much as it can.
        auto done = run_uninstall_with(r.hooks(), true, dir.string());
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error(), c.error(dir)) << c.name;
        // The stages end at restore: user data must stay while the program itself has not been
        // removed.
        EXPECT_EQ(r.names(), (std::vector<std::string>{"close", "restore"})) << c.name;
        EXPECT_TRUE(fs::exists(world.local() / "app.kelvane")) << c.name << ": nothing cleaned";
    }
}

TEST(UninstallFlow, UnsetDataVariablesNeverDeleteUnderTheWorkingFolder) {
    InstallWorld world;
    // Lies outside the Roaming and Local folders, and is passed in directly, so unsetting the
    // variables does not affect how it is found.
    const fs::path dir = world.root() / "inst";
    world.lay_install_folder(dir);
    // What a relative base would hit: folders of these names in the working folder.
    const fs::path cwd = world.root() / "cwd";
    for (const char* d : {"Kelvane", "app.kelvane"}) fs::create_directories(cwd / d);
    // The folders the known-folder API names.
    const fs::path known = world.root() / "sim" / "Users" / "user" / "AppData";
    for (auto d : {known / "Roaming" / "Kelvane", known / "Roaming" / "app.kelvane", known / "Local" / "app.kelvane"})
        fs::create_directories(d);
    // The guard now holds two saved values for this variable. It restores them in reverse order,
    // so the value from before the test is put back last.
    world.env.unset("APPDATA");
    world.env.unset("LOCALAPPDATA");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd);
    Recorder r;
    auto done = run_uninstall_with(r.hooks(), true, dir.string());
    // The working folder belongs to the whole process. It is put back before the assertion, which
    // leaves the test on failure; later tests would otherwise start in a folder that the world has
    // deleted.
    fs::current_path(old_cwd);
    ASSERT_TRUE(done) << done.error();
    // These two survive only if no target was built from an empty base.
    EXPECT_TRUE(fs::exists(cwd / "Kelvane"));
    EXPECT_TRUE(fs::exists(cwd / "app.kelvane"));
    // The wipe must still happen: with the variables unset, the flow takes its bases from the
    // known folders instead of skipping the data. This differs from clean_targets, which drops a
    // missing base when called directly.
    EXPECT_FALSE(fs::exists(known / "Roaming" / "Kelvane"));
    EXPECT_FALSE(fs::exists(known / "Roaming" / "app.kelvane"));
    EXPECT_FALSE(fs::exists(known / "Local" / "app.kelvane"));
}

}  // namespace
}  // namespace kelvane::setup
