// Scenarios that run in a child process started by the exit-code and single-instance
// tests (support.hpp: start_child). They are disabled so that a normal run skips them;
// each reads its inputs from and leaves its results in its working folder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "shell/fatal.hpp"
#include "shell/spawn.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

std::filesystem::path here() { return std::filesystem::current_path(); }

void record_fatal_to_file() {
    set_fatal_hook([](const FatalInfo& info) {
        write_file(here() / "fatal.txt", std::string(info.on_main_thread ? "main: " : "worker: ") + info.message);
    });
}

AppConfig child_config() {
    AppConfig c;
    c.info = {"Kelvane", "0.1.0", "test.shell.child"};
    c.args = {"kelvane"};
    return c;
}

[[noreturn]] void run_and_record(App& app) {
    std::string events;
    const int code = app.run([&](const ShellHandle&, const RunEvent& e) {
        events += e.kind == RunEventKind::Ready ? "ready\n" : "exit " + std::to_string(e.exit_code) + "\n";
        write_file(here() / "events.txt", events);
    });
    exit_process(code);
}

TEST(ShellChild, DISABLED_ExitFromTask) {
    AppConfig c = child_config();
    c.setup = [](const ShellHandle& shell) -> std::expected<void, std::string> {
        shell.spawn([shell] { shell.exit(7); });
        return {};
    };
    auto app = App::build(std::move(c));
    if (!app) exit_process(90);
    run_and_record(*app);
}

TEST(ShellChild, DISABLED_SetupFails) {
    record_fatal_to_file();
    AppConfig c = child_config();
    c.setup = [](const ShellHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no monitor answered"));
    };
    auto app = App::build(std::move(c));
    if (!app) exit_process(90);
    run_and_record(*app);
}

TEST(ShellChild, DISABLED_MainJobThrows) {
    record_fatal_to_file();
    AppConfig c = child_config();
    c.setup = [](const ShellHandle& shell) -> std::expected<void, std::string> {
        shell.run_on_main([] { throw std::runtime_error("bad job"); });
        return {};
    };
    auto app = App::build(std::move(c));
    if (!app) exit_process(90);
    run_and_record(*app);
}

// A task that throws ends only itself; the program goes on, and the fatal hook (which
// asks for the exit once it has written its line) ends it normally.
TEST(ShellChild, DISABLED_TaskThrows) {
    static ShellHandle slot;
    set_fatal_hook([](const FatalInfo& info) {
        write_file(here() / "fatal.txt", std::string(info.on_main_thread ? "main: " : "worker: ") + info.message);
        slot.exit(5);
    });
    AppConfig c = child_config();
    c.setup = [](const ShellHandle& shell) -> std::expected<void, std::string> {
        slot = shell;
        shell.spawn([] { throw std::runtime_error("bad task"); });
        return {};
    };
    auto app = App::build(std::move(c));
    if (!app) exit_process(90);
    run_and_record(*app);
}

// A detached worker that throws ends alone: the fatal hook hears of it with the thread's
// name, and another worker, started before it and still running, ends the program
// normally once the hook has spoken.
TEST(ShellChild, DISABLED_WorkerThrows) {
    static ShellHandle slot;
    static std::atomic<bool> reported{false};
    set_fatal_hook([](const FatalInfo& info) {
        write_file(here() / "fatal.txt", std::string(info.on_main_thread ? "main: " : "worker: ") + info.message);
        reported.store(true);
    });
    AppConfig c = child_config();
    c.setup = [](const ShellHandle& shell) -> std::expected<void, std::string> {
        slot = shell;
        spawn_detached("survivor", [] {
            while (!reported.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            slot.exit(6);
        });
        spawn_detached("doomed", [] { throw std::runtime_error("bad worker"); });
        return {};
    };
    auto app = App::build(std::move(c));
    if (!app) exit_process(90);
    run_and_record(*app);
}

// A later launch of the program whose identifier is in identifier.txt. With failed_code.txt
// present, a failed hand-over ends with that code; otherwise the default applies.
TEST(ShellChild, DISABLED_SecondLaunch) {
    AppConfig c = child_config();
    c.info.identifier = read_file(here() / "identifier.txt");
    c.args = {"kelvane", "--flag", "Привет мир", ""};
    c.on_second_instance = [](const ShellHandle&, const SecondLaunch&) {};
    c.single_instance_timeout = std::chrono::milliseconds(300);
    if (std::filesystem::exists(here() / "failed_code.txt")) {
        const int failed = std::stoi(read_file(here() / "failed_code.txt"));
        c.second_launch_exit_code = [failed](const ClaimResult& r) {
            return r.outcome == ClaimOutcome::HandOverFailed ? failed : 0;
        };
    }
    auto app = App::build(std::move(c));
    // Reaching this point means no running copy was found.
    exit_process(42);
}

}  // namespace
}  // namespace kelvane::shell::testing
