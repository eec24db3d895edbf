/*
 * Polls the Recycle Bin in a loop and publishes its totals to the hub when the outcome differs
 * from the previous one; the loop owns that memory and the step function updates it. Separate
 * helpers empty the bin and open Explorer on a file.
 */
#include "desk/recycle_bin.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/shell_folders.hpp"
#include "platform/system.hpp"
#include "state/hub.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

std::optional<base::Json> recycle_bin_step(RecycleBinOutcome& last, const RecycleBinOutcome& now) {
    // Because the memory starts as a failure, a first failed query publishes nothing, while a
    // first success is published even for an empty bin: zeros are not equal to nullopt.
    if (now == last) return std::nullopt;
    last = now;
    const RecycleBinState s = now.value_or(RecycleBinState{});
    return base::Json{{"items", s.items}, {"bytes", s.bytes}};
}

RecycleBinOutcome query_recycle_bin() {
    pf::SHQUERYRBINFO info;
    if (pf::SHQueryRecycleBinW(std::nullopt, info) < 0) return std::nullopt;
    return RecycleBinState{info.i64NumItems, info.i64Size};
}

void recycle_bin_watch_with(shell::ShellHandle app, const std::function<void(std::chrono::milliseconds)>& sleep) {
    RecycleBinOutcome last;
    for (;;) {
        if (auto value = recycle_bin_step(last, query_recycle_bin())) state::hub_publish(app, "recycle-bin", *value);
        sleep(kRecycleBinPeriod);
    }
}

void recycle_bin_watch(shell::ShellHandle app) {
    recycle_bin_watch_with(std::move(app), [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

// Success is a non-negative HRESULT.
bool empty_recycle_bin() { return pf::SHEmptyRecycleBinW(pf::HWND{}, std::nullopt, 0) >= 0; }

void reveal_in_explorer(const std::string& id) {
    if (id.size() >= 2 && id.starts_with("::")) return;
    pf::StartProcess request;
    request.argv = {"explorer.exe", "/select," + id};
    (void)pf::start_process(request);  // not waited for; a failure to start is ignored
}

}  // namespace kelvane::desk
