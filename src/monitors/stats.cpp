/*
 * Samples the machine tick by tick and hands each sample to a bounded history and to the hub.
 * stats_loop drives it: StatsSampler::tick reads the sources, push_stats_sample stores the result
 * under the history's lock, and publish_sys_stats sends it on. Load and traffic are differences
 * between readings, so CpuSamplerState and InterfaceList carry the previous counters along. The
 * sampler belongs to its loop; the history, kept in MonitorsState, is shared with the command that
 * reads it.
 */
#include "monitors/stats.hpp"

#include <charconv>
#include <cmath>
#include <deque>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "monitors/monitors_state.hpp"
#include "monitors/processes.hpp"
#include "state/hub.hpp"

namespace kelvane::monitors {

namespace pf = kelvane::platform;

namespace {

base::Guarded<std::deque<StatsSample>>& history() { return monitors_state().history; }

}  // namespace

float sample_cpu(CpuSamplerState& state, const std::optional<pf::SYSTEM_TIMES>& times) {
    if (!times) return 0;
    // Kernel time already includes idle time, so kernel plus user is the whole span and idle is
    // taken off it: a total grown by 1000 with idle grown by 750 gives 25 percent.
    const std::uint64_t total = times->kernel + times->user;
    float result = 0;
    if (state.has_previous && total > state.previous_total) {
        const std::uint64_t elapsed = total - state.previous_total;
        const std::uint64_t idle_delta = times->idle - state.previous_idle;
        // If idle went backwards, its unsigned difference wraps to a huge number, exceeds elapsed
        // and counts as no load.
        const std::uint64_t busy = idle_delta > elapsed ? 0 : elapsed - idle_delta;
        result = static_cast<float>(busy) * 100.0f / static_cast<float>(elapsed);
    }
    state.has_previous = true;
    state.previous_idle = times->idle;
    state.previous_total = total;
    return result;
}

float sample_cpu(CpuSamplerState& state) { return sample_cpu(state, pf::GetSystemTimes()); }

bool listed_interface(const pf::MIB_IF_ROW2& row) {
    return row.MediaConnectState != pf::MediaConnectStateDisconnected &&
           (row.TransmitLinkSpeed != 0 || row.ReceiveLinkSpeed != 0) && row.PhysicalAddressLength != 0;
}

void InterfaceList::read(const std::vector<pf::MIB_IF_ROW2>& table) {
    list_.clear();
    for (const auto& row : table)
        if (listed_interface(row))
            list_.push_back({row.InterfaceLuid, row.Alias, row.InOctets, row.InOctets, row.OutOctets, row.OutOctets});
}

void InterfaceList::refresh(const std::vector<pf::MIB_IF_ROW2>& table) {
    std::unordered_map<std::uint64_t, const NetInterface*> old;
    // The map points into list_, so list_ must stay unchanged until the new list is complete.
    for (const auto& i : list_) old.emplace(i.luid, &i);
    std::vector<NetInterface> next;
    for (const auto& row : table) {
        if (!listed_interface(row)) continue;
        NetInterface i{row.InterfaceLuid, row.Alias, row.InOctets, row.InOctets, row.OutOctets, row.OutOctets};
        // Matching by luid rather than by name keeps the counters of an interface that was
        // renamed.
        if (auto it = old.find(row.InterfaceLuid); it != old.end()) {
            i.previous_rx = it->second->rx;
            i.previous_tx = it->second->tx;
        }
        next.push_back(std::move(i));
    }
    list_ = std::move(next);
}

std::pair<std::uint64_t, std::uint64_t> sum_network_bytes(const std::vector<NetInterface>& interfaces) {
    std::uint64_t down = 0, up = 0;
    for (const auto& i : interfaces) {
        if (i.name.find("Loopback") != std::string::npos) continue;
        // Each direction is checked on its own, so a counter that restarts, say from 5000 to 200,
        // drops only that direction for this reading.
        if (i.rx >= i.previous_rx) down += i.rx - i.previous_rx;
        if (i.tx >= i.previous_tx) up += i.tx - i.previous_tx;
    }
    return {down, up};
}

std::string system_drive_root(const std::optional<std::string>& system_drive) {
    std::string drive = system_drive && base::is_valid_utf8(*system_drive) ? *system_drive : std::string("C:");
    return drive + "\\";
}

std::pair<std::uint64_t, std::uint64_t> system_drive_usage() {
    auto space = pf::GetDiskFreeSpaceExW(system_drive_root(base::env_get("SystemDrive")));
    if (!space) return {0, 0};
    const std::uint64_t used =
        space->total_free_bytes > space->total_bytes ? 0 : space->total_bytes - space->total_free_bytes;
    return {used, space->total_bytes};
}

StatsSources StatsSources::from_machine() {
    return StatsSources{
        .interface_table = [] { return pf::GetIfTable2(); },
        .system_times = [] { return pf::GetSystemTimes(); },
        .tick_count_ms = [] { return pf::GetTickCount64(); },
        .drive_usage = [] { return system_drive_usage(); },
        .memory = [] { return pf::GlobalMemoryStatusEx(); },
    };
}

StatsSampler::StatsSampler(StatsSources sources) : sources_(std::move(sources)) {
    // These first readings are only baselines: they let the first tick report traffic since
    // construction, and the first load reading, on tick 1, measure a real difference.
    if (auto table = sources_.interface_table()) interfaces_.read(*table);
    (void)sample_cpu(cpu_, sources_.system_times());
}

// sample_ lives on between ticks, so values not read on this tick repeat the last ones. With n_
// starting at 0, the first sample has drive and memory figures but a load of 0; the load is first
// measured for the second sample.
StatsSample StatsSampler::tick() {
    // A table that cannot be read counts as no interfaces for this tick.
    interfaces_.refresh(sources_.interface_table().value_or(std::vector<pf::MIB_IF_ROW2>{}));
    // After an unreadable table every interface is new on the next tick, so the traffic of that
    // gap is not counted.
    std::tie(sample_.down, sample_.up) = sum_network_bytes(interfaces_.interfaces());
    sample_.uptime = sources_.tick_count_ms() / 1000;
    if (n_ % 2 == 1) sample_.cpu = sample_cpu(cpu_, sources_.system_times());
    if (n_ % 30 == 0) std::tie(sample_.disk_used, sample_.disk_total) = sources_.drive_usage();
    // A failed memory reading keeps the earlier figures, whereas a failed drive reading stores
    // what the source returns, (0, 0) with the real one.
    if (n_ % 4 == 0)
        if (auto mem = sources_.memory()) {
            sample_.mem_total = mem->ullTotalPhys;
            sample_.mem_used = mem->ullAvailPhys > mem->ullTotalPhys ? 0 : mem->ullTotalPhys - mem->ullAvailPhys;
        }
    ++n_;
    return sample_;
}

void push_stats_sample(const StatsSample& sample) {
    history().with([&](std::deque<StatsSample>& h) {
        if (h.size() >= kStatsHistoryLength) h.pop_front();
        h.push_back(sample);
    });
}

std::vector<StatsSample> stats_history() {
    // Copies under the lock, so callers can build their JSON without holding up the sampler.
    return history().with(
        [](const std::deque<StatsSample>& h) { return std::vector<StatsSample>(h.begin(), h.end()); });
}

base::Json sys_stats_json(const StatsSample& s) {
    base::Json j = base::Json::object();
    // JSON has no NaN or infinity, so such a load is sent as null.
    j["cpu"] = std::isfinite(s.cpu) ? base::Json(static_cast<double>(s.cpu)) : base::Json(nullptr);
    j["mem_used"] = s.mem_used;
    j["mem_total"] = s.mem_total;
    j["disk_used"] = s.disk_used;
    j["disk_total"] = s.disk_total;
    j["uptime"] = s.uptime;
    j["down"] = s.down;
    j["up"] = s.up;
    return j;
}

void publish_sys_stats(const shell::ShellHandle& app, const StatsSample& sample) {
    state::hub_publish(app, "sys-stats", sys_stats_json(sample));
}

base::OrderedJson sys_history() {
    const auto samples = stats_history();
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& s : samples) {
        base::OrderedJson o = base::OrderedJson::object();
        if (std::isfinite(s.cpu)) {
            // The float's own shortest form: widening it first would print its binary
            // tail (0.1f as 0.10000000149011612).
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s.cpu);
            // to_chars writes no terminating zero, so the temporary string supplies the one strtod
            // needs.
            o["cpu"] = std::strtod(std::string(buf, end).c_str(), nullptr);
        } else {
            o["cpu"] = nullptr;
        }
        o["mem_used"] = s.mem_used;
        o["mem_total"] = s.mem_total;
        o["disk_used"] = s.disk_used;
        o["disk_total"] = s.disk_total;
        o["uptime"] = s.uptime;
        o["down"] = s.down;
        o["up"] = s.up;
        out.push_back(std::move(o));
    }
    return out;
}

void stats_loop(const shell::ShellHandle& app, StatsSampler& sampler,
                const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (;;) {
        const StatsSample sample = sampler.tick();
        // Stored before it is published, so a listener that asks for `sys_history` on hearing of a
        // sample finds it there.
        push_stats_sample(sample);
        publish_sys_stats(app, sample);
        sleep(kStatsPeriod);
    }
}

void stats_thread(shell::ShellHandle app) {
    StatsSampler sampler(StatsSources::from_machine());
    stats_loop(app, sampler, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace kelvane::monitors
