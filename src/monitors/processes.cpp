/*
 * Turns process snapshots into the lists on `top-processes`, but only while a watch deadline lies
 * ahead. procs_watch moves the deadline and bumps a call count, both in the shared MonitorsState;
 * procs_loop asks procs_step what to do, refreshes the ProcessReader and passes its records
 * through build_top_lists to the hub. Usage is a difference between two refreshes, so the first
 * refresh of a watch is not published. The reader has no lock of its own and belongs to the thread
 * that runs the loop.
 */
#include "monitors/processes.hpp"

#include <algorithm>
#include <atomic>
#include <compare>
#include <thread>

#include <nlohmann/json.hpp>

#include "monitors/monitors_state.hpp"
#include "platform/process.hpp"
#include "state/hub.hpp"

namespace kelvane::monitors {

namespace pf = kelvane::platform;

void procs_watch(ProcsClock::time_point now) {
    MonitorsState& s = monitors_state();
    s.watch_deadline.set(now + kProcsWatchSpan);
    // The deadline must be stored before the count moves: a thread woken by the count checks the
    // deadline next, and if it found the old one it would go back to waiting until the following
    // call.
    s.watch_calls.fetch_add(1);
    s.watch_calls.notify_all();
}

bool procs_watched(ProcsClock::time_point now) {
    return monitors_state().watch_deadline.with(
        [&](const std::optional<ProcsClock::time_point>& d) { return d && now < *d; });
}

ProcessSources ProcessSources::from_machine() {
    return ProcessSources{
        .snapshot = [] { return pf::CreateToolhelp32Snapshot(); },
        .counters = [](pf::DWORD pid) { return pf::read_process_counters(pid); },
        .image_path = [](pf::DWORD pid) { return pf::QueryFullProcessImageNameW(pid); },
        .now_100ns =
            [] {
                return static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(ProcsClock::now().time_since_epoch()).count() /
                    100);
            },
    };
}

ProcessReader::ProcessReader(ProcessSources sources, pf::DWORD processors)
    : sources_(std::move(sources)), max_usage_(100.0 * std::max<pf::DWORD>(processors, 1)) {}

void ProcessReader::refresh() {
    const std::uint64_t now = sources_.now_100ns();
    // Stays 0 on the first refresh and when the clock has not advanced, which leaves every usage
    // at 0 below instead of dividing by zero.
    const std::uint64_t wall = last_refresh_ != 0 && now > last_refresh_ ? now - last_refresh_ : 0;
    last_refresh_ = now;
    list_.clear();
    auto snapshot = sources_.snapshot();
    if (!snapshot) {
        // Without a snapshot the earlier readings are dropped too, so the next good refresh treats
        // each process as new, with usage 0 and its path read again.
        known_.clear();
        return;
    }
    std::unordered_map<pf::DWORD, Known> next;
    next.reserve(snapshot->size());
    list_.reserve(snapshot->size());
    for (auto& entry : *snapshot) {
        // A process that cannot be opened is still listed (its group counts it), with no
        // usage and no memory.
        const auto counters = sources_.counters(entry.th32ProcessID);
        ProcessRecord rec;
        rec.pid = entry.th32ProcessID;
        rec.name = std::move(entry.szExeFile);
        Known k;
        if (counters) {
            k.creation = counters->times.creation;
            k.cpu_time = counters->times.kernel + counters->times.user;
            rec.memory = counters->working_set;
        }
        auto old = known_.find(rec.pid);
        // A pid counts as the same process only if its creation time matches too. Unreadable
        // processes carry creation 0, so one that stays unreadable matches itself and its path is
        // not asked for again.
        if (old != known_.end() && old->second.creation == k.creation) {
            k.exe = std::move(old->second.exe);
            // Both spans are in 100-ns units: 7,500,000 of processor time over 15,000,000 of wall
            // time gives 50. The comparison keeps the unsigned subtraction from wrapping.
            if (counters && wall > 0 && k.cpu_time >= old->second.cpu_time)
                rec.cpu = std::min(max_usage_, static_cast<double>(k.cpu_time - old->second.cpu_time) * 100.0 /
                                                   static_cast<double>(wall));
        } else {
            k.exe = sources_.image_path(rec.pid);
        }
        rec.exe = k.exe;
        next.emplace(rec.pid, std::move(k));
        list_.push_back(std::move(rec));
    }
    known_ = std::move(next);
}

