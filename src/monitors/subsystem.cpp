// How the system and network monitors join the program (state/subsystem.hpp).
#include "monitors/app_connections.hpp"
#include "monitors/connections.hpp"
#include "monitors/machine_commands.hpp"
#include "monitors/netlog_window.hpp"
#include "monitors/threads.hpp"
#include "monitors/vpn.hpp"
#include "state/subsystem.hpp"

namespace kelvane::monitors {

namespace {

void register_commands(command::CommandTable& table) {
    register_connection_commands(table);
    register_netlog_window_commands(table);
    register_machine_commands(table);
}

}  // namespace

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "monitors",
        .register_commands = &register_commands,
        .settings_reactions = {},
        .starters =
            {
                state::thread_starter(StartStage::Background, 20, "stats_thread",
                                      [](shell::ShellHandle app) { stats_thread(app); }),
                state::thread_starter(StartStage::Background, 130, "vpn_thread",
                                      [](shell::ShellHandle app) {
                                          // The connection list and the DNS log route through
                                          // the tunnel's address while its adapter is up.
                                          set_vpn_address_source([]() -> std::optional<std::string> {
                                              auto a = find_vpn_adapter();
                                              return a && a->up ? a->ip : std::nullopt;
                                          });
                                          vpn_thread(app);
                                      }),
                state::thread_starter(StartStage::Background, 160, "procs_thread",
                                      [](shell::ShellHandle app) { procs_thread(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::monitors
