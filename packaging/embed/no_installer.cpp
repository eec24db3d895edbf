// The uninstaller build carries no installer.
#include "setup/install_flow.hpp"

namespace kelvane::setup {

std::span<const std::byte> packaged_installer() { return {}; }

}  // namespace kelvane::setup
