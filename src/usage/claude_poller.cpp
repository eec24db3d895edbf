/*
 * Keeps the Claude usage topic current: a loop runs one cycle, publishes its result, then sleeps
 * on a wake channel for as long as the cycle asked. A cycle checks in order whether the service is
 * off, whether gating programs pause it and whether a request is due, and then reads the token and
 * sends the request. PollerState belongs to the loop alone, while the endpoint and the kick's
 * sender sit in guarded process-wide slots. In the state, next_fetch is the schedule that a kick
 * may pull forward, and not_before is the floor that a kick leaves in place.
 */
#include "usage/claude_poller.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/guarded.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"
#include "usage/claude_token.hpp"

namespace kelvane::usage {

using base::Json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The least distance between the end of one attempt and the start of the next, however many kicks
// arrive.
constexpr milliseconds kGap = seconds(15);
// The longest sleep while a gating list is set; it bounds how late the start or exit of a listed
// program is noticed.
constexpr milliseconds kGatedWait = seconds(5);
// Nothing is due while the service is off, so without a gating list or a wake-up, turning it on is
// noticed after up to an hour.
constexpr milliseconds kOffWait = seconds(3600);
constexpr milliseconds kErrorWait = seconds(120);
// Past a week a retry-after is taken as a week: the next request time stays representable.
constexpr std::uint64_t kMaxRetryAfterSeconds = 7 * 24 * 3600;
constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

// A missing key, or a value that is no object, gives a shared null, so lookups can be chained
// without checks between them. The result refers into `v` or to that null, so `v` must outlive it.
const Json& member(const Json& v, const char* key) {
    static const Json null;
    if (!v.is_object()) return null;
    const auto it = v.find(key);
    return it == v.end() ? null : *it;
}

std::string source_of(const Json& options) {
    const Json& s = member(options, "source");
    return s.is_string() ? s.get<std::string>() : std::string("auto");
}

// Only an explicit false switches the service off; a missing or non-boolean value counts as on.
bool service_on(const Json& services) {
    const Json& v = member(services, "claude");
    return !(v.is_boolean() && !v.get<bool>());
}

Json window_json(const std::optional<UsageWindow>& w) {
    if (!w) return nullptr;
    return Json{{"pct", w->pct}, {"resets", w->resets}};
}

// A window without a numeric utilization is treated as absent and published as null.
std::optional<UsageWindow> read_window(const Json& body, const char* key) {
    const Json& w = member(body, key);
    const Json& u = member(w, "utilization");
    if (!u.is_number()) return std::nullopt;
    return UsageWindow{u.get<double>(), parse_iso_ms(member(w, "resets_at"))};
}

struct Endpoint {
    std::string base_url = "https://api.anthropic.com";
};
// claude_env copies the value into the environment it builds, so a later change does not reach a
// poller that is already running.
base::Guarded<Endpoint>& endpoint() {
    static base::Guarded<Endpoint> e;
    return e;
}

// claude_kick: set once, kept for the life of the process.
base::Guarded<std::shared_ptr<const WakeSender>>& kick_slot() {
    static base::Guarded<std::shared_ptr<const WakeSender>> s;
    return s;
}

// The failed cycle's bookkeeping.
milliseconds fail(PollerState& st, PollerEnv& env, PollClock::time_point ended, const std::string& error,
                  milliseconds wait, bool rate_limited) {
    env.diag(error);
    st.next_fetch = ended + wait;
    // A rate limit raises the floor as well, so a kick cannot cut that wait short. After any other
    // failure a kick can bring a retry as soon as kGap has passed.
    if (rate_limited) st.not_before = st.next_fetch;
    // With no earlier success an empty state is made to carry the error. Otherwise the last
    // windows stay on show, and `updated` still tells when they were fetched.
    if (!st.last) st.last = ClaudeUsage{};
    st.last->error = error;
    st.last->next = env.wall_ms() + wait.count();
    // Every kind of failure counts, not just rate limits: after two lost connections, a first 429
    // without a usable retry-after already waits 20 minutes.
    st.failures += 1;
    return wait;
}

}  // namespace

Json claude_usage_json(const std::optional<ClaudeUsage>& u) {
    if (!u) return nullptr;
    Json model = nullptr;
    if (u->model) model = Json{{"name", u->model->name}, {"pct", u->model->pct}, {"resets", u->model->resets}};
    return Json{{"session", window_json(u->session)},
                {"week", window_json(u->week)},
                {"model", model},
                {"updated", u->updated},
                {"error", u->error ? Json(*u->error) : Json(nullptr)},
                {"next", u->next},
                {"paused", u->paused}};
}

std::optional<ModelWindow> parse_model_limit(const Json& limits) {
    if (!limits.is_array()) return std::nullopt;
    for (const Json& e : limits) {
        if (!e.is_object()) continue;
        const Json& kind = member(e, "kind");
        if (!kind.is_string() || kind.get_ref<const std::string&>() != "weekly_scoped") continue;
        const Json& name = member(member(member(e, "scope"), "model"), "display_name");
        if (!name.is_string()) continue;
        const Json& pct = member(e, "percent");
        // A missing percent reads as 0 and keeps the element, whereas a missing display_name sends
        // the search on to the next one.
        return ModelWindow{name.get<std::string>(), pct.is_number() ? pct.get<double>() : 0.0,
                           parse_iso_ms(member(e, "resets_at"))};
    }
    return std::nullopt;
}

