#include "platform/updater_key.hpp"

namespace kelvane::platform {

// An installed program trusts only the key it was built with.
std::optional<std::string> local_updater_key() { return std::nullopt; }

}  // namespace kelvane::platform
