#pragma once
// The top-processes watch: while a popup keeps calling `procs_watch`, the six busiest
// applications by processor and by memory are published on `top-processes`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "platform/machine.hpp"
#include "shell/handle.hpp"

namespace kelvane::monitors {

using ProcsClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kProcsWatchSpan{8};
inline constexpr std::chrono::milliseconds kProcsIdlePoll{150};
inline constexpr std::chrono::milliseconds kProcsPrimeWait{500};
inline constexpr std::chrono::milliseconds kProcsPublishPeriod{1500};
inline constexpr std::size_t kTopProcsLength = 6;

// ---- the watch deadline ----

// Sets the deadline to now + 8 s, replacing the earlier one.
void procs_watch(ProcsClock::time_point now = ProcsClock::now());
// True while a deadline is set and `now` lies before it.
bool procs_watched(ProcsClock::time_point now = ProcsClock::now());

// How many procs_watch calls were made so far.
std::uint64_t procs_watch_calls();
// The idle poll of the thread: returns once a call newer than `seen` was made (at once
// when one was made since `seen` was taken) and brings `seen` up to date. The thread
// sleeps in it instead of waking every 0.15 s.
void wait_for_procs_watch(std::uint64_t& seen);

// ---- the system-information reader's process list ----

struct ProcessRecord {
    platform::DWORD pid = 0;
    std::string name;                // image file name
    std::optional<std::string> exe;  // full path, when it could be read
    double cpu = 0;                  // percent of one logical processor since the previous refresh
    std::uint64_t memory = 0;        // working set, bytes
};

// Where the reader's readings come from; `from_machine()` reads the real ones.
struct ProcessSources {
    std::function<std::optional<std::vector<platform::PROCESSENTRY32W>>()> snapshot;
    std::function<std::optional<platform::PROCESS_COUNTERS>(platform::DWORD)> counters;
    std::function<std::optional<std::string>(platform::DWORD)> image_path;
    std::function<std::uint64_t()> now_100ns;  // a monotonic clock in 100-ns units
    static ProcessSources from_machine();
};

// Keeps its process list from one refresh to the next, so each process's processor usage
// is measured since the previous refresh and its path is read once.
class ProcessReader {
public:
    ProcessReader(ProcessSources sources, platform::DWORD processors);
    // Reads every process again; processes that ended are dropped. A process seen for the
    // first time (or a pid now used by another process) has usage 0.
    void refresh();
    const std::vector<ProcessRecord>& processes() const { return list_; }

private:
    struct Known {
        std::uint64_t creation = 0;
        std::uint64_t cpu_time = 0;
        std::optional<std::string> exe;
    };
    ProcessSources sources_;
    double max_usage_;
    std::uint64_t last_refresh_ = 0;
    std::unordered_map<platform::DWORD, Known> known_;
    std::vector<ProcessRecord> list_;
};

// ---- the lists ----

struct TopProc {
    std::string name;
    std::string exe;
    std::uint32_t count = 0;
    double value = 0;
};
struct TopLists {
    std::vector<TopProc> cpu;  // highest processor share first, at most 6
    std::vector<TopProc> mem;  // highest working set first, at most 6
};
// Groups the processes by name (".exe" removed, the idle process skipped); the processor
// value is the group's usage divided by `processors`.
TopLists build_top_lists(const std::vector<ProcessRecord>& processes, platform::DWORD processors);
base::Json top_processes_json(const TopLists& lists, platform::DWORD processors);
void publish_top_processes(const shell::ShellHandle& app, const TopLists& lists, platform::DWORD processors);

// The count GetSystemInfo reports, 1 when it reports 0.
platform::DWORD logical_processors();

// ---- the thread ----

enum class ProcsPhase { Idle, Primed, Publishing };
struct ProcsStep {
    bool refresh = false;
    bool publish = false;
    std::chrono::milliseconds sleep{kProcsIdlePoll};
};
// One step of the watch: given whether the watch is on now, what to do and for how long
// to sleep after it.
ProcsStep procs_step(ProcsPhase& phase, bool watched);

// The thread body over any reader and clock; `sleep` is the pause after each step (tests
// stop the loop by throwing from it).
void procs_loop(const shell::ShellHandle& app, ProcessReader& reader, platform::DWORD processors,
                const std::function<ProcsClock::time_point()>& now,
                const std::function<void(std::chrono::milliseconds)>& sleep);
// Publishes `top-processes` while the top-processes watch is on.
void procs_thread(shell::ShellHandle app);

}  // namespace kelvane::monitors