milliseconds interval_period(const Json& options) {
    const Json& v = member(options, "interval");
    // Integers of either kind (a value built in code is signed, one read from text unsigned).
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        // The result stays within 1 to 60 minutes: 0 gives one minute, 5 gives 300 s, 90 gives an
        // hour. The comparison comes before the multiplication, so a huge value cannot overflow
        // it.
        const auto n = v.get<std::uint64_t>();
        if (n == 0) return seconds(60);
        if (n <= 60) return seconds(n * 60);
        return seconds(3600);
    }
    // Negative, fractional (any floating-point number, 5.0 too) or no number at all.
    return seconds(300);
}

milliseconds rate_limit_wait(const std::optional<std::string>& retry_after, std::uint64_t failures) {
    if (retry_after) {
        std::string_view s = *retry_after;
        // from_chars accepts no leading plus, so it is taken off first. The digit test then turns
        // away dates, blanks and other signs, which fall through to the ladder.
        if (s.starts_with('+')) s.remove_prefix(1);
        std::uint64_t n = 0;
        const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            // Zero and a count too large for 64 bits also fall through to the ladder. Otherwise 30
            // gives 60 s, 90 gives 90 s, and ten million is held at a week.
            if (ec == std::errc() && end == s.data() + s.size() && n != 0) {
                if (n <= 60) return seconds(60);
                return seconds(std::min(n, kMaxRetryAfterSeconds));
            }
        }
    }
    static constexpr int kLadderMinutes[] = {5, 10, 20, 30};
    // The index is held at 3, so the fourth failure in a row and later ones wait 30 minutes.
    return std::chrono::minutes(kLadderMinutes[std::min<std::uint64_t>(failures, 3)]);
}

CycleOutcome claude_cycle(PollerState& st, PollerEnv& env) {
    const auto start = env.now();
    const Json options = env.claude_options();
    const auto apps = gating_apps(options);
    const bool gated = apps.has_value();
    // This shortens the sleep alone. next_fetch keeps the true due time, and the extra wake-ups in
    // between end in the paused or the not-yet-due branch.
    auto capped = [&](milliseconds wait) { return CycleOutcome{gated && wait > kGatedWait ? kGatedWait : wait}; };

    const std::string source = source_of(options);
    if (source == "off" || !service_on(env.services())) {
        // Only the shown state is dropped. The two times and the failure count stay, so switching
        // the service off and on again does not shorten a gap or a rate limit's wait.
        st.last.reset();
        env.publish(nullptr);
        return capped(kOffWait);
    }
    if (gated && is_paused(apps, env.running())) {
        // The flag is set on a copy, so the kept state never carries it, and the first cycle after
        // a pause publishes without it.
        ClaudeUsage copy = st.last.value_or(ClaudeUsage{});
        copy.paused = true;
        env.publish(claude_usage_json(copy));
        return capped(kGatedWait);
    }
    // Both times must have passed. If a kick arrives 4 s after a successful request ended,
    // next_fetch becomes now but not_before lies 11 s ahead, so the cycle publishes the old state
    // and waits 11 s.
    if (start < st.next_fetch || start < st.not_before) {
        env.publish(claude_usage_json(st.last));
        return capped(std::chrono::duration_cast<milliseconds>(std::max(st.next_fetch, st.not_before) - start));
    }

    const milliseconds period = interval_period(options);
    const bool own = source == "token";
    auto token = env.token(own);
    milliseconds wait;
    if (!token) {
        const auto ended = env.now();
        // No request went out, yet the gap is set as after one, so a run of kicks does not become
        // a run of token reads. The kick from claude_set_token can end the longer wait early.
        st.not_before = ended + kGap;
        wait = fail(st, env, ended, token.error(), period, false);
    } else {
        platform::HttpsRequest req;
        req.url = env.base_url + "/api/oauth/usage";
        req.headers = {{"Authorization", "Bearer " + *token}, {"anthropic-beta", "oauth-2025-04-20"}};
        req.timeout = seconds(15);
        req.max_body = kMaxBody;
        auto answer = env.fetch(req);
        const auto ended = env.now();
        // Counted from the end of the request, so a slow one still leaves a full gap. It must be
        // set before fail runs, which replaces it with the longer wait on a 429.
        st.not_before = ended + kGap;
        if (!answer) {
            wait = fail(st, env, ended, "нет связи: " + answer.error(), kErrorWait, false);
        } else if (answer->status == 401) {
            // The token is read afresh for the next attempt, so one renewed in the meantime is
            // picked up after the normal period.
            wait = fail(st, env, ended, own ? "токен не подходит или истёк" : "токен истёк — откройте Claude Code",
                        period, false);
        } else if (answer->status == 429) {
            // st.failures is read before fail raises it, so a 429 right after a success starts at
            // the ladder's first step, 5 minutes.
            wait = fail(st, env, ended, "слишком много запросов к API",
                        rate_limit_wait(answer->header("retry-after"), st.failures), true);
        } else if (answer->status >= 400) {
            wait = fail(st, env, ended, "ошибка API " + std::to_string(answer->status), kErrorWait, false);
        } else if (answer->body_error) {
            wait = fail(st, env, ended, *answer->body_error, kErrorWait, false);
        } else if (auto body = base::parse_json_text(answer->body); !body) {
            wait = fail(st, env, ended, body.error(), kErrorWait, false);
        } else {
            // A new value replaces the old one whole: the earlier error is cleared, and a window
            // missing from this answer disappears instead of keeping stale numbers.
            ClaudeUsage fresh;
            fresh.session = read_window(*body, "five_hour");
            fresh.week = read_window(*body, "seven_day");
            fresh.model = parse_model_limit(member(*body, "limits"));
            fresh.updated = env.wall_ms();
            fresh.next = fresh.updated + period.count();
            st.last = std::move(fresh);
            st.failures = 0;
            st.next_fetch = ended + period;
            wait = period;
        }
    }
    env.publish(claude_usage_json(st.last));
    return capped(wait);
}

