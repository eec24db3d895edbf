/*
 * Runs the usage poller one cycle at a time against fakes for the clock, settings, token, network
 * and output. FakeWorld keeps the poller state between cycles and records what was read,
 * requested, published and diagnosed. A test sets the options or the next answer, calls cycle(),
 * then moves the clock with advance(), because cycle() only returns the wait and does not sleep.
 * The fake request moves the clock too, so expected times count from the end of a request, not its
 * start. Two parameterized suites call the wait and interval helpers directly, and the last test
 * runs the real loop on a thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "usage/claude_poller.hpp"

namespace kelvane::usage {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Wall-clock milliseconds at the moment the fake clock starts. After one request of 1000 ms,
// wall() gives kWall0 + 1000.
constexpr std::int64_t kWall0 = 1'700'000'000'000;

// Everything a cycle reaches, on a fake clock. A request takes `request_time`.
struct FakeWorld {
    // The same 1000 hours are subtracted in wall(); change both together, or each expected
    // `updated` and `next` shifts.
    PollClock::time_point t{std::chrono::hours(1000)};
    json options = json::object();
    json services = json::object();
    ExeNames running;
    std::expected<std::string, std::string> token = std::string("tok");
    std::expected<platform::HttpsResponse, std::string> answer;
    // Added to `t` by the fake fetch, so a cycle that sends a request ends one second later than
    // it began.
    milliseconds request_time{1000};

    // Counts failed reads as well, since the token callback increments it before it returns.
    int token_reads = 0;
    // One entry per read, so comparing with a one-element vector checks both the source chosen and
    // that the token was read exactly once.
    std::vector<bool> token_sources;  // own?
    std::vector<platform::HttpsRequest> requests;
    std::vector<json> published;
    std::vector<std::string> diags;
    // Carried from cycle to cycle; the environment is rebuilt each time, so this is the poller's
    // only memory.
    PollerState st;

    // Both instants start at the current time, so neither holds back the first cycle and it may
    // send a request at once.
    FakeWorld() {
        answer = ok(json{{"five_hour", {{"utilization", 10}}}});
        st.next_fetch = st.not_before = t;
    }

    static platform::HttpsResponse ok(const json& body) {
        platform::HttpsResponse r;
        r.status = 200;
        r.body = body.dump();
        return r;
    }
    // Leaves the body empty; with_body and with_body_error below start from this for answers that
    // have status 200 but are still unusable.
    static platform::HttpsResponse status(long code, std::optional<std::string> retry_after = std::nullopt) {
        platform::HttpsResponse r;
        r.status = code;
        if (retry_after) r.headers.emplace_back("retry-after", *retry_after);
        return r;
    }

    std::int64_t wall() const {
        return kWall0 +
               std::chrono::duration_cast<milliseconds>(t - PollClock::time_point{std::chrono::hours(1000)}).count();
    }

    // The callbacks capture `this` and read the fields when called, so a change to `options` or
    // `answer` takes effect in the next cycle. The world must stay in place for as long as the
    // returned environment is in use.
    PollerEnv env() {
        PollerEnv e;
        e.now = [this] { return t; };
        e.wall_ms = [this] { return wall(); };
        e.claude_options = [this] { return options; };
        e.services = [this] { return services; };
        e.running = [this] { return running; };
        e.token = [this](bool own) {
            ++token_reads;
            token_sources.push_back(own);
            return token;
        };
        e.fetch = [this](const platform::HttpsRequest& r) {
            requests.push_back(r);
            // Time passes before the answer is returned, so code that reads the clock after the
            // request sees its end.
            t += request_time;
            return answer;
        };
        e.base_url = "https://usage.test";
        e.publish = [this](const json& v) { published.push_back(v); };
        e.diag = [this](const std::string& s) { diags.push_back(s); };
        return e;
    }

    // Returns the planned wait without letting it elapse. A test that wants the next request has
    // to call advance() first.
    milliseconds cycle() {
        auto e = env();
        return claude_cycle(st, e).wait;
    }
    void advance(milliseconds d) { t += d; }
    // Applies a wake-up message to the state only; its effect shows in the next cycle().
    void kick(bool fetch_now) { claude_woken(st, WakeResult{WakeResult::Woken, fetch_now}, t); }
    // Needs at least one published value. The reference can dangle after the next publish, as the
    // vector may reallocate, so tests that compare across cycles copy the value.
    const json& last() const { return published.back(); }
};

TEST(ClaudePoller, SuccessFillsTheStateAndPlansTheInterval) {
    FakeWorld w;
    w.options = {{"interval", 10}};
    // Mixes good and malformed fields. The numeric `resets_at` of 17 becomes 0 and the text
    // percent "12" becomes 0.0, without failing the cycle. The first limit has a model without a
    // display name, so it is passed over and its 99 never appears.
    w.answer = FakeWorld::ok({{"five_hour", {{"utilization", 42.5}, {"resets_at", "2025-03-01T12:00:00Z"}}},
                              {"seven_day", {{"utilization", 7}, {"resets_at", 17}}},
                              {"limits",
                               {{{"kind", "weekly_scoped"}, {"scope", {{"model", json::object()}}}, {"percent", 99}},
                                {{"kind", "weekly_scoped"},
                                 {"scope", {{"model", {{"display_name", "Opus"}}}}},
                                 {"percent", "12"},
                                 {"resets_at", "2025-03-01"}}}}});
    EXPECT_EQ(w.cycle(), minutes(10));
    ASSERT_EQ(w.requests.size(), 1u);
    const auto& r = w.requests[0];
    EXPECT_EQ(r.url, "https://usage.test/api/oauth/usage");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"},
                                                                           {"anthropic-beta", "oauth-2025-04-20"}}));
    EXPECT_EQ(r.timeout, seconds(15));
    // The two reset times are 43,200,000 ms apart, which is 12 hours: a bare date is read as
    // midnight UTC. `updated` is the end of the one-second request, and `next` adds the 10-minute
    // interval, 600,000 ms.
    const json expected = {
        {"session", {{"pct", 42.5}, {"resets", 1740830400000}}},
        {"week", {{"pct", 7.0}, {"resets", 0}}},
        {"model", {{"name", "Opus"}, {"pct", 0.0}, {"resets", 1740787200000}}},
        {"updated", kWall0 + 1000},
        {"error", nullptr},
        {"next", kWall0 + 1000 + 600000},
        {"paused", false},
    };
    EXPECT_EQ(w.last(), expected);
    // The payload's keys are in byte order, and `pct` is always a floating-point number.
    EXPECT_EQ(w.last().dump().substr(0, 9), R"({"error":)");
    // Needs its own check because the JSON library treats 7 and 7.0 as equal, so the comparison
    // above would pass for an integer too.
    EXPECT_TRUE(w.last()["week"]["pct"].is_number_float());
    EXPECT_EQ(w.st.next_fetch, w.t + minutes(10));
    // Two separate limits: `next_fetch` is the regular schedule, while `not_before` is the
    // earliest time even a requested refresh may go out, here 15 seconds after the request ended.
    EXPECT_EQ(w.st.not_before, w.t + seconds(15));
    EXPECT_TRUE(w.diags.empty());
}

// An answer body and the three published parts expected from it; a null part means the body held
// nothing usable for it.
struct BodyCase {
    const char* name;
    json body;
    json session, week, model;
};

class ClaudeAnswerBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ClaudeAnswerBody, CountsAsSuccess) {
    FakeWorld w;
    w.answer = FakeWorld::ok(GetParam().body);
    w.cycle();
    EXPECT_EQ(w.last()["session"], GetParam().session);
    EXPECT_EQ(w.last()["week"], GetParam().week);
    EXPECT_EQ(w.last()["model"], GetParam().model);
    EXPECT_TRUE(w.last()["error"].is_null());
    EXPECT_EQ(w.st.failures, 0u);
}

// Unusable parts turn into null one by one and the cycle still succeeds. A text utilization of
// "50" drops the session, yet -3 is kept as -3.0 without clamping. In the last case "A" has the
// wrong kind and the next entry's name is a number, so the third entry, "B", is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeAnswerBody,
    ::testing::Values(
        BodyCase{"UtilizationAsStringGivesNullSession",
                 {{"five_hour", {{"utilization", "50"}}}, {"seven_day", {{"utilization", -3}}}},
                 nullptr,
                 {{"pct", -3.0}, {"resets", 0}},
                 nullptr},
        BodyCase{"JsonButNoObject", json::array({1, 2}), nullptr, nullptr, nullptr},
        BodyCase{"LimitsNotAnArray", {{"limits", {{"kind", "weekly_scoped"}}}}, nullptr, nullptr, nullptr},
        BodyCase{"OnlyWeeklyScopedCounts",
                 {{"limits",
                   {{{"kind", "daily"}, {"scope", {{"model", {{"display_name", "A"}}}}}},
                    {{"kind", "weekly_scoped"}, {"scope", {{"model", {{"display_name", 5}}}}}},
                    {{"kind", "weekly_scoped"}, {"scope", {{"model", {{"display_name", "B"}}}}}, {"percent", 3}}}}},
                 nullptr,
                 nullptr,
                 {{"name", "B"}, {"pct", 3.0}, {"resets", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// `source` also fixes which token is expected to be read, and `requested` is false where the token
// read fails, since the cycle then stops before the fetch.
struct FailureCase {
    const char* name;
    std::string source;
    std::expected<std::string, std::string> token;
    std::expected<platform::HttpsResponse, std::string> answer;
    std::string error;
    milliseconds wait;
    bool requested;
};

// Status 200 with a failed body transfer, to show that the status alone does not make a success.
platform::HttpsResponse with_body_error(std::string e) {
    auto r = FakeWorld::status(200);
    r.body_error = std::move(e);
    return r;
}
// Takes raw text, unlike FakeWorld::ok, which can only produce valid JSON.
platform::HttpsResponse with_body(std::string body) {
    auto r = FakeWorld::status(200);
    r.body = std::move(body);
    return r;
}

class ClaudeFailure : public ::testing::TestWithParam<FailureCase> {};

// Interval 3 minutes, so the interval period and the 120 s wait are told apart.
TEST_P(ClaudeFailure, FollowsTheErrorTable) {
    const auto& c = GetParam();
    FakeWorld w;
    w.options = {{"source", c.source}, {"interval", 3}};
    w.token = c.token;
    w.answer = c.answer;
    const auto start = w.t;
    EXPECT_EQ(w.cycle(), c.wait);
    EXPECT_EQ(w.requests.size(), c.requested ? 1u : 0u);
    EXPECT_EQ(w.token_sources, std::vector<bool>{c.source == "token"});
    // Without a request the fake clock has not moved, so the wait counts from the start of the
    // cycle.
    const auto ended = start + (c.requested ? w.request_time : milliseconds(0));
    EXPECT_EQ(w.st.next_fetch, ended + c.wait);
    // Only a 429 pushes `not_before` out to the whole wait. After a 503, the next scheduled try is
    // 120 seconds away but a refresh is allowed after 15. `c.answer` is tested first because the
    // transport case holds an error and no response to look into.
    EXPECT_EQ(w.st.not_before, c.answer && c.answer->status == 429 ? ended + c.wait : ended + seconds(15));
    EXPECT_EQ(w.st.failures, 1u);
    ASSERT_EQ(w.diags, std::vector<std::string>{c.error});
    // No cycle has succeeded yet, so the numbers are null and `updated` is 0, but `next` is
    // already filled in.
    const json expected = {{"session", nullptr}, {"week", nullptr},  {"model", nullptr},
                           {"updated", 0},       {"error", c.error}, {"next", w.wall() + c.wait.count()},
                           {"paused", false}};
    EXPECT_EQ(w.last(), expected);
}

// A good answer for the cases that fail on the token: if the cycle went on to the request
// regardless, it would succeed and the case would fail.
const auto kOk = FakeWorld::ok(json::object());

// A missing token and a 401 wait for the regular interval, here 3 minutes; the other failures
// listed wait 120 seconds, which for the 429 comes from its header. The 401 text depends on whose
// token was used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeFailure,
    ::testing::Values(FailureCase{"NoClaudeCodeLogin", "auto",
                                  std::unexpected(std::string("нет входа в Claude Code на этом компьютере")), kOk,
                                  "нет входа в Claude Code на этом компьютере", minutes(3), false},
                      FailureCase{"NoOwnToken", "token", std::unexpected(std::string("впишите токен в настройках")),
                                  kOk, "впишите токен в настройках", minutes(3), false},
                      FailureCase{"Transport", "auto", std::string("t"),
                                  std::unexpected(std::string("Connection refused")), "нет связи: Connection refused",
                                  seconds(120), true},
                      FailureCase{"Expired401ClaudeCode", "auto", std::string("t"), FakeWorld::status(401),
                                  "токен истёк — откройте Claude Code", minutes(3), true},
                      FailureCase{"Expired401OwnToken", "token", std::string("t"), FakeWorld::status(401),
                                  "токен не подходит или истёк", minutes(3), true},
                      FailureCase{"RateLimited", "auto", std::string("t"), FakeWorld::status(429, "120"),
                                  "слишком много запросов к API", seconds(120), true},
                      FailureCase{"ServerError", "auto", std::string("t"), FakeWorld::status(503), "ошибка API 503",
                                  seconds(120), true},
                      FailureCase{"OtherClientError", "auto", std::string("t"), FakeWorld::status(404),
                                  "ошибка API 404", seconds(120), true},
                      FailureCase{"BodyBrokeOff", "auto", std::string("t"), with_body_error("body too large"),
                                  "body too large", seconds(120), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClaudePoller, BodyThatIsNoJsonFailsWithTheParsersMessage) {
    FakeWorld w;
    w.answer = with_body("<html>");
    EXPECT_EQ(w.cycle(), seconds(120));
    ASSERT_EQ(w.diags.size(), 1u);
    // Matches only a fragment, because the rest of the wording belongs to the JSON library.
    EXPECT_NE(w.diags[0].find("at line 1"), std::string::npos) << w.diags[0];
    EXPECT_EQ(w.last()["error"], w.diags[0]);
}

// `failures` is the count before the current 429, so 0 stands for a first failure.
struct RetryCase {
    std::optional<std::string> header;
    std::uint64_t failures;
    milliseconds wait;
};

class RetryAfter : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfter, PicksTheWait) {
    EXPECT_EQ(rate_limit_wait(GetParam().header, GetParam().failures), GetParam().wait);
}

// A usable header wins over the failure count and is held between 60 seconds and a week: "30"
// gives 60, "+61" gives 61. Zero, negative, non-numeric or absent values fall back to 5 minutes
// doubled per earlier failure and capped at 30: 5, 10, 20, then 30 instead of 40. The 20-digit
// value of nines does not fit in 64 bits and falls back too, while the largest 64-bit value still
// parses and is cut to a week.
INSTANTIATE_TEST_SUITE_P(Cases, RetryAfter,
                         ::testing::Values(RetryCase{"30", 0, seconds(60)}, RetryCase{"1", 3, seconds(60)},
                                           RetryCase{"60", 0, seconds(60)}, RetryCase{"120", 0, seconds(120)},
                                           RetryCase{"+61", 0, seconds(61)}, RetryCase{std::nullopt, 0, minutes(5)},
                                           RetryCase{"0", 1, minutes(10)}, RetryCase{std::nullopt, 2, minutes(20)},
                                           RetryCase{"Wed, 21 Oct 2015 07:28:00 GMT", 3, minutes(30)},
                                           RetryCase{"12a", 7, minutes(30)}, RetryCase{"-5", 0, minutes(5)},
                                           RetryCase{"", 0, minutes(5)},
                                           RetryCase{"99999999999999999999", 0, minutes(5)},
                                           // Past a week, a week.
                                           RetryCase{"18446744073709551615", 0, seconds(7 * 24 * 3600)}));

// failures counts every kind of failed cycle: a 429 after a transport failure waits 10 minutes,
// and the wait holds against a refresh.
TEST(ClaudePoller, RateLimitFollowsEarlierFailuresAndHoldsAgainstRefresh) {
    FakeWorld w;
    w.answer = std::unexpected(std::string("timeout"));
    EXPECT_EQ(w.cycle(), seconds(120));
    w.advance(seconds(120));
    w.answer = FakeWorld::status(429);
    EXPECT_EQ(w.cycle(), minutes(10));
    // 20 seconds is past the usual 15-second gap, so only the longer hold set by the 429 can still
    // stop the refresh. The remaining wait is 600 - 20 = 580 seconds.
    w.advance(seconds(20));
    w.kick(true);
    const auto before = w.requests.size();
    EXPECT_EQ(w.cycle(), minutes(10) - seconds(20));
    EXPECT_EQ(w.requests.size(), before);
    // The topic shows the stored state again while waiting.
    EXPECT_EQ(w.last()["error"], "слишком много запросов к API");
    // Lands exactly on the end of the hold, which is enough for the request to go out; the success
    // then clears the failure count.
    w.advance(minutes(10) - seconds(20));
    w.answer = FakeWorld::ok(json::object());
    w.cycle();
    EXPECT_EQ(w.requests.size(), before + 1);
    EXPECT_EQ(w.st.failures, 0u);
}

TEST(ClaudePoller, TrueMessageSoonAfterASuccessWaitsForTheGap) {
    FakeWorld w;
    w.cycle();  // success; the request ended at t
    const auto ended = w.t;
    w.advance(seconds(5));
    w.kick(true);
    // 5 of the 15 seconds of the gap have passed, so 10 remain.
    EXPECT_EQ(w.cycle(), seconds(10));
    EXPECT_EQ(w.requests.size(), 1u);
    // No second message is sent: the refresh asked for earlier is remembered and goes out when the
    // gap ends, long before the 300-second interval would.
    w.advance(seconds(10));
    EXPECT_EQ(w.t, ended + seconds(15));
    w.cycle();
    EXPECT_EQ(w.requests.size(), 2u);
}

TEST(ClaudePoller, FalseMessageKeepsTheSchedule) {
    FakeWorld w;
    w.cycle();
    // Past the 15-second gap, so a message that did ask for a fetch would cause one here. With
    // `false`, the default 300 seconds simply run on and 270 are left.
    w.advance(seconds(30));
    w.kick(false);
    EXPECT_EQ(w.cycle(), seconds(300) - seconds(30));
    EXPECT_EQ(w.requests.size(), 1u);
}

TEST(ClaudePoller, FailureAfterSuccessKeepsTheNumbersUntilTheNextSuccess) {
    FakeWorld w;
    w.answer = FakeWorld::ok({{"five_hour", {{"utilization", 10}}}, {"seven_day", {{"utilization", 20}}}});
    w.cycle();
    const json good = w.last();
    // The default interval, so the next request is due; the 2 minutes further down match the
    // 120-second wait after the error.
    w.advance(minutes(5));
    w.answer = FakeWorld::status(500);
    w.cycle();
    json failed = w.last();
    EXPECT_EQ(failed["error"], "ошибка API 500");
    for (const char* k : {"session", "week", "model", "updated"}) EXPECT_EQ(failed[k], good[k]) << k;
    w.advance(minutes(2));
    // Carries no weekly part. A success replaces the stored numbers as a whole, so the old week
    // must turn null and not linger.
    w.answer = FakeWorld::ok({{"five_hour", {{"utilization", 11}}}});
    w.cycle();
    EXPECT_TRUE(w.last()["error"].is_null());
    EXPECT_EQ(w.last()["session"]["pct"], 11.0);
    EXPECT_TRUE(w.last()["week"].is_null());
}

// Covers both ways of switching off: the `source` option and the service switch. The stored
// numbers are dropped, but the failure count and the schedule survive.
TEST(ClaudePoller, OffPublishesNullReadsNothingAndKeepsTheSchedule) {
    for (const auto& [options, services] :
         {std::pair{json{{"source", "off"}}, json::object()}, std::pair{json::object(), json{{"claude", false}}}}) {
        FakeWorld w;
        w.cycle();  // a success first
        // The success left this at 0, so a non-zero value is planted to make an unwanted reset
        // visible.
        w.st.failures = 2;
        const auto next_fetch = w.st.next_fetch;
        w.options = options;
        w.services = services;
        EXPECT_EQ(w.cycle(), seconds(3600));
        EXPECT_TRUE(w.last().is_null());
        // The one read belongs to the first cycle; the switched-off cycle adds none.
        EXPECT_EQ(w.token_reads, 1);
        EXPECT_FALSE(w.st.last.has_value());
        EXPECT_EQ(w.st.failures, 2u);
        EXPECT_EQ(w.st.next_fetch, next_fetch);
    }
}

// Only a JSON `false` switches the service off. The number 0, the text "false" and even a services
// value that is no object leave it on.
TEST(ClaudePoller, ServiceSwitchIsOffOnlyWhenFalse) {
    for (const json& services : {json{{"claude", true}}, json{{"claude", 0}}, json{{"claude", "false"}}, json(5)}) {
        FakeWorld w;
        w.services = services;
        w.cycle();
        EXPECT_EQ(w.requests.size(), 1u) << services;
    }
}

// Being off would normally wait 3600 seconds, but with the app condition set the 5-second wake-up
// wins. Null is published again in each of the three cycles.
TEST(ClaudePoller, GatedOffStillWakesEveryFiveSeconds) {
    FakeWorld w;
    w.options = {{"source", "off"}, {"show", "app"}, {"apps", {"claude.exe"}}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.cycle(), seconds(5));
        EXPECT_TRUE(w.last().is_null());
        w.advance(seconds(5));
    }
    EXPECT_EQ(w.published.size(), 3u);
}

TEST(ClaudePoller, PausedWhileNoChosenAppRuns) {
    FakeWorld w;
    // Spelled with a capital here and in lower case in `running` below; the two must still match.
    w.options = {{"show", "app"}, {"apps", {"Claude.exe"}}};
    EXPECT_EQ(w.cycle(), seconds(5));
    EXPECT_EQ(w.token_reads, 0);
    EXPECT_TRUE(w.requests.empty());
    // Nothing has been requested yet, so `next` is 0 and not a planned time, and being paused is
    // not reported as an error.
    const json paused_empty = {{"session", nullptr}, {"week", nullptr}, {"model", nullptr}, {"updated", 0},
                               {"error", nullptr},   {"next", 0},       {"paused", true}};
    EXPECT_EQ(w.last(), paused_empty);

    // The app starts: the request comes at once (both instants have passed).
    w.running = {"claude.exe"};
    w.advance(seconds(5));
    EXPECT_EQ(w.cycle(), seconds(5));  // the 300 s period, capped while gated
    ASSERT_EQ(w.requests.size(), 1u);
    const json live = w.last();
    EXPECT_FALSE(live["paused"].get<bool>());

    // It ends: a copy with paused true, the state itself unchanged.
    w.running.clear();
    w.advance(seconds(5));
    w.cycle();
    json expected = live;
    expected["paused"] = true;
    EXPECT_EQ(w.last(), expected);
    ASSERT_TRUE(w.st.last);
    EXPECT_FALSE(w.st.last->paused);
}

// The cap shortens the sleep, not the schedule: with a 60-minute interval the second cycle wakes
// after 5 seconds but sends no further request.
TEST(ClaudePoller, WaitingWhileGatedIsCappedAtFiveSeconds) {
    FakeWorld w;
    w.options = {{"show", "app"}, {"apps", {"claude.exe"}}, {"interval", 60}};
    w.running = {"claude.exe"};
    EXPECT_EQ(w.cycle(), seconds(5));
    w.advance(seconds(5));
    EXPECT_EQ(w.cycle(), seconds(5));
    EXPECT_EQ(w.requests.size(), 1u);
}

// A discarded JSON value marks the case where the option is absent.
struct IntervalCase {
    json interval;
    seconds period;
};

class IntervalPeriod : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalPeriod, FromMinutes) {
    json options = json::object();
    // Leaves the key out for the discarded marker instead of storing it, so the default is tested
    // on a truly missing option.
    if (!GetParam().interval.is_discarded()) options["interval"] = GetParam().interval;
    EXPECT_EQ(interval_period(options), GetParam().period);
}

// Whole minutes are clamped to 1 through 60, so 0 gives 60 seconds and 90 gives 3600. Other input
// gives the default 300 seconds: -1 is not raised to the minimum, and 2.5 is not rounded.
INSTANTIATE_TEST_SUITE_P(Cases, IntervalPeriod,
                         ::testing::Values(IntervalCase{0, seconds(60)}, IntervalCase{1, seconds(60)},
                                           IntervalCase{60, seconds(3600)}, IntervalCase{90, seconds(3600)},
                                           IntervalCase{2.5, seconds(300)}, IntervalCase{5.0, seconds(300)},
                                           IntervalCase{-1, seconds(300)}, IntervalCase{"5", seconds(300)},
                                           IntervalCase{json(json::value_t::discarded), seconds(300)}));

// Only the exact string "token" selects the own token; a different case or a non-string value uses
// the other source.
TEST(ClaudePoller, SourcePicksTheToken) {
    for (const auto& [source, own] : {std::pair{json("token"), true}, std::pair{json("auto"), false},
                                      std::pair{json(7), false}, std::pair{json("Token"), false}}) {
        FakeWorld w;
        w.options = {{"source", source}};
        w.cycle();
        EXPECT_EQ(w.token_sources, std::vector<bool>{own}) << source;
    }
}

// The loop runs until the channel has no sender left.
TEST(ClaudeUsageLoop, EndsWhenTheLastSenderGoes) {
    FakeWorld w;
    std::promise<void> done;
    auto ended = done.get_future();
    std::optional<WakeSender> sender;
    {
        // Both channel ends live in this inner block, so `tx` is gone when it closes and `sender`
        // holds the last sender. If `tx` lived on, the reset below would not close the channel and
        // the loop would keep running.
        auto [tx, rx] = wake_channel();
        sender.emplace(tx);
        // The lambda is `mutable` so that it can move its captured environment and receiver on
        // into the loop.
        std::thread([env = w.env(), rx = std::move(rx), &done]() mutable {
            claude_usage_loop(std::move(env), std::move(rx));
            done.set_value();
        }).detach();
    }
    sender.reset();
    // Bounded in real time, so a loop that fails to end fails the test instead of hanging it. A
    // ready future also means the thread has finished with `w`, so its request list can be read
    // here without a race.
    ASSERT_EQ(ended.wait_for(seconds(10)), std::future_status::ready);
    // The first cycle ran (and asked at once) before the loop saw the channel closed.
    EXPECT_EQ(w.requests.size(), 1u);
}

}  // namespace
}  // namespace kelvane::usage
