#pragma once
// The main program around the core's entry: the browser host that shows the web views,
// with the virtual screen of the stand-in desktop where there is one.
#include <functional>
#include <string>
#include <vector>

#include "shell/handle.hpp"

namespace kelvane::app {

// Runs the program; returns only where the entry returns (--restore-icons).
// `after_setup` is for test programs.
int program_main(std::vector<std::string> args, std::function<void(const shell::ShellHandle&)> after_setup = {});

}  // namespace kelvane::app
