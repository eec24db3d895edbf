#pragma once
// The Recycle Bin's content for its desktop tile (`recycle-bin`), emptying it, and showing
// a desktop item selected in an Explorer window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

struct RecycleBinState {
    std::int64_t items = 0;
    std::int64_t bytes = 0;
    bool operator==(const RecycleBinState&) const = default;
};
// Outcome of one query: nothing for a failure.
using RecycleBinOutcome = std::optional<RecycleBinState>;

// The watch's memory of its last outcome (a failure at start) and what a new outcome
// publishes: the pair, zeros for a failure after a success, nothing when unchanged.
std::optional<base::Json> recycle_bin_step(RecycleBinOutcome& last, const RecycleBinOutcome& now);

// SHQueryRecycleBinW over every drive.
RecycleBinOutcome query_recycle_bin();

inline constexpr std::chrono::milliseconds kRecycleBinPeriod{1500};

// Thread body: query, publish on change, sleep 1.5 s, forever. `sleep` is the pause
// between queries (tests stop the loop by throwing from it).
void recycle_bin_watch(shell::ShellHandle app);
void recycle_bin_watch_with(shell::ShellHandle app, const std::function<void(std::chrono::milliseconds)>& sleep);

// SHEmptyRecycleBinW on every drive with the shell's own confirmation; true on success.
bool empty_recycle_bin();

// Starts explorer.exe "/select,<id>" unless `id` names a shell object ("::...").
void reveal_in_explorer(const std::string& id);

}  // namespace kelvane::desk