TopLists build_top_lists(const std::vector<ProcessRecord>& processes, pf::DWORD processors) {
    const double n = std::max<pf::DWORD>(processors, 1);
    std::vector<TopProc> cpu, mem;  // one entry per group, in the order groups were met
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(processes.size());
    for (const auto& p : processes) {
        std::string name = p.name;
        if (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
        if (name == "Idle" || name == "System Idle Process") continue;
        const std::string exe = p.exe.value_or(std::string());
        // cpu and mem grow in step, so one index serves both; it holds only until the sorts below
        // reorder them.
        auto [it, fresh] = index.try_emplace(name, cpu.size());
        if (fresh) {
            cpu.push_back(TopProc{name, exe, 0, 0});
            mem.push_back(TopProc{std::move(name), exe, 0, 0});
        }
        TopProc& c = cpu[it->second];
        TopProc& m = mem[it->second];
        if (c.exe.empty() && !exe.empty()) c.exe = m.exe = exe;
        ++c.count;
        ++m.count;
        // Two processes at 100 and 60 on 8 processors make a group value of 12.5 + 7.5 = 20
        // percent of the whole machine.
        c.value += p.cpu / n;
        m.value += static_cast<double>(p.memory);
    }
    // strong_order gives a total order even for NaN, which sorting requires, and the stable sort
    // leaves equal groups in the order they were met.
    auto by_value = [](const TopProc& a, const TopProc& b) { return std::strong_order(a.value, b.value) > 0; };
    std::stable_sort(cpu.begin(), cpu.end(), by_value);
    std::stable_sort(mem.begin(), mem.end(), by_value);
    if (cpu.size() > kTopProcsLength) cpu.resize(kTopProcsLength);
    if (mem.size() > kTopProcsLength) mem.resize(kTopProcsLength);
    return TopLists{std::move(cpu), std::move(mem)};
}

base::Json top_processes_json(const TopLists& lists, pf::DWORD processors) {
    auto list = [](const std::vector<TopProc>& entries) {
        base::Json a = base::Json::array();
        for (const auto& e : entries)
            a.push_back(base::Json{{"name", e.name}, {"exe", e.exe}, {"count", e.count}, {"value", e.value}});
        return a;
    };
    return base::Json{{"cpu", list(lists.cpu)}, {"mem", list(lists.mem)}, {"threads", processors}};
}

void publish_top_processes(const shell::ShellHandle& app, const TopLists& lists, pf::DWORD processors) {
    state::hub_publish(app, "top-processes", top_processes_json(lists, processors));
}

pf::DWORD logical_processors() { return std::max<pf::DWORD>(pf::GetSystemInfo().dwNumberOfProcessors, 1); }

ProcsStep procs_step(ProcsPhase& phase, bool watched) {
    if (!watched) {
        phase = ProcsPhase::Idle;
        return ProcsStep{false, false, kProcsIdlePoll};
    }
    // This pass only takes a baseline: after a pause its usages span the whole pause, so
    // publishing waits for the second pass, 500 ms later.
    if (phase == ProcsPhase::Idle) {
        phase = ProcsPhase::Primed;
        return ProcsStep{true, false, kProcsPrimeWait};
    }
    phase = ProcsPhase::Publishing;
    return ProcsStep{true, true, kProcsPublishPeriod};
}

void procs_loop(const shell::ShellHandle& app, ProcessReader& reader, pf::DWORD processors,
                const std::function<ProcsClock::time_point()>& now,
                const std::function<void(std::chrono::milliseconds)>& sleep) {
    ProcsPhase phase = ProcsPhase::Idle;
    // What the snapshots keep open between passes lasts as long as the watch: a reader at
    // rest holds no file of any process.
    std::optional<pf::SnapshotReuse> reuse;
    for (;;) {
        const ProcsStep step = procs_step(phase, procs_watched(now()));
        if (step.refresh) {
            if (!reuse) reuse.emplace();
            reader.refresh();
        } else {
            reuse.reset();
        }
        if (step.publish) publish_top_processes(app, build_top_lists(reader.processes(), processors), processors);
        sleep(step.sleep);
    }
}

std::uint64_t procs_watch_calls() { return monitors_state().watch_calls.load(); }

void wait_for_procs_watch(std::uint64_t& seen) {
    std::atomic<std::uint64_t>& calls = monitors_state().watch_calls;
    calls.wait(seen);
    seen = calls.load();
}

void procs_thread(shell::ShellHandle app) {
    const pf::DWORD n = logical_processors();
    ProcessReader reader(ProcessSources::from_machine(), n);
    std::uint64_t seen = procs_watch_calls();
    procs_loop(
        app, reader, n, [] { return ProcsClock::now(); },
        [&seen](std::chrono::milliseconds d) {
            // The idle duration is a marker, not a time to sleep, so kProcsIdlePoll must stay
            // different from the other two waits. Calls that renew a running watch leave `seen`
            // behind, so the first idle wait afterwards returns at once and the next one blocks.
            if (d == kProcsIdlePoll)
                wait_for_procs_watch(seen);
            else
                std::this_thread::sleep_for(d);
        });
}

}  // namespace kelvane::monitors
