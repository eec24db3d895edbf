#pragma once
// The Claude usage poller: one thread that keeps the topic "claude" current with the
// account's usage windows. A cycle is a step over the poller's state with everything it
// touches (clocks, settings, process list, token, request, hub) handed in, so tests run it
// on a fake clock; the thread only loops cycles and waits on the wake channel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/https.hpp"
#include "shell/handle.hpp"
#include "usage/gating.hpp"
#include "usage/wake_channel.hpp"

namespace kelvane::usage {

struct UsageWindow {
    double pct = 0;
    std::int64_t resets = 0;
    bool operator==(const UsageWindow&) const = default;
};

struct ModelWindow {
    std::string name;
    double pct = 0;
    std::int64_t resets = 0;
    bool operator==(const ModelWindow&) const = default;
};

struct ClaudeUsage {
    std::optional<UsageWindow> session;
    std::optional<UsageWindow> week;
    std::optional<ModelWindow> model;
    std::int64_t updated = 0;
    std::optional<std::string> error;
    std::int64_t next = 0;
    bool paused = false;
    bool operator==(const ClaudeUsage&) const = default;
};

// The payload of "claude": the state, or null for nothing.
base::Json claude_usage_json(const std::optional<ClaudeUsage>& usage);

// The first weekly_scoped element of `limits` with a string scope.model.display_name.
std::optional<ModelWindow> parse_model_limit(const base::Json& limits);

using PollClock = std::chrono::steady_clock;

struct PollerState {
    PollClock::time_point next_fetch;
    PollClock::time_point not_before;
    std::uint64_t failures = 0;
    std::optional<ClaudeUsage> last;  // claude_last, as the poller thread keeps it
};

// What a cycle reaches outside the poller.
struct PollerEnv {
    std::function<PollClock::time_point()> now;
    std::function<std::int64_t()> wall_ms;
    // The settings values "claude" and "services".
    std::function<base::Json()> claude_options;
    std::function<base::Json()> services;
    std::function<ExeNames()> running;
    // The own token (source "token") or Claude Code's; the error is the cycle's error text.
    std::function<std::expected<std::string, std::string>(bool own)> token;
    // GET /api/oauth/usage with these headers.
    std::function<std::expected<platform::HttpsResponse, std::string>(const platform::HttpsRequest&)> fetch;
    std::string base_url;
    std::function<void(const base::Json&)> publish;
    std::function<void(const std::string&)> diag;
};

// The period after a success for the options' `interval` (minutes).
std::chrono::milliseconds interval_period(const base::Json& options);
// The wait after a 429: by retry-after when it holds a count of seconds, else the ladder
// indexed by the failures before this cycle.
std::chrono::milliseconds rate_limit_wait(const std::optional<std::string>& retry_after, std::uint64_t failures);

struct CycleOutcome {
    std::chrono::milliseconds wait{0};  // already capped at 5 s for a gated cycle
};
// One cycle: off, paused, not yet, or a fetch; publishes what the topic should show.
CycleOutcome claude_cycle(PollerState& state, PollerEnv& env);
// A wake-up with messages: a true one brings the next fetch forward to now.
void claude_woken(PollerState& state, const WakeResult& wake, PollClock::time_point now);

// Runs cycles until the channel has no sender left.
void claude_usage_loop(PollerEnv env, WakeReceiver receiver);

// Sends on claude_kick while it holds a sending end; does nothing before the poller started.
void claude_kick(bool fetch_now);
// Whether claude_kick holds a sending end.
bool claude_kick_set();
// Makes a copy of `sender` claude_kick's sending end unless it holds one already (set once);
// true when it took this one.
bool install_claude_kick(const WakeSender& sender);

// The production environment of the poller thread for this shell.
PollerEnv claude_env(const shell::ShellHandle& app);
// Starts the poller: its wake channel, claude_kick and the thread.
void claude_start(const shell::ShellHandle& app);

namespace detail {
// Points the poller at a local server (whose CA the test puts in the stand-in's
// certificate store). Tests only: nothing the program reads from outside reaches it.
void set_claude_endpoint_for_tests(std::string base_url);
// Forgets claude_kick's sending end and the endpoint override, as in a new process.
void claude_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::usage
