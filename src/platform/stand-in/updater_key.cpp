#include <filesystem>

#include "base/files.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/updater_key.hpp"

namespace kelvane::platform {

std::optional<std::string> local_updater_key() {
    auto text = base::read_file(std::filesystem::path(standin::sim_root()) / "updater.pub");
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace kelvane::platform
