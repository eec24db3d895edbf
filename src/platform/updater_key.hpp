#pragma once
// A machine's own updater key, which takes the place of the compiled-in one.
//
// Stand-in: the text of <stand-in root>/updater.pub (a minisign public-key file) when that
// file exists, so tests can sign updates with a key pair of their own. Windows: never.
#include <optional>
#include <string>

namespace kelvane::platform {

std::optional<std::string> local_updater_key();

}  // namespace kelvane::platform
