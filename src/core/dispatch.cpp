#include "core/dispatch.hpp"

#include "core/generic_commands.hpp"
#include "core/updater.hpp"

namespace kelvane::core {

std::shared_ptr<const CommandTable> build_command_table(std::span<const CommandRegistrar> more) {
    auto table = std::make_shared<CommandTable>();
    register_generic_commands(*table);
    register_hub_commands(*table);
    register_update_commands(*table);
    for (CommandRegistrar r : more)
        if (r) r(*table);
    return table;
}

void install_dispatcher(shell::AppConfig& config, std::span<const CommandRegistrar> more) {
    install_command_dispatcher(config, build_command_table(more));
}

}  // namespace kelvane::core
