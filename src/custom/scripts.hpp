#pragma once
// Script widgets: a PowerShell script run on an interval, whose one JSON value is published
// on `script:<name>`. One is started: `peripherals`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "custom/runner.hpp"
#include "shell/handle.hpp"

namespace kelvane::custom {

struct ScriptWidget {
    std::string name;
    std::uint64_t index = 0;      // start delay: index x 0.4 s
    std::uint64_t interval = 30;  // seconds between the end of one run and the next
    std::string path;
};

// USERPROFILE\.config\ruru\scripts\peripherals.ps1 (relative without USERPROFILE).
std::string peripherals_script_path();

// powershell.exe -NoProfile -ExecutionPolicy Bypass -File <path>.
platform::ChildStart script_command(const std::string& path);

// One run's value: the one JSON value printed, or null (no start, nothing or more than one
// value printed, not JSON, or still running at the limit, when the script and what it
// started are ended).
base::Json run_script(const std::string& path, const RunLimits& limits = {});

struct ScriptWorld {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<base::Json(const std::string& path)> run;
    std::function<void(const std::string& topic, const base::Json& value)> publish;
    // Asked before each run; false ends the loop (the program's own never says false).
    std::function<bool()> go_on = [] { return true; };
};

void script_loop(const ScriptWorld& world, const ScriptWidget& widget);

// Starts the peripherals script's thread.
void scripts_start(const shell::ShellHandle& app);

}  // namespace kelvane::custom
