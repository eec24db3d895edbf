/*
 * Converts the platform's monitor descriptions into the shell's own records and finds one by its
 * primary flag or its handle. Both lookups enumerate afresh through list_monitors and pass its
 * error on, so no monitor list is kept between calls.
 */
#include "shell/monitors.hpp"

namespace kelvane::shell {

MonitorInfo to_monitor_info(const platform::MonitorDesc& d) {
    MonitorInfo m;
    m.name = d.name;
    m.position = {d.rcMonitor.left, d.rcMonitor.top};
    m.size = {d.rcMonitor.width(), d.rcMonitor.height()};
    m.work_area = {{d.rcWork.left, d.rcWork.top}, {d.rcWork.width(), d.rcWork.height()}};
    m.scale_factor = d.scale > 0 ? d.scale : 1.0;
    m.primary = d.primary;
    m.handle = d.handle.value;
    return m;
}

std::expected<std::vector<MonitorInfo>, std::string> list_monitors() {
    std::vector<MonitorInfo> out;
    for (const auto& d : platform::EnumDisplayMonitors()) out.push_back(to_monitor_info(d));
    if (out.empty()) return std::unexpected(std::string("the system reports no monitor"));
    return out;
}

std::expected<MonitorInfo, std::string> primary_monitor_info() {
    auto all = list_monitors();
    if (!all) return std::unexpected(all.error());
    for (auto& m : *all)
        if (m.primary) return m;
    // The list can't be empty here, since list_monitors turns an empty one into an error; when no
    // monitor is flagged primary, the first one stands in.
    return all->front();
}

std::expected<MonitorInfo, std::string> monitor_info_of(std::uintptr_t handle) {
    auto all = list_monitors();
    if (!all) return std::unexpected(all.error());
    for (auto& m : *all)
        if (m.handle == handle) return m;
    return std::unexpected(std::string("the monitor is no longer connected"));
}

}  // namespace kelvane::shell
