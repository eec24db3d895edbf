#pragma once
// Shared pieces of the shell tests: a stand-in desktop in a known state, an App around a
// fake host, temporary folders and child processes of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/app.hpp"
#include "support/fake_host.hpp"

namespace kelvane::shell::testing {

namespace standin = kelvane::platform::standin;
using testsupport::FakeHost;
using testsupport::reply_text;

inline std::string unique_name(std::string_view tag) {
    static std::atomic<int> counter{0};
    return "test.shell." + std::to_string(platform::GetCurrentProcessId()) + "." + std::string(tag) + "." +
           std::to_string(counter++);
}

inline std::filesystem::path make_temp_dir(std::string_view tag) {
    auto dir = std::filesystem::temp_directory_path() / unique_name(tag);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs one of the ShellChild scenarios of this program in a child process with `cwd` as
// its working folder (where it finds its inputs and leaves its results).
inline std::expected<platform::DWORD, std::string> start_child(std::string_view scenario,
                                                               const std::filesystem::path& cwd) {
    auto exe = platform::own_executable_path();
    if (!exe) return std::unexpected(exe.error());
    platform::StartProcess request;
    request.argv = {*exe, "--gtest_also_run_disabled_tests",
                    "--gtest_filter=ShellChild.DISABLED_" + std::string(scenario)};
    request.working_dir = cwd.string();
    return platform::start_process(request);
}

// The child's exit code, or nothing if it did not end within a minute.
inline std::optional<int> wait_child(platform::DWORD pid) {
    auto w = platform::wait_for_process(pid, 60000);
    if (w.result != platform::WaitResult::Exited || !w.exit_code) return std::nullopt;
    return static_cast<int>(*w.exit_code);
}

inline std::optional<int> run_child(std::string_view scenario, const std::filesystem::path& cwd) {
    auto pid = start_child(scenario, cwd);
    if (!pid) {
        ADD_FAILURE() << "cannot start the child: " << pid.error();
        return std::nullopt;
    }
    return wait_child(*pid);
}

inline standin::MonitorConfig monitor(int x, int y, int w, int h, double scale = 1.0, bool primary = false) {
    standin::MonitorConfig m;
    m.rect = {x, y, x + w, y + h};
    m.scale = scale;
    m.primary = primary;
    return m;
}

// A fresh stand-in desktop with one 1920x1080 monitor and an App around a fake host.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::reset();
        standin::set_monitors({monitor(0, 0, 1920, 1080, 1.0, true)}, false);
        host = std::make_shared<FakeHost>();
    }
    void TearDown() override {
        app.reset();
        standin::reset();
    }

    AppConfig base_config() {
        AppConfig c;
        c.info = {"Kelvane", "0.1.0", unique_name("app")};
        c.args = {"kelvane"};
        c.host = host;
        return c;
    }

    // Builds the App on this thread, which becomes its main thread.
    void build(AppConfig c) {
        auto built = App::build(std::move(c));
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        shell = app->handle();
    }
    void build() { build(base_config()); }

    std::shared_ptr<FakeHost> host;
    std::optional<App> app;
    ShellHandle shell;
};

}  // namespace kelvane::shell::testing