void claude_woken(PollerState& st, const WakeResult& wake, PollClock::time_point now) {
    // A wake-up with only false messages just ends the sleep: the next cycle reads settings and
    // gating again, but no request becomes due. not_before is left alone on purpose, as it holds
    // the gap and the rate limit.
    if (wake.kind == WakeResult::Woken && wake.any_true) st.next_fetch = now;
}

void claude_usage_loop(PollerEnv env, WakeReceiver receiver) {
    PollerState st;
    // Both times start at now, so the first cycle is due at once.
    st.next_fetch = st.not_before = env.now();
    while (true) {
        const CycleOutcome out = claude_cycle(st, env);
        const WakeResult wake = receiver.wait_for(out.wait);
        if (wake.kind == WakeResult::Closed) return;
        claude_woken(st, wake, env.now());
    }
}

void claude_kick(bool fetch_now) {
    if (auto s = kick_slot().get()) s->send(fetch_now);
}

bool claude_kick_set() { return kick_slot().get() != nullptr; }

bool install_claude_kick(const WakeSender& sender) {
    // The test and the store share one access to the slot; split in two, two starters could both
    // find it empty.
    return kick_slot().with([&](std::shared_ptr<const WakeSender>& slot) {
        if (slot) return false;
        slot = std::make_shared<const WakeSender>(sender);
        return true;
    });
}

PollerEnv claude_env(const shell::ShellHandle& app) {
    const Endpoint ep = endpoint().get();
    // std::function needs copyable callables, so the client is held through a shared pointer, and
    // copies of the environment use the same one.
    auto client = std::make_shared<platform::HttpsClient>();
    PollerEnv env;
    env.now = [] { return PollClock::now(); };
    env.wall_ms = [] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // The snapshot is taken at each call, so a changed setting takes effect at the next cycle
    // without a restart.
    env.claude_options = [] { return Json(state::settings_snapshot()->claude.get()); };
    env.services = [] { return Json(state::settings_snapshot()->services.get()); };
    env.running = [] { return running_exe_names(); };
    env.token = [](bool own) -> std::expected<std::string, std::string> {
        if (!own) return claude_code_token();
        auto t = read_own_token();
        if (!t) return std::unexpected(std::string("впишите токен в настройках"));
        // Must run before the move below, which would empty the token it compares and writes. It
        // reports no result, so the cycle goes on with the token even when the rewrite fails.
        protect_plain_token(*t);
        return std::move(t->token);
    };
    env.fetch = [client](const platform::HttpsRequest& r) { return client->get(r); };
    env.base_url = ep.base_url;
    env.publish = [app](const Json& v) { state::hub_publish(app, "claude", v); };
    env.diag = [](const std::string& text) { base::diag("claude", text); };
    return env;
}

void claude_start(const shell::ShellHandle& app) {
    auto [sender, receiver] = wake_channel();
    install_claude_kick(sender);
    // Once this call returns only claude_kick's copy keeps the channel open: when it was
    // set before, this thread's channel has no sender left and the thread ends at its first
    // wait.
    shell::spawn_detached("claude_usage_loop", [env = claude_env(app), rx = std::move(receiver)]() mutable {
        claude_usage_loop(std::move(env), std::move(rx));
    });
}

namespace detail {
void set_claude_endpoint_for_tests(std::string base_url) { endpoint().set(Endpoint{std::move(base_url)}); }
void claude_reset_for_tests() {
    // With the slot empty, install_claude_kick takes a sender again. A loop whose channel has no
    // other sender ends at its wait.
    kick_slot().set(nullptr);
    endpoint().set(Endpoint{});
}
}  // namespace detail

}  // namespace kelvane::usage
