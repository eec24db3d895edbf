#pragma once
// Reads OpenCode's database for its usage. A cycle is a step over the reader's cache with
// everything it reaches (settings, environment, clocks, process list, the query) handed in,
// so tests run it on a fake clock over databases made at test time; the thread only loops
// cycles, one every 30 s.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/files.hpp"
#include "shell/handle.hpp"
#include "usage/gating.hpp"

namespace kelvane::usage {

struct TokenTotals {
    std::uint64_t answers = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;  // output plus reasoning
    std::uint64_t cache = 0;
    double cost = 0;
    bool operator==(const TokenTotals&) const = default;
};

struct ModelTotals {
    std::string provider;
    std::string model;
    TokenTotals totals;
    bool operator==(const ModelTotals&) const = default;
};

// Everything the topic shows but `paused`: the outcome of one query, a failed one too.
struct OpencodeResult {
    TokenTotals today, week, month;
    std::vector<ModelTotals> models;  // at most 6, the largest first
    std::int64_t last_at = 0;
    std::optional<std::string> last_model;
    std::optional<std::string> error;
    bool operator==(const OpencodeResult&) const = default;
};

struct OpencodeCache {
    std::optional<std::filesystem::path> db;
    std::int64_t db_time = 0;  // FILETIME
    std::optional<OpencodeResult> result;
    std::uint32_t uses = 0;
};

// The clocks a query reads: milliseconds since 1970 from the precise system time (0 before
// it), and the local time of day.
struct OpencodeClock {
    std::function<std::int64_t()> now_ms;
    std::function<platform::SYSTEMTIME()> local_time;
};

struct OpencodeEnv {
    // The settings values "opencode" and "services".
    std::function<base::Json()> options;
    std::function<base::Json()> services;
    std::function<std::optional<std::string>(std::string_view)> env_var;
    std::function<ExeNames()> running;
    std::function<OpencodeResult(const std::filesystem::path&)> query;
};

// %XDG_DATA_HOME%\opencode when set and not empty, else %USERPROFILE%\.local\share\opencode.
std::filesystem::path opencode_folder(const std::function<std::optional<std::string>(std::string_view)>& env_var);

struct DatabaseFile {
    std::filesystem::path path;
    std::int64_t time = 0;  // the later of the file's and its -wal's last write, FILETIME
};
// The *.db entry of `folder` with the latest time; of equal times the first listed.
std::optional<DatabaseFile> newest_database(const std::filesystem::path& folder);

// Opens `db` read-only and gathers the totals of the last 30 days and the last answer.
OpencodeResult opencode_query(const std::filesystem::path& db, const OpencodeClock& clock);

base::Json opencode_usage_json(const OpencodeResult& result, bool paused);

// One cycle: the value to publish on "opencode".
base::Json opencode_cycle(OpencodeCache& cache, const OpencodeEnv& env);

// The production clocks and environment.
OpencodeClock opencode_clock();
OpencodeEnv opencode_env();

// The thread body.
void opencode_usage_loop(shell::ShellHandle app);

}  // namespace kelvane::usage
