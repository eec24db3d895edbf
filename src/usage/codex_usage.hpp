#pragma once
// Reads Codex's session logs for its usage limits. A cycle is a step over the reader's
// cache with everything it reaches (settings, environment, clock, process list, the tail
// read) handed in, so tests run it on a fake clock over trees made at test time; the thread
// only loops cycles, one every 12 s.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "shell/handle.hpp"
#include "usage/gating.hpp"

namespace kelvane::usage {

struct CodexCache {
    std::optional<std::filesystem::path> file;  // the newest file of the last cycle that found one
    std::int64_t file_time = 0;                 // its last-write FILETIME as the listing gave it
    base::Json line;                            // the last rate-limit line found; null for none
};

// What a cycle reaches outside the reader.
struct CodexEnv {
    // The settings values "codex" and "services".
    std::function<base::Json()> options;
    std::function<base::Json()> services;
    std::function<std::optional<std::string>(std::string_view)> env_var;
    // Milliseconds since 1970 (0 before it).
    std::function<std::int64_t()> now_ms;
    std::function<ExeNames()> running;
    // The latest rate-limit line of a file's tail, or null.
    std::function<base::Json(const std::filesystem::path&)> read_tail;
};

// CODEX_HOME when set and not empty, else %USERPROFILE%\.codex.
std::filesystem::path codex_folder(const std::function<std::optional<std::string>(std::string_view)>& env_var);

struct SessionFile {
    std::filesystem::path path;
    std::int64_t time = 0;  // FILETIME
};
// The *.jsonl file of the latest last-write time anywhere under `sessions`, links and
// junctions not entered; of equal times the first met.
std::optional<SessionFile> newest_session_file(const std::filesystem::path& sessions);

// The latest rate-limit line within the last 512 KiB of a file of `size` bytes, then within
// 1, 2, 4 and 8 MiB; `read_from(offset)` gives the bytes from `offset` to the end (nothing
// when the read fails); null when none is found.
base::Json find_rate_limit_line(std::uint64_t size,
                                const std::function<std::optional<std::string>(std::uint64_t offset)>& read_from);
// The same over the file at `path`, opened for shared reading.
base::Json read_rate_limit_tail(const std::filesystem::path& path);

// The topic's object for a rate-limit line at time `now` (without `paused`'s say: false).
base::Json codex_usage_json(const base::Json& line, std::int64_t now, bool paused);
base::Json codex_error_json(const std::string& message);

// One cycle: the value to publish on "codex".
base::Json codex_cycle(CodexCache& cache, const CodexEnv& env);

// The production environment.
CodexEnv codex_env();

// The thread body.
void codex_usage_loop(shell::ShellHandle app);

}  // namespace kelvane::usage
