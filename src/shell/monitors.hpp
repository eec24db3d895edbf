#pragma once
// Monitors as the shell lists them, read from the platform.
#include <expected>
#include <string>
#include <vector>

#include "platform/monitor.hpp"
#include "shell/types.hpp"

namespace kelvane::shell {

MonitorInfo to_monitor_info(const platform::MonitorDesc& desc);

// All monitors in the system's order; an error when the system reports none.
std::expected<std::vector<MonitorInfo>, std::string> list_monitors();

std::expected<MonitorInfo, std::string> primary_monitor_info();

// The monitor of the given HMONITOR value.
std::expected<MonitorInfo, std::string> monitor_info_of(std::uintptr_t handle);

}  // namespace kelvane::shell
