#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "support/text_files.hpp"
#include "usage/codex_usage.hpp"

namespace kelvane::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

constexpr std::int64_t kNow = 1'760'000'000'000;     // ms
constexpr std::int64_t kLater = kNow / 1000 + 3600;  // a reset an hour ahead, in seconds
constexpr std::int64_t kEarlier = kNow / 1000 - 60;

json window(json used, json minutes, json resets) {
    json w = json::object();
    if (!used.is_null()) w["used_percent"] = used;
    if (!minutes.is_null()) w["window_minutes"] = minutes;
    if (!resets.is_null()) w["resets_at"] = resets;
    return w;
}

std::string rate_line(const json& primary, const json& secondary, const std::string& stamp = "2025-10-09T08:00:00Z",
                      const json& plan = "plus") {
    json limits = json::object();
    if (!primary.is_null()) limits["primary"] = primary;
    if (!secondary.is_null()) limits["secondary"] = secondary;
    if (!plan.is_null()) limits["plan_type"] = plan;
    return json{
        {"timestamp", stamp}, {"type", "event_msg"}, {"payload", {{"type", "token_count"}, {"rate_limits", limits}}}}
        .dump();
}

std::string invalid_utf8(std::string line) {
    line[line.find('@')] = '\xff';
    return line;
}

