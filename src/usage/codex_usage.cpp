/*
 * Turns the newest Codex session log into the "codex" topic without sending any request. Every
 * pass of the loop looks for the most recently written .jsonl file, searches it from its end for
 * the last line with rate limits, and shapes that line into the fields of the Claude payload plus
 * the plan and a reset flag. The loop's CodexCache keeps that line together with the file's path
 * and write time, so an unchanged file is not read again. Settings, clock, process list and the
 * tail reader come in through CodexEnv.
 */
#include "usage/codex_usage.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/machine.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::usage {

namespace fs = std::filesystem;
using base::Json;

namespace {

// The tail doubles from here: 512 KiB, then 1, 2, 4 and 8 MiB. 8 MiB is the first size above
// kLastTail, so a file is read at most five times.
constexpr std::uint64_t kFirstTail = 512 * 1024;
constexpr std::uint64_t kLastTail = 8 * 1024 * 1024 - 1;  // a tail above this is the last one
constexpr std::string_view kKey = "\"rate_limits\"";
// The dividing line is one day: a window of 300 minutes is shown as the session, one of 1440 or
// 10080 as the week.
constexpr std::int64_t kWeekMinutes = 1440;

// Gives a shared null for a missing key or a non-object, so lookups can be chained; the result
// refers into `v`, which must outlive it.
const Json& at_key(const Json& v, const char* key) {
    static const Json null;
    if (!v.is_object()) return null;
    const auto it = v.find(key);
    return it == v.end() ? null : *it;
}

// Counts as on unless the source is exactly "off" or the service is an explicit false, so missing
// settings leave it on.
bool codex_on(const Json& options, const Json& services) {
    const Json& source = at_key(options, "source");
    if (source.is_string() && source.get_ref<const std::string&>() == "off") return false;
    const Json& on = at_key(services, "codex");
    return !(on.is_boolean() && !on.get<bool>());
}

// "a.jsonl" has the extension; ".jsonl", "a.JSONL" and "a.jsonl.bak" do not.
bool has_extension(std::string_view name, std::string_view ext) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == ext;
}

// Floating-point numbers give nothing, even whole ones: a resets_at written as 1.7e9 leaves the
// window without a reset time.
std::optional<std::int64_t> signed_integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::uint64_t minutes_of(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    // A negative, fractional or missing length becomes 0, which files the window under the
    // session.
    return 0;
}

// Seconds to milliseconds, held at the 64-bit limits rather than overflowing.
std::int64_t seconds_to_ms(std::int64_t s) {
    // The limits are divided instead of multiplying the value first, so the test itself cannot
    // overflow.
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max() / 1000;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min() / 1000;
    if (s > max) return std::numeric_limits<std::int64_t>::max();
    if (s < min) return std::numeric_limits<std::int64_t>::min();
    return s * 1000;
}

struct CodexWindow {
    double pct = 0;
    std::int64_t resets = 0;
    std::uint64_t minutes = 0;
};

std::optional<CodexWindow> codex_window(const Json& w, std::int64_t now, bool& reset) {
    if (!w.is_object()) return std::nullopt;
    const Json& used = at_key(w, "used_percent");
    if (!used.is_number()) return std::nullopt;
    CodexWindow out{used.get<double>(), 0, minutes_of(at_key(w, "window_minutes"))};
    if (auto at = signed_integer(at_key(w, "resets_at"))) {
        out.resets = seconds_to_ms(*at);
        // The log only tells what held when it was written. Once the reset time is reached, the
        // old percentage no longer applies and is shown as 0: resets_at 100 becomes 100000 ms and
        // counts as passed from now = 100000 on. `reset` is shared by both windows and is only
        // ever raised here.
        if (out.resets > 0 && out.resets <= now) {
            out.pct = 0;
            out.resets = 0;
            reset = true;
        }
    }
    return out;
}

