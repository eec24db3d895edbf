#pragma once
// The setup program around its start-up: the browser host that shows its page, with the
// virtual screen of the stand-in desktop where there is one.
#include <string>
#include <vector>

#include "setup/setup_common.hpp"

namespace kelvane::app {

[[noreturn]] void setup_program_main(std::vector<std::string> args, setup::SetupMode mode);

}  // namespace kelvane::app
