#include "media/volume.hpp"

#include <memory>

#include <nlohmann/json.hpp>

namespace kelvane::media {

void volume_thread(shell::ShellHandle, bool) {
    // Not built yet: the volume watch; the thread ends at once and publishes nothing.
}

void volume_toggle_mute(const ToggleMute& toggle, std::optional<bool> music) {
    if (toggle) toggle(music.value_or(false));
}

void register_volume_commands(command::CommandTable& table) {
    // Not built yet: the volume threads take no messages, so toggling the mute sends nothing,
    // as before those threads have started.
    register_volume_commands(table, [](bool) {});
}

void register_volume_commands(command::CommandTable& t, ToggleMute toggle) {
    using namespace command;
    auto s = std::make_shared<const ToggleMute>(std::move(toggle));
    t.add("volume_toggle_mute", CommandMode::Main, args(arg::opt_bool("music")),
          [s](const CommandContext&, std::optional<bool> music) { volume_toggle_mute(*s, music); });
}

}  // namespace kelvane::media