Json codex_window_json(const std::optional<CodexWindow>& w) {
    if (!w) return nullptr;
    return Json{
        {"pct", std::isfinite(w->pct) ? Json(w->pct) : Json(nullptr)}, {"resets", w->resets}, {"window", w->minutes}};
}

// The last line of `text` (counting from its end) that is a rate-limit line.
Json last_rate_limit_line(std::string_view text) {
    std::size_t end = text.size();
    for (;;) {
        // `end` is the text's end or the line feed that closes the current line, so the search
        // begins one before it; the test for 0 keeps end - 1 from wrapping around. "a\nb\n" yields
        // an empty line, then "b", then "a".
        const auto lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
        const std::string_view line = text.substr(begin, end - begin);
        // The text search is a cheap filter before the parse. A line still being written, or one
        // that merely mentions the key, fails the parse or the object test, and the search moves
        // on to the line before it.
        if (line.size() >= kKey.size() && line.find(kKey) != std::string_view::npos) {
            if (auto value = base::parse_json_text(line)) {
                if (at_key(at_key(*value, "payload"), "rate_limits").is_object()) return std::move(*value);
            }
        }
        if (lf == std::string_view::npos) return nullptr;
        end = lf;
    }
}

}  // namespace

fs::path codex_folder(const std::function<std::optional<std::string>(std::string_view)>& env_var) {
    // An empty CODEX_HOME is treated like an unset one.
    if (auto home = env_var("CODEX_HOME"); home && !home->empty()) return base::path_from_utf8(*home);
    if (auto profile = env_var("USERPROFILE")) return base::path_from_utf8(*profile) / ".codex";
    return fs::path(".codex");
}

std::optional<SessionFile> newest_session_file(const fs::path& sessions) {
    std::optional<SessionFile> best;
    std::vector<fs::path> folders{sessions};
    // Walks the tree with its own stack instead of recursion; the visiting order matters only for
    // ties in the write time.
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        platform::list_folder(folder, [&](const platform::FolderEntry& e) {
            // Directory links are not entered, so a link to a parent folder cannot make the walk
            // endless.
            if (e.directory && !e.name_surrogate) {
                folders.push_back(folder / base::path_from_utf8(e.name));
                return;
            }
            if (!has_extension(e.name, "jsonl")) return;
            // The comparison is strict, so of two files with the same write time the one found
            // first stays.
            if (!best || e.last_write > best->time)
                best = SessionFile{folder / base::path_from_utf8(e.name), e.last_write};
        });
    }
    return best;
}

Json find_rate_limit_line(std::uint64_t size,
                          const std::function<std::optional<std::string>(std::uint64_t)>& read_from) {
    for (std::uint64_t w = kFirstTail;; w *= 2) {
        // For a file of 700 KiB the first pass starts at 188 KiB and the second, with a 1 MiB
        // window, at 0. Each pass reads its whole tail again, not just the added part.
        const std::uint64_t start = size > w ? size - w : 0;
        auto bytes = read_from(start);
        if (!bytes) return nullptr;
        std::string_view text = *bytes;
        // A window that covers the file starts at a true line start and keeps its first line.
        // Otherwise everything up to the first line feed goes, even if it happened to be a whole
        // line; a wider window can still bring it back.
        if (w < size) {
            // The first bytes are the end of a line cut by the window.
            const auto lf = text.find('\n');
            text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        }
        if (Json line = last_rate_limit_line(text); !line.is_null()) return line;
        if (w >= size || w > kLastTail) return nullptr;
    }
}

Json read_rate_limit_tail(const fs::path& path) {
    auto file = platform::SharedReadFile::open(path);
    if (!file) return nullptr;
    auto size = file->size();
    if (!size) return nullptr;
    // The size is taken once, so every pass ends at the same place even while the log is growing.
    return find_rate_limit_line(*size, [&](std::uint64_t offset) -> std::optional<std::string> {
        auto bytes = file->read_at(offset, *size - offset);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    });
}

