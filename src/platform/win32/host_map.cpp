// Windows resolves host names itself.
#include "platform/detail/host_map.hpp"

namespace kelvane::platform::detail {

std::vector<std::string> connect_to_entries() { return {}; }

}  // namespace kelvane::platform::detail
