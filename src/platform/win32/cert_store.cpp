// Schannel trusts the user's certificate store itself: nothing to add.
#include "platform/detail/cert_store.hpp"

namespace kelvane::platform::detail {

std::string extra_trusted_certificates() { return {}; }

}  // namespace kelvane::platform::detail