// A Codex home made at test time, and everything else a cycle reaches.
class CodexTest : public ::testing::Test {
protected:
    CodexTest() {
        root_ = fs::temp_directory_path() / ("kelvane-codex-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        vars_["CODEX_HOME"] = home().string();
    }
    ~CodexTest() override { fs::remove_all(root_); }

    fs::path home() const { return root_ / "codex"; }
    fs::path sessions() const { return home() / "sessions"; }

    // Writes a session file with a last-write time `age` seconds before a fixed moment.
    fs::path session(const fs::path& rel, const std::string& text, int age = 0) {
        const fs::path p = sessions() / rel;
        write_text(p, text);
        set_age(p, age);
        return p;
    }
    static void set_age(const fs::path& p, int age) {
        const std::chrono::sys_seconds when{std::chrono::seconds(1'700'000'000 - age)};
        std::error_code ec;
        fs::last_write_time(p, fs::file_time_type::clock::from_sys(when), ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    CodexEnv env() {
        CodexEnv e;
        e.options = [this] { return options_; };
        e.services = [this] { return services_; };
        e.env_var = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars_.find(std::string(name));
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
        e.now_ms = [this] { return now_; };
        e.running = [this] {
            ++snapshots_;
            return running_;
        };
        e.read_tail = [this](const fs::path& p) {
            ++reads_;
            return read_rate_limit_tail(p);
        };
        return e;
    }
    json cycle() { return codex_cycle(cache_, env()); }

    fs::path root_;
    json options_ = json::object();
    json services_ = json::object();
    std::map<std::string, std::string> vars_;
    std::int64_t now_ = kNow;
    ExeNames running_;
    int reads_ = 0;
    int snapshots_ = 0;
    CodexCache cache_;
};

TEST_F(CodexTest, FindsTheNewestJsonlInNestedFoldersWithoutEnteringLinks) {
    session("2025/10/01/rollout-a.jsonl", "", 300);
    const fs::path newest = session("2025/10/09/a.jsonl", "", 100);
    // Newer, but not candidates.
    session("2025/10/09/b.JSONL", "", 1);
    session("2025/10/09/c.jsonl.bak", "", 1);
    session("2025/10/09/.jsonl", "", 1);
    // Newer still, but only reached through a link.
    write_text(root_ / "elsewhere" / "linked.jsonl", "");
    set_age(root_ / "elsewhere" / "linked.jsonl", 0);
    // The mingw build's standard library makes no links at all.
    std::error_code no_link;
    fs::create_directory_symlink(root_ / "elsewhere", sessions() / "2025" / "link", no_link);

    const auto found = newest_session_file(sessions());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, newest);
    EXPECT_EQ(found->time, platform::kFileTimeUnixEpoch + (1'700'000'000LL - 100) * 10'000'000);
    if (no_link) GTEST_SKIP() << "the link part: no directory link could be made (" << no_link.message() << ")";
}

TEST_F(CodexTest, OfEqualTimesTheFirstMetStays) {
    for (const char* name : {"x.jsonl", "y.jsonl", "z.jsonl"}) session(name, "", 5);
    std::vector<std::string> order;
    platform::list_folder(sessions(), [&](const platform::FolderEntry& e) { order.push_back(e.name); });
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(newest_session_file(sessions())->path, sessions() / order.front());
}

TEST_F(CodexTest, FolderErrorsAndTheCodexHomeFallback) {
    // No folder at all.
    json v = cycle();
    EXPECT_EQ(v, codex_error_json("Codex не найден"));
    EXPECT_EQ(v.dump(), R"({"error":"Codex не найден","model":null,"next":0,"paused":false,"plan":null,"reset":false,)"
                        R"("session":null,"updated":0,"week":null})");
    // The folder, but no sessions folder.
    fs::create_directories(home());
    EXPECT_EQ(cycle()["error"], "Codex ещё не записал ни одной сессии");
    // A sessions folder without any session file.
    fs::create_directories(sessions() / "2025");
    EXPECT_EQ(cycle()["error"], "Codex ещё не записал ни одной сессии");

    // An empty CODEX_HOME means the profile's .codex.
    vars_["CODEX_HOME"] = "";
    vars_["USERPROFILE"] = (root_ / "profile").string();
    write_text(root_ / "profile" / ".codex" / "sessions" / "s.jsonl",
               rate_line(window(7, 300, nullptr), nullptr) + "\n");
    EXPECT_EQ(codex_folder(env().env_var), root_ / "profile" / ".codex");
    EXPECT_EQ(cycle()["session"]["pct"], 7.0);
    vars_.erase("USERPROFILE");
    EXPECT_EQ(codex_folder(env().env_var), fs::path(".codex"));
}

struct Placement {
    const char* name;
    json primary, secondary;
    json session, week;
    bool reset;
};

TEST(CodexLine, PlacesTheWindowsByTheirLength) {
    const json a300 = window(12.5, 300, kLater), a1439 = window(1, 1439, kLater);
    const json w1440 = window(40, 1440, kLater), w10080 = window(2, 10080, kLater);
    auto out = [](double pct, std::uint64_t minutes, std::int64_t resets = kLater * 1000) {
        return json{{"pct", pct}, {"resets", resets}, {"window", minutes}};
    };
    const std::vector<Placement> table = {
        {"short+week", a300, w10080, out(12.5, 300), out(2, 10080), false},
        {"week+short", w1440, a1439, out(1, 1439), out(40, 1440), false},
        {"two short", a300, a1439, out(12.5, 300), nullptr, false},
        {"two week", w1440, w10080, nullptr, out(40, 1440), false},
        {"short only", a1439, nullptr, out(1, 1439), nullptr, false},
        {"week only", w1440, nullptr, nullptr, out(40, 1440), false},
        {"second short", nullptr, a300, out(12.5, 300), nullptr, false},
        {"second week", nullptr, w10080, nullptr, out(2, 10080), false},
        {"none", nullptr, nullptr, nullptr, nullptr, false},
        {"primary passed", window(12.5, 300, kEarlier), w10080, out(0, 300, 0), out(2, 10080), true},
        {"dropped one passed", a300, window(9, 300, kEarlier), out(12.5, 300), nullptr, true},
        {"10080.0 reads 0", window(3, 10080.0, nullptr), nullptr, out(3, 0, 0), nullptr, false},
        {"negative minutes", window(3, -5, nullptr), nullptr, out(3, 0, 0), nullptr, false},
        {"percent as text", window("40", 10080, kLater), a300, out(12.5, 300), nullptr, false},
        {"fractional reset", window(3, 300, 1.5e9), nullptr, out(3, 300, 0), nullptr, false},
        {"integer percent", window(40, 300, kLater), nullptr, out(40, 300), nullptr, false},
    };
    for (const Placement& c : table) {
        SCOPED_TRACE(c.name);
        const json line = json::parse(rate_line(c.primary, c.secondary));
        const json v = codex_usage_json(line, kNow, false);
        EXPECT_EQ(v["session"], c.session);
        EXPECT_EQ(v["week"], c.week);
        EXPECT_EQ(v["reset"], c.reset);
        EXPECT_EQ(v["plan"], "plus");
        EXPECT_EQ(v["updated"], 1'759'996'800'000);
        EXPECT_TRUE(v["model"].is_null() && v["error"].is_null());
        EXPECT_EQ(v["next"], 0);
    }
    // The payload as the hub writes it: keys sorted at every level.
    const json v = codex_usage_json(json::parse(rate_line(a300, w10080, "x", 5)), kNow, true);
    EXPECT_EQ(v.dump(), R"({"error":null,"model":null,"next":0,"paused":true,"plan":null,"reset":false,)"
                        R"("session":{"pct":12.5,"resets":)" +
                            std::to_string(kLater * 1000) +
                            R"(,"window":300},"updated":0,)"
                            R"("week":{"pct":2.0,"resets":)" +
                            std::to_string(kLater * 1000) + R"(,"window":10080}})");
    // A reset time far beyond the millisecond range holds at the limit.
    const json far = codex_usage_json(json::parse(rate_line(window(1, 5, INT64_MAX), nullptr)), kNow, false);
    EXPECT_EQ(far["session"]["resets"], INT64_MAX);
}

TEST_F(CodexTest, TakesTheLatestQualifyingLineOfTheTail) {
    const std::string older = rate_line(window(10, 300, kLater), nullptr, "2025-10-09T07:00:00Z");
    const std::string lines[] = {
        older,
        // The key inside a string, with no rate_limits object.
        R"({"timestamp":"2025-10-09T07:30:00Z","payload":{"text":"\"rate_limits\" are fine","rate_limits":"no"}})",
        R"({"timestamp":"2025-10-09T07:40:00Z","type":"turn_context","payload":{"cwd":"/tmp"}})",
        // Invalid UTF-8 in an otherwise good line, then a half-written last line.
        invalid_utf8(rate_line(window(30, 300, kLater), nullptr, "2025-10-09T07:50:00Z@")),
        rate_line(window(99, 300, kLater), nullptr).substr(0, 60),
    };
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    text.pop_back();
    session("s.jsonl", text);
    json v = cycle();
    EXPECT_EQ(v["session"]["pct"], 10.0);
    EXPECT_EQ(v["updated"], 1'759'993'200'000);

    // CR LF endings parse.
    session("s.jsonl", rate_line(window(20, 300, kLater), nullptr) + "\r\n" + "\r\n", -1);
    EXPECT_EQ(cycle()["session"]["pct"], 20.0);
}

TEST_F(CodexTest, AReadIsRepeatedOnlyForAChangedFileAndAPassedResetShowsMeanwhile) {
    const fs::path f = session("s.jsonl", rate_line(window(12.5, 300, kLater), nullptr) + "\n", 10);
    EXPECT_EQ(cycle()["session"]["pct"], 12.5);
    EXPECT_EQ(cycle()["reset"], false);
    EXPECT_EQ(reads_, 1);
    // The reset time passes while the file stays as it was.
    now_ = (kLater + 1) * 1000;
    json v = cycle();
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(v["session"], (json{{"pct", 0.0}, {"resets", 0}, {"window", 300}}));
    EXPECT_EQ(v["reset"], true);

    // A newer file without a rate-limit line keeps the old line, read once.
    session("t.jsonl", R"({"payload":{}})", 0);
    EXPECT_EQ(cycle()["session"]["window"], 300);
    EXPECT_EQ(cycle()["session"]["window"], 300);
    EXPECT_EQ(reads_, 2);
    // It gains one: read again for its new time.
    session("t.jsonl", rate_line(window(50, 200, nullptr), nullptr), -5);
    EXPECT_EQ(cycle()["session"]["pct"], 50.0);
    EXPECT_EQ(reads_, 3);
    (void)f;
}

TEST_F(CodexTest, ALineBeyondTheLastTailIsNeverFoundAndNotSoughtAgain) {
    const std::uint64_t size = 20ull << 20;
    const std::string line = rate_line(window(1, 300, nullptr), nullptr);
    std::string text(size, 'x');
    const std::uint64_t at = size - (9ull << 20);
    text[at - 1] = '\n';
    text.replace(at, line.size(), line);
    text[at + line.size()] = '\n';
    for (std::uint64_t i = at + line.size() + 200; i < size; i += 1000) text[i] = '\n';
    session("big.jsonl", text);

    std::vector<std::uint64_t> offsets;
    auto found = find_rate_limit_line(size, [&](std::uint64_t offset) -> std::optional<std::string> {
        offsets.push_back(offset);
        return text.substr(offset);
    });
    EXPECT_TRUE(found.is_null());
    const std::vector<std::uint64_t> tails = {size - (512u << 10), size - (1u << 20), size - (2u << 20),
                                              size - (4u << 20), size - (8u << 20)};
    EXPECT_EQ(offsets, tails);

    EXPECT_TRUE(cycle().is_null());
    EXPECT_TRUE(cycle().is_null());
    EXPECT_EQ(reads_, 1);
    // The same line 7 MiB from the end is found in the 8 MiB tail.
    EXPECT_FALSE(find_rate_limit_line(size - (2ull << 20), [&](std::uint64_t offset) -> std::optional<std::string> {
                     return text.substr(offset, size - (2ull << 20) - offset);
                 }).is_null());
}

TEST_F(CodexTest, SwitchesAndGating) {
    session("s.jsonl", rate_line(window(5, 300, nullptr), nullptr));
    struct Case {
        json options, services;
        bool on;
    };
    const std::vector<Case> table = {
        {{{"source", "off"}}, json::object(), false}, {json::object(), {{"codex", false}}, false},
        {{{"source", "OFF"}}, json::object(), true},  {json::object(), {{"codex", "false"}}, true},
        {"not an object", {{"codex", true}}, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.options.dump() + c.services.dump());
        options_ = c.options;
        services_ = c.services;
        const json v = cycle();
        EXPECT_EQ(v.is_null(), !c.on);
    }
    // Off kept the cache: the file was read once.
    EXPECT_EQ(reads_, 1);

    // Gated with the application not running: still read, published as paused.
    options_ = {{"show", "app"}, {"apps", {"Codex.exe"}}};
    services_ = json::object();
    snapshots_ = 0;
    EXPECT_EQ(cycle()["paused"], true);
    EXPECT_EQ(snapshots_, 1);
    running_ = {"codex.exe"};
    json v = cycle();
    EXPECT_EQ(v["paused"], false);
    EXPECT_EQ(v["session"]["pct"], 5.0);
    // Not found is never paused.
    vars_["CODEX_HOME"] = (root_ / "missing").string();
    running_.clear();
    EXPECT_EQ(cycle()["paused"], false);
}

}  // namespace
}  // namespace kelvane::usage
