// How the network log and the bar's connection list join the program (state/subsystem.hpp).
#include "netlog/subsystem.hpp"

#include "netlog/app_connections.hpp"
#include "netlog/blocks.hpp"
#include "netlog/netlog_window.hpp"

namespace kelvane::netlog {

namespace {

void register_commands(command::CommandTable& table) {
    register_connection_commands(table);
    register_netlog_window_commands(table);
    register_block_commands(table);
}

}  // namespace

const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "netlog",
        .register_commands = &register_commands,
        .settings_reactions = {},
        .starters = {},
    };
    return s;
}

}  // namespace kelvane::netlog
