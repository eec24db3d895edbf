#pragma once
// The system statistics sampler: once a second a sample of processor load, memory, the
// system drive, the uptime and the traffic since the previous second, kept in a history of
// the last 90 samples (`sys_history`) and published on `sys-stats`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/machine.hpp"
#include "shell/handle.hpp"

namespace kelvane::monitors {

struct StatsSample {
    float cpu = 0;
    std::uint64_t mem_used = 0;
    std::uint64_t mem_total = 0;
    std::uint64_t disk_used = 0;
    std::uint64_t disk_total = 0;
    std::uint64_t uptime = 0;
    std::uint64_t down = 0;
    std::uint64_t up = 0;
    bool operator==(const StatsSample&) const = default;
};

inline constexpr std::size_t kStatsHistoryLength = 90;

// ---- processor load ----

struct CpuSamplerState {
    bool has_previous = false;
    std::uint64_t previous_idle = 0;
    std::uint64_t previous_total = 0;
};
// The load in percent since the previous reading. A failed reading (nothing) gives 0 and
// leaves the state as it was, so the next reading measures from the last good one.
float sample_cpu(CpuSamplerState& state, const std::optional<platform::SYSTEM_TIMES>& times);
float sample_cpu(CpuSamplerState& state);

// ---- network interfaces ----

struct NetInterface {
    std::uint64_t luid = 0;
    std::string name;
    std::uint64_t rx = 0, previous_rx = 0;
    std::uint64_t tx = 0, previous_tx = 0;
};
// Whether the reader lists an interface: connected media state not "disconnected", some
// link speed in one direction, and a hardware address (so never the loopback device).
bool listed_interface(const platform::MIB_IF_ROW2& row);

// The reader's interface list with the counters of the last two readings.
class InterfaceList {
public:
    // The first reading: every interface's previous counters equal its current ones.
    void read(const std::vector<platform::MIB_IF_ROW2>& table);
    // The next reading: previous = current, current read again; a new interface starts
    // with previous = current, one no longer listed is dropped.
    void refresh(const std::vector<platform::MIB_IF_ROW2>& table);
    const std::vector<NetInterface>& interfaces() const { return list_; }

private:
    std::vector<NetInterface> list_;
};

// (down, up) in bytes since the previous reading, over every interface whose name holds no
// "Loopback"; a counter that went backwards adds nothing.
std::pair<std::uint64_t, std::uint64_t> sum_network_bytes(const std::vector<NetInterface>& interfaces);

// ---- system drive ----

// The root measured for a value of SystemDrive: "C:\" when it is unset or not valid text.
std::string system_drive_root(const std::optional<std::string>& system_drive);
// (used, total) of the system drive; (0, 0) when it cannot be measured.
std::pair<std::uint64_t, std::uint64_t> system_drive_usage();

// ---- the sampler ----

// Where the sampler's readings come from; `from_machine()` reads the real ones.
struct StatsSources {
    std::function<std::optional<std::vector<platform::MIB_IF_ROW2>>()> interface_table;
    std::function<std::optional<platform::SYSTEM_TIMES>()> system_times;
    std::function<std::uint64_t()> tick_count_ms;
    std::function<std::pair<std::uint64_t, std::uint64_t>()> drive_usage;
    std::function<std::optional<platform::MEMORYSTATUSEX>()> memory;
    static StatsSources from_machine();
};

// The thread's working state. Construction does the start: the interface list is read
// once and the processor sampler primed.
class StatsSampler {
public:
    explicit StatsSampler(StatsSources sources);
    // One tick: refreshes what tick n refreshes (traffic and uptime always, the load on
    // odd ticks, the drive every 30th, memory every 4th tick) and returns the sample.
    StatsSample tick();
    std::uint64_t ticks() const { return n_; }

private:
    StatsSources sources_;
    InterfaceList interfaces_;
    CpuSamplerState cpu_;
    StatsSample sample_;
    std::uint64_t n_ = 0;
};

// ---- history and publishing ----

void push_stats_sample(const StatsSample& sample);
// The history, oldest first.
std::vector<StatsSample> stats_history();
// The `sys-stats` payload.
base::Json sys_stats_json(const StatsSample& sample);
void publish_sys_stats(const shell::ShellHandle& app, const StatsSample& sample);
// The `sys_history` answer: one object per sample, keys in the sample's field order.
base::OrderedJson sys_history();

inline constexpr std::chrono::seconds kStatsPeriod{1};

// The thread body over any sampler; `sleep` is the pause between ticks (tests stop the
// loop by throwing from it).
void stats_loop(const shell::ShellHandle& app, StatsSampler& sampler,
                const std::function<void(std::chrono::milliseconds)>& sleep);
// Samples the system every second, publishes `sys-stats`.
void stats_thread(shell::ShellHandle app);

}  // namespace kelvane::monitors