Json codex_usage_json(const Json& line, std::int64_t now, bool paused) {
    const Json& limits = at_key(at_key(line, "payload"), "rate_limits");
    const Json& stamp = at_key(line, "timestamp");
    const Json& plan = at_key(limits, "plan_type");
    bool reset = false;
    std::optional<CodexWindow> session, week;
    for (const char* key : {"primary", "secondary"}) {
        auto w = codex_window(at_key(limits, key), now, reset);
        if (!w) continue;
        auto& place = w->minutes >= static_cast<std::uint64_t>(kWeekMinutes) ? week : session;
        // The first window to claim a place keeps it: with a primary of 300 minutes and a
        // secondary of 600, both belong to the session and the secondary is dropped.
        if (!place) place = w;
    }
    return Json{{"session", codex_window_json(session)},
                {"week", codex_window_json(week)},
                {"model", nullptr},
                {"updated", stamp.is_string() ? parse_iso_ms(stamp) : 0},
                {"error", nullptr},
                {"next", 0},
                {"paused", paused},
                {"plan", plan.is_string() ? plan : Json(nullptr)},
                {"reset", reset}};
}

Json codex_error_json(const std::string& message) {
    return Json{{"session", nullptr}, {"week", nullptr}, {"model", nullptr}, {"updated", 0},  {"error", message},
                {"next", 0},          {"paused", false}, {"plan", nullptr},  {"reset", false}};
}

Json codex_cycle(CodexCache& cache, const CodexEnv& env) {
    const Json options = env.options();
    if (!codex_on(options, env.services())) return nullptr;

    const fs::path folder = codex_folder(env.env_var);
    const auto found = newest_session_file(folder / "sessions");
    if (!found) {
        if (!platform::file_metadata(folder)) return codex_error_json("Codex не найден");
        return codex_error_json("Codex ещё не записал ни одной сессии");
    }
    if (!(cache.file && *cache.file == found->path && cache.file_time == found->time)) {
        // A new session file may hold no limits yet, so the previous line stays on show. The file
        // is noted as read whatever the read gave, and is tried again only after its write time
        // changes or another file becomes the newest.
        if (Json line = env.read_tail(found->path); !line.is_null()) cache.line = std::move(line);
        cache.file = found->path;
        cache.file_time = found->time;
    }
    if (cache.line.is_null()) return nullptr;

    // Worked out anew in each cycle even for a cached line, because a reset time can pass and
    // gating programs can start or stop while the file stays the same.
    const std::int64_t now = env.now_ms();
    const auto apps = gating_apps(options);
    const bool paused = apps && is_paused(apps, env.running());
    return codex_usage_json(cache.line, now, paused);
}

CodexEnv codex_env() {
    CodexEnv env;
    env.options = [] { return Json(state::settings_snapshot()->codex.get()); };
    env.services = [] { return Json(state::settings_snapshot()->services.get()); };
    env.env_var = [](std::string_view name) { return base::env_get(name); };
    env.now_ms = [] {
        // The system time counts steps of 100 ns, so 10000 of them make a millisecond; a clock set
        // before 1970 gives 0.
        const auto ft = static_cast<std::int64_t>(platform::GetSystemTimePreciseAsFileTime());
        return ft < platform::kFileTimeUnixEpoch ? 0 : (ft - platform::kFileTimeUnixEpoch) / 10000;
    };
    env.running = [] { return running_exe_names(); };
    env.read_tail = [](const fs::path& p) { return read_rate_limit_tail(p); };
    return env;
}

void codex_usage_loop(shell::ShellHandle app) {
    const CodexEnv env = codex_env();
    CodexCache cache;
    for (;;) {
        // The loop never returns and has no wake channel, so a changed setting or a new log line
        // shows at the next pass, about 12 s later at most.
        state::hub_publish(app, "codex", codex_cycle(cache, env));
        std::this_thread::sleep_for(std::chrono::seconds(12));
    }
}

}  // namespace kelvane::usage
