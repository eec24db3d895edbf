#pragma once
// The certificates the HTTPS client trusts besides the system's CAs, as PEM text.
//
// Stand-in: every certificate of the PEM files in <stand-in root>/certs/ (its model of the
// user's certificate store), in file name order; text outside the certificate blocks is
// left out, so a broken file can never take the system's CAs away. Windows: nothing, since
// Schannel reads the user's own store itself.
#include <string>

namespace kelvane::platform::detail {

std::string extra_trusted_certificates();

}  // namespace kelvane::platform::detail
