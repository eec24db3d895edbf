// The install flow: its pure pieces, its pacing on a fake clock, and real runs of the
// stand-in installer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/registry.hpp"
#include "setup/install_flow.hpp"
#include "setup/install_world.hpp"

namespace kelvane::setup {
namespace {

using installtest::InstallWorld;
using installtest::read_text;
using installtest::Recorder;
using installtest::write_text;
using nlohmann::json;
namespace fs = std::filesystem;
namespace pf = kelvane::platform;

// Both keys are given relative to HKEY_CURRENT_USER, which reg_text supplies as the root.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane";

// The span borrows the string's buffer, so the string must outlive the flow call that reads it;
// the tests keep it in a local for that reason.
std::span<const std::byte> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A failed lookup becomes nullopt, which is distinct from a value holding empty text. A comparison
// with a string therefore fails when the value is absent, and EXPECT_FALSE can check for absence.
std::optional<std::string> reg_text(std::string_view key, std::string_view value) {
    auto v = pf::RegGetValueW(pf::HKEY_CURRENT_USER, key, value, pf::RRF_RT_REG_SZ);
    if (!v) return std::nullopt;
    return v->text;
}

TEST(InstallPieces, DisplayIconNamesAProgramOnlyByAnExeExtension) {
    // What counts is the text from the last dot of the last path component, compared without
    // regard to case. Kelvane.exe,0 ends in .exe,0 and is refused, while KELVANE.EXE passes.
    struct Case {
        const char* path;
        bool exe;
    };
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Kelvane\\Kelvane.exe", true},
        {"C:\\K\\KELVANE.EXE", true},
        {"C:\\K\\Kelvane.Exe", true},
        {"C:\\K\\Kelvane.exe,0", false},  // an icon index after the path
        {"C:\\K\\.exe", false},           // the only dot comes first: no extension
        {"C:\\K.exe\\Kelvane", false},    // a dot in a folder name does not count
        {"C:\\K\\Kelvane.ex", false},
        {"C:\\K\\Kelvane.exee", false},
        {"Kelvane.exe", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(names_exe_file(c.path), c.exe) << c.path;
}

TEST(InstallPieces, MergedSettingsKeepOtherKeysAndReplaceChosenOnesWhole) {
    struct Case {
        const char* name;
        // nullopt means there is no stored file. A stored value that is not an object, such as [1,
        // 2], is treated the same way: the merge starts from an empty object.
        std::optional<json> current;
        json choices;
        // Compared as exact text: two-space indent, keys sorted at every level and no newline at
        // the end. The merge works on top-level keys only, so choosing bar_theme with just a style
        // drops the stored radius of 3.
        const char* text;
    };
    const Case cases[] = {
        {"extra keys stay, accent replaced",
         json{{"accent", "rose"}, {"zeta", 1}, {"custom_items", json::array({1.5})}}, json{{"accent", "mint"}},
         "{\n  \"accent\": \"mint\",\n  \"custom_items\": [\n    1.5\n  ],\n  \"zeta\": 1\n}"},
        {"an object choice replaces the stored object, not merged into it",
         json{{"bar_theme", {{"style", "solid"}, {"radius", 3}}}}, json{{"bar_theme", {{"style", "notch"}}}},
         "{\n  \"bar_theme\": {\n    \"style\": \"notch\"\n  }\n}"},
        {"a stored array is no base", json::array({1, 2}), json{{"autostart", false}}, "{\n  \"autostart\": false\n}"},
        {"no file", std::nullopt, json{{"b", {{"z", 1}, {"a", 2}}}, {"a", true}},
         "{\n  \"a\": true,\n  \"b\": {\n    \"a\": 2,\n    \"z\": 1\n  }\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(merged_settings_text(c.current, c.choices), c.text) << c.name;
}

TEST(InstallPieces, AnUnusableSettingsFileIsSetAsideBeforeTheMerge) {
    InstallWorld world;
    const fs::path dir = world.roaming() / "Kelvane";
    struct Case {
        const char* name;
        const char* content;
        bool set_aside;
    };
    const Case cases[] = {
        {"not JSON", "{\"accent\": \"rose\",", true},
        {"JSON, not an object", "[1, 2, 3]", true},
        {"a readable object", "{\"accent\": \"rose\", \"keep\": 7}", false},
    };
    for (const auto& c : cases) {
        // Clears the backup of the previous case too, which would otherwise make the set_aside
        // check of the third case fail.
        fs::remove_all(dir);
        write_text(dir / "settings.json", c.content);
        ASSERT_TRUE(merge_settings_file(dir, json{{"accent", "mint"}})) << c.name;
        EXPECT_EQ(fs::exists(dir / "settings.json.bak"), c.set_aside) << c.name;
        if (c.set_aside) {
            // The backup must keep the rejected text byte for byte, so that nothing the user had
            // is lost, while the new file holds the choices alone.
            EXPECT_EQ(read_text(dir / "settings.json.bak"), c.content) << c.name;
            EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"accent\": \"mint\"\n}") << c.name;
        } else {
            EXPECT_EQ(read_text(dir / "settings.json"), "{\n  \"accent\": \"mint\",\n  \"keep\": 7\n}") << c.name;
        }
    }
    // A second broken file never replaces the first one kept.
    fs::remove_all(dir);
    write_text(dir / "settings.json", "first broken");
    // This merge moves the broken text to settings.json.bak and leaves valid JSON behind, so the
    // file has to be broken again before the second merge. That one finds the .bak name taken and
    // uses .bak-2.
    ASSERT_TRUE(merge_settings_file(dir, json{{"accent", "mint"}}));
    write_text(dir / "settings.json", "second broken");
    ASSERT_TRUE(merge_settings_file(dir, json{{"accent", "sky"}}));
    EXPECT_EQ(read_text(dir / "settings.json.bak"), "first broken");
    EXPECT_EQ(read_text(dir / "settings.json.bak-2"), "second broken");
}

TEST(InstallFlow, DryRunsArePacedOnTheirClock) {
    InstallWorld world;
    world.env.set("KELVANE_SETUP_DRY", "");
    struct Case {
        const char* name;
        // json(nullptr) fills the optional with a JSON null, which is not the same input as
        // nullopt. Both must skip the work of the configure stage.
        std::optional<json> choices;
        // Each stage is paired with the fake time in milliseconds at which it was announced. The
        // flow pauses 600 after unpack and 1800 after install, which gives 2400; only with choices
        // does configure add 400, ending at 2800.
        std::vector<std::pair<std::string, long>> stages;
        long end;
    };
    const Case cases[] = {
        {"choices",
         json{{"autostart", true}, {"accent", "mint"}},
         {{"unpack", 0}, {"install", 600}, {"configure", 2400}},
         2800},
        {"null choices end with the third stage",
         json(nullptr),
         {{"unpack", 0}, {"install", 600}, {"configure", 2400}},
         2400},
        {"no choices", std::nullopt, {{"unpack", 0}, {"install", 600}, {"configure", 2400}}, 2400},
    };
    for (const auto& c : cases) {
        Recorder r;
        // The installer bytes are empty: a dry run has to succeed without a package.
        ASSERT_TRUE(run_install_with(r.hooks(), {}, c.choices)) << c.name;
        EXPECT_EQ(r.stages, c.stages) << c.name;
        EXPECT_EQ(r.now.count(), c.end) << c.name;
    }
    // Nothing was installed or written.
    EXPECT_TRUE(fs::is_empty(world.local()));
    EXPECT_TRUE(fs::is_empty(world.roaming()));
    EXPECT_TRUE(fs::is_empty(world.tmp()));
    // One world serves all the cases, so the checks after the loop cover them together. The first
    // case asks for autostart, so a missing Run value shows that dry mode holds back the registry
    // write as well.
    EXPECT_FALSE(reg_text(kRunKey, "Kelvane"));
}

TEST(InstallFlow, InstallsAndMergesTheChoices) {
    InstallWorld world;
    // The accent is there to be replaced; the null bar_items and the nested list are there to
    // survive. A stored null counts as a value and must not be dropped by the merge.
    write_text(world.roaming() / "Kelvane" / "settings.json",
               R"({"accent": "rose", "bar_items": null, "custom_items": [{"id": "a"}]})");
    const std::string bytes = installtest::installer_bytes();
    const json choices = {{"autostart", true},
                          {"accent", "mint"},
                          {"desk_icons", false},
                          {"bar_theme", {{"style", "notch"}, {"preset", "notch"}, {"custom", false}}}};
    Recorder r;
    auto done = run_install_with(r.hooks(), as_bytes(bytes), choices);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(r.names(), (std::vector<std::string>{"unpack", "install", "configure"}));
    EXPECT_EQ(r.now.count(), 0) << "a real run has no pauses of its own";

    const fs::path dir = world.local() / "Kelvane";
    for (const char* f : {"Kelvane.exe", "KelvaneUninstall.exe", "uninstall.exe"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_EQ(reg_text(kUninstallKey, "DisplayIcon"), (dir / "Kelvane.exe").string());
    // The Run value is a command line, so the path stands in quotes; a space in the user's folder
    // would otherwise split it. DisplayIcon and main_exe_path hold the bare path.
    EXPECT_EQ(reg_text(kRunKey, "Kelvane"), "\"" + (dir / "Kelvane.exe").string() + "\"");
    EXPECT_EQ(main_exe_path(), (dir / "Kelvane.exe").string());

    // The installer ran silently from the temporary folder under its versioned name, and is gone.
    const auto runs = world.package_runs();
    // An assertion, since runs[0] is read below and would be out of range if nothing had run.
    ASSERT_EQ(runs.size(), 1u);
    // The flow runs inside this test process, so the process id in the file name is known here and
    // the whole path can be compared.
    const std::string temp =
        (world.tmp() / ("Kelvane_0.1.0_setup_" + std::to_string(pf::GetCurrentProcessId()) + ".exe")).string();
    EXPECT_EQ(runs[0]["command_line"], "\"" + temp + "\" /S");
    EXPECT_FALSE(fs::exists(temp));

    // The keys of bar_theme were given as style, preset, custom and come out sorted, as do the
    // stored and chosen keys at the top level.
    EXPECT_EQ(read_text(world.roaming() / "Kelvane" / "settings.json"),
              "{\n  \"accent\": \"mint\",\n  \"autostart\": true,\n  \"bar_items\": null,\n  \"bar_theme\": {\n"
              "    \"custom\": false,\n    \"preset\": \"notch\",\n    \"style\": \"notch\"\n  },\n"
              "  \"custom_items\": [\n    {\n      \"id\": \"a\"\n    }\n  ],\n  \"desk_icons\": false\n}");
    EXPECT_FALSE(fs::exists(world.roaming() / "Kelvane" / "settings.json.tmp"));
}

TEST(InstallFlow, AutostartIsOnlyEverWrittenNeverRemoved) {
    struct Case {
        const char* name;
        std::optional<json> choices;
        // Tells whether the settings file changes at all. An autostart of false or "yes" is still
        // merged as an ordinary setting though it writes no Run value; null choices leave the file
        // as it was.
        bool settings_touched;
    };
    const Case cases[] = {
        {"autostart false", json{{"autostart", false}}, true},
        {"autostart not a boolean", json{{"autostart", "yes"}}, true},
        {"null choices", json(nullptr), false},
    };
    const std::string bytes = installtest::installer_bytes();
    for (const auto& c : cases) {
        InstallWorld world;
        // An older Run value is planted so that both mistakes would show: a removal would make it
        // absent, and a write would replace C:\old with the new install folder.
        pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, "Kelvane", "\"C:\\old\\Kelvane.exe\"");
        // Compact on purpose: the flow writes indented text, so any rewrite of the file shows up
        // as a difference.
        const std::string before = "{\"accent\":\"rose\"}";
        write_text(world.roaming() / "Kelvane" / "settings.json", before);
        Recorder r;
        ASSERT_TRUE(run_install_with(r.hooks(), as_bytes(bytes), c.choices)) << c.name;
        EXPECT_EQ(reg_text(kRunKey, "Kelvane"), "\"C:\\old\\Kelvane.exe\"") << c.name;
        const std::string after = read_text(world.roaming() / "Kelvane" / "settings.json");
        EXPECT_EQ(after != before, c.settings_touched) << c.name << ": " << after;
    }
}

TEST(InstallFlow, FailuresStopAtTheirStageWithTheirText) {
    const std::string bytes = installtest::installer_bytes();
    struct Case {
        const char* name;
        std::function<void(InstallWorld&)> arrange;
        // Only the start is compared, because the texts ending in a colon are followed by a detail
        // of the failure. In order they say: installation broke off (code 2), Kelvane.exe not
        // found after installing, could not unpack the installer, could not save the appearance.
        std::string error_start;
        // A stage is announced before its work begins, so the failing stage is the last one
        // listed.
        std::vector<std::string> stages;
    };
    const std::vector<Case> cases = {
        {"installer exits with 2",
         [](InstallWorld& w) { w.env.set("KELVANE_STANDIN_INSTALLER_EXIT", "2"); },
         "Установка прервалась (код 2).",
         {"unpack", "install"}},
        {"no Kelvane.exe after the run",
         [](InstallWorld& w) { w.env.set("KELVANE_STANDIN_INSTALLER_OMIT", "Kelvane.exe"); },
         "После установки не найден Kelvane.exe.",
         {"unpack", "install"}},
        {"temporary folder missing",
         [](InstallWorld& w) { w.env.set("TMPDIR", (w.root() / "gone").string()); },
         "Не удалось распаковать установщик: ",
         {"unpack"}},
        {"settings folder cannot be made",
         [](InstallWorld& w) {
             // A plain file stands where the APPDATA folder should be, so no folder can be created
             // below it. Unlike permission bits, this also stops a test run with root rights.
             write_text(w.root() / "file", "x");
             w.env.set("APPDATA", (w.root() / "file").string());
         },
         "Не удалось сохранить оформление: ",
         {"unpack", "install", "configure"}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that its EnvGuard restores TMPDIR before the next world is
        // built. That constructor calls fs::temp_directory_path(), which throws while TMPDIR names
        // a missing folder.
        InstallWorld world;
        c.arrange(world);
        Recorder r;
        // The choices must be a real object: with null choices the configure stage writes no
        // settings, and the last case could not fail.
        auto done = run_install_with(r.hooks(), as_bytes(bytes), json{{"accent", "mint"}});
        ASSERT_FALSE(done) << c.name;
        // rfind from position 0 can match only at the very start, so this is a prefix test; a text
        // that starts otherwise gives npos.
        EXPECT_EQ(done.error().rfind(c.error_start, 0), 0u) << c.name << ": " << done.error();
        EXPECT_EQ(r.names(), c.stages) << c.name;
        // Whatever happened, no installer is left in the temporary folder.
        EXPECT_TRUE(fs::is_empty(world.tmp())) << c.name;
    }
}

}  // namespace
}  // namespace kelvane::setup
