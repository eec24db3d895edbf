// The program with test-only fatal-error triggers, for the process-level tests of the
// fatal-error paths. KELVANE_TEST_PANIC=main or worker: once setup is done, both desktop
// pages are taken as ready; as soon as the desktop-icons worker has hidden Explorer's
// icons, a main-thread job (main) or a worker thread (worker) fails.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/program.hpp"
#include "base/env.hpp"
#include "desk/desk_icons.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "shell/fatal.hpp"
#include "shell/spawn.hpp"

namespace {

namespace desk = kelvane::desk;

// A test that sees this code knows the icons were never hidden, so the failure after it
// would have proved nothing.
constexpr int kIconsNeverHidden = 77;

void wait_until_icons_hidden() {
    // Inside the program under test: wait for its own desktop-icons worker's pass.
    for (int i = 0; i < 3000 && !desk::explorer_icons_hidden(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!desk::explorer_icons_hidden()) kelvane::shell::exit_process(kIconsNeverHidden);
}

void arm(const kelvane::shell::ShellHandle& app) {
    const auto mode = kelvane::base::env_get("KELVANE_TEST_PANIC");
    if (!mode) return;
    desk::desk_ready_update("desktop-0", true);
    desk::desk_ready_update("desktop-1", true);
    desk::desk_icons_send(desk::DeskIconsMsg::Refresh{});
    if (*mode == "main") {
        kelvane::shell::spawn_detached("test_trigger", [app] {
            wait_until_icons_hidden();
            app.run_on_main([] { throw std::runtime_error("test failure on the main thread"); });
        });
    } else if (*mode == "worker") {
        kelvane::shell::spawn_detached("test_failing_worker", [] {
            wait_until_icons_hidden();
            throw std::runtime_error("test failure in a worker");
        });
    }
}

}  // namespace

int main(int argc, char** argv) { return kelvane::app::program_main(std::vector<std::string>(argv, argv + argc), arm); }
