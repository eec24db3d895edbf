// The launcher's programs: the editor's name from where code.cmd lives, and starting the
// terminal and the editor (through the stand-in's cmd.exe from the system folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bar/launcher.hpp"
#include "base/text.hpp"
#include "support/standin_world.hpp"
#include "support/text_files.hpp"

namespace kelvane::bar {
namespace {

namespace fs = std::filesystem;

class EnvSet {
public:
    EnvSet(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvSet() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Launcher : public ::testing::Test {
protected:
    Launcher() {
        root_ = fs::temp_directory_path() / ("kvl" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Windows" / "System32");
    }
    ~Launcher() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A code.cmd probe that notes its start in `mark`.
    fs::path probe(const fs::path& dir, const fs::path& mark) {
        fs::create_directories(dir);
        const fs::path file = dir / "code.cmd";
        testsupport::write_text(file, "#!/bin/sh\necho started > '" + mark.string() + "'\n");
        ::chmod(file.c_str(), 0755);
        return file;
    }
    worldtest::StandinWorld world_;
    fs::path root_;
    EnvSet system_root_{"SystemRoot",
                        (fs::temp_directory_path() / ("kvl" + std::to_string(::getpid())) / "Windows").string()};
};

TEST_F(Launcher, EditorNameFollowsItsFolder) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case& c : {Case{"C:\\Program Files\\Microsoft VS Code\\bin\\code.cmd", "VS Code"},
                          Case{"C:\\Users\\a\\AppData\\Local\\Programs\\CURSOR\\resources\\code.cmd", "Cursor"},
                          Case{"C:\\tools\\vscode\\bin\\code.cmd", "VS Code"},
                          Case{"C:\\tools\\editor\\bin\\code.cmd", "Редактор кода"}}) {
        EXPECT_EQ(code_editor_name(c.path), c.name) << c.path;
    }
}

TEST_F(Launcher, AppsListTheTerminalAndTheEditorOnlyWhenFound) {
    {
        EnvSet path("PATH", std::nullopt);
        EXPECT_EQ(home_apps().dump(), R"([{"id":"terminal","name":"Терминал"}])");
    }
    probe(root_ / "Microsoft VS Code" / "bin", root_ / "unused");
    EnvSet path("PATH", (root_ / "Microsoft VS Code" / "bin").string());
    EXPECT_EQ(home_apps().dump(), R"([{"id":"terminal","name":"Терминал"},{"id":"editor","name":"VS Code"}])");
}

TEST_F(Launcher, EditorRunsTheCodeCmdFoundThroughTheSystemsCmd) {
    // A folder cmd would read as operators, variables and groups if the path were not quoted.
    const fs::path dir = root_ / "a&b (1) %PATH% !x!";
    const fs::path mark = root_ / "started";
    probe(dir, mark);
    // A code.cmd in the current folder is what a bare "code" would run.
    const fs::path trap = root_ / "trap";
    probe(trap, root_ / "trapped");
    const fs::path here = fs::current_path();
    fs::current_path(trap);
    EnvSet path("PATH", ";.;" + dir.string());
    auto ran = home_run("editor");
    fs::current_path(here);
    ASSERT_TRUE(ran) << ran.error();
    for (int i = 0; i < 200 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(root_ / "trapped"));
    const auto calls = worldtest::standin::recorded_calls();
    ASSERT_FALSE(calls.empty());
    const auto& start = calls.back();
    EXPECT_EQ(start.name, "CreateProcessW");
    ASSERT_EQ(start.args.size(), 2u);
    EXPECT_EQ(start.args[1], "CREATE_NO_WINDOW");
    EXPECT_EQ(start.args[0], "\"" + (root_ / "Windows" / "System32" / "cmd.exe").string() + "\" /c code.cmd");
}

TEST_F(Launcher, FailuresAreTexts) {
    {
        EnvSet path("PATH", ";.;relative");
        EXPECT_EQ(home_run("editor").error(), "Редактор кода не найден");
    }
    EXPECT_EQ(home_run("").error(), "unknown ");
    EXPECT_EQ(home_run("notepad").error(), "unknown notepad");
    EnvSet path("PATH", root_.string());  // no wt.exe anywhere
    auto terminal = home_run("terminal");
    ASSERT_FALSE(terminal);
    EXPECT_FALSE(terminal.error().empty());
}

}  // namespace
}  // namespace kelvane::bar
