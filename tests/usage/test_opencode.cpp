#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "support/text_files.hpp"
#include "usage/opencode_usage.hpp"

namespace kelvane::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

constexpr std::int64_t kQueryNow = 1'760'000'000'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// Runs Debian's sqlite3 on `db` with `sql`; the test fails when it does.
void sqlite(const fs::path& db, const std::string& sql) {
    const fs::path script = db.parent_path() / ".script.sql";
    write_text(script, sql);
    const std::string cmd = "sqlite3 -batch '" + db.string() + "' < '" + script.string() + "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << sql;
    fs::remove(script);
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string insert(std::int64_t at, const json& data) {
    return "INSERT INTO message(time_created, data) VALUES (" + std::to_string(at) + ", " + quoted(data.dump()) +
           ");\n";
}

constexpr const char* kSchema =
    "CREATE TABLE message(id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);\n";

json answer(const std::string& model, std::int64_t input, std::int64_t output = 0,
            const std::string& provider = "anthropic") {
    return {{"role", "assistant"},
            {"providerID", provider},
            {"modelID", model},
            {"tokens", {{"input", input}, {"output", output}, {"reasoning", 0}, {"cache", {{"read", 0}}}}},
            {"cost", 0.5}};
}

json totals(std::uint64_t answers, std::uint64_t input, std::uint64_t output, std::uint64_t cache, double cost) {
    return {{"answers", answers}, {"input", input}, {"output", output}, {"cache", cache}, {"cost", cost}};
}

// Every entry of a folder with its size and a digest of its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string bytes = read_text(e.path());
        out[e.path().filename().string()] =
            std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return out;
}

class OpencodeTest : public ::testing::Test {
protected:
    OpencodeTest() {
        root_ = fs::temp_directory_path() / ("kelvane-opencode-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(folder());
        vars_["XDG_DATA_HOME"] = root_.string();
    }
    ~OpencodeTest() override {
        if (writer_) ::pclose(writer_);
        fs::remove_all(root_);
    }

    fs::path folder() const { return root_ / "opencode"; }
    fs::path db(const char* name = "opencode.db") const { return folder() / name; }

    static void set_time(const fs::path& p, std::time_t secs) {
        const struct timespec t[2] = {{secs, 0}, {secs, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }

    OpencodeClock fake_clock() {
        return {[this] { return now_; }, [this] { return local_; }};
    }
    OpencodeResult query(const fs::path& p) { return opencode_query(p, fake_clock()); }

    OpencodeEnv env() {
        OpencodeEnv e;
        e.options = [this] { return options_; };
        e.services = [this] { return services_; };
        e.env_var = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars_.find(std::string(name));
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
        e.running = [this] { return running_; };
        e.query = [this](const fs::path& p) {
            ++queries_;
            queried_.push_back(p);
            return opencode_query(p, fake_clock());
        };
        return e;
    }
    json cycle() { return opencode_cycle(cache_, env()); }

    fs::path root_;
    std::map<std::string, std::string> vars_;
    json options_ = json::object();
    json services_ = json::object();
    ExeNames running_;
    std::int64_t now_ = kQueryNow;
    platform::SYSTEMTIME local_{2025, 10, 4, 9, 12, 0, 0, 0};  // noon
    int queries_ = 0;
    std::vector<fs::path> queried_;
    OpencodeCache cache_;
    std::FILE* writer_ = nullptr;
};

TEST_F(OpencodeTest, CountsAnswersByPeriodAndFindsTheLastOne) {
    json user = answer("m", 1000);
    user["role"] = "user";
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - 2 * kHour, answer("m", 10, 1)) +
                     insert(kQueryNow - 13 * kHour, answer("m", 20, 2)) +
                     insert(kQueryNow - 8 * kDay, answer("m", 300, 3)) +
                     insert(kQueryNow - 31 * kDay, answer("old", 4000)) + insert(kQueryNow - kHour, user));
    const OpencodeResult r = query(db());
    EXPECT_EQ(r.error, std::nullopt);
    // Noon local time: the 13-hour-old answer was yesterday.
    const json v = opencode_usage_json(r, false);
    EXPECT_EQ(v["today"], totals(1, 10, 1, 0, 0.5));
    EXPECT_EQ(v["week"], totals(2, 30, 3, 0, 1.0));
    EXPECT_EQ(v["month"], totals(3, 330, 6, 0, 1.5));
    EXPECT_EQ(v["last_at"], kQueryNow - 2 * kHour);
    EXPECT_EQ(v["last_model"], "m");
    ASSERT_EQ(v["models"].size(), 1u);
    EXPECT_EQ(v["models"][0].dump(),
              R"({"answers":3,"cache":0,"cost":1.5,"input":330,"model":"m","output":6,"provider":"anthropic"})");

    // Only an old answer, without a model: outside every period, yet the last one.
    json bare = {{"role", "assistant"}};
    sqlite(db("old.db"), std::string(kSchema) + insert(kQueryNow - 31 * kDay, bare));
    const OpencodeResult o = query(db("old.db"));
    EXPECT_EQ(o.month, TokenTotals{});
    EXPECT_EQ(o.last_at, kQueryNow - 31 * kDay);
    EXPECT_EQ(o.last_model, std::nullopt);
    EXPECT_TRUE(o.models.empty());
}

TEST_F(OpencodeTest, ReadsTokenCountsAndCostsAsTheirTypesAllow) {
    const std::string rows[] = {
        R"({"role":"assistant","providerID":"p","modelID":"m","tokens":{"input":100,"output":50,"reasoning":30,"cache":{"read":400}},"cost":0.25})",
        R"({"role":"assistant","providerID":"p","modelID":"m","tokens":{"input":-5,"output":1}})",
        R"({"role":"assistant","providerID":"p","modelID":"m","tokens":{"input":12.0,"output":1000}})",
        R"({"role":"assistant","providerID":"p","modelID":"m","tokens":{"input":1},"cost":"0.75"})",
        R"({"role":"assistant","modelID":"m","cost":2})",
    };
    std::string sql = kSchema;
    for (const auto& r : rows)
        sql += "INSERT INTO message(time_created, data) VALUES (" + std::to_string(kQueryNow - kHour) + ", " +
               quoted(r) + ");\n";
    sqlite(db(), sql);
    const OpencodeResult r = query(db());
    // The 12.0 row is not counted; the text cost counts as 0; the provider-less row is "".
    EXPECT_EQ(r.today, (TokenTotals{4, 101, 81, 400, 2.25}));
    ASSERT_EQ(r.models.size(), 2u);
    EXPECT_EQ(r.models[0], (ModelTotals{"p", "m", {3, 101, 81, 400, 0.25}}));
    EXPECT_EQ(r.models[1], (ModelTotals{"", "m", {1, 0, 0, 0, 2.0}}));
}

TEST_F(OpencodeTest, KeepsTheSixLargestModelsInFirstSeenOrderOfTies) {
    std::string sql = kSchema;
    // Sums: a 50, b 70, c 50, d 90, e 10 (left out), f 60, and g 50 under two providers.
    for (auto [model, input] :
         std::vector<std::pair<std::string, int>>{{"a", 50}, {"b", 70}, {"c", 50}, {"d", 90}, {"e", 10}, {"f", 60}})
        sql += insert(kQueryNow - kHour, answer(model, input));
    sql += insert(kQueryNow - kHour, answer("g", 50, 0, "openai"));
    sql += insert(kQueryNow - kHour, answer("g", 50, 0, "openrouter"));
    sqlite(db(), sql);
    const OpencodeResult r = query(db());
    std::vector<std::string> names;
    for (const auto& m : r.models) names.push_back(m.provider + "/" + m.model);
    EXPECT_EQ(names, (std::vector<std::string>{"anthropic/d", "anthropic/b", "anthropic/f", "anthropic/a",
                                               "anthropic/c", "openai/g"}));
    EXPECT_EQ(r.month.answers, 8u);
}

TEST_F(OpencodeTest, FailuresCarryTheLibrarysText) {
    sqlite(db(), "CREATE TABLE other(x);\n");
    OpencodeResult r = query(db());
    EXPECT_EQ(r.error, "no such table: message");
    EXPECT_EQ(opencode_usage_json(r, false)["month"], totals(0, 0, 0, 0, 0.0));
    EXPECT_EQ(r.last_at, 0);

    std::string noise(8192, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xff);
    write_text(db("x.db"), noise);
    EXPECT_EQ(query(db("x.db")).error, "file is not a database");
    EXPECT_EQ(read_text(db("x.db")), noise);
}

TEST_F(OpencodeTest, TheNewestDatabaseCountsItsWalTime) {
    // Candidates by name only.
    for (const char* name : {"opencode.db-wal", "OPENCODE.DB", ".db", "notes.txt"}) write_text(folder() / name, "");
    EXPECT_FALSE(newest_database(folder()));
    EXPECT_FALSE(newest_database(root_ / "missing"));
    fs::remove(folder() / "opencode.db-wal");
    const std::time_t t0 = 1'700'000'000;
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - kHour, answer("new", 1)));
    sqlite(db("old.db"), std::string(kSchema) + insert(kQueryNow - kHour, answer("old", 1)));
    set_time(db(), t0);
    set_time(db("old.db"), t0 - 3600);
    set_time(folder() / "OPENCODE.DB", t0 + 100);
    EXPECT_EQ(newest_database(folder())->path, db());

    // A sqlite3 process keeps old.db open in WAL mode with rows only in its -wal.
    writer_ = ::popen(("sqlite3 -batch '" + db("old.db").string() + "' > /dev/null").c_str(), "w");
    ASSERT_NE(writer_, nullptr);
    // The marker is made once both inserts are in the -wal: its time set before that would be
    // overwritten by the second write.
    const fs::path written = root_ / "written";
    std::fputs(
        ("PRAGMA journal_mode=WAL;\nPRAGMA wal_autocheckpoint=0;\n" + insert(kQueryNow - kHour, answer("old", 2)) +
         insert(kQueryNow - kHour, answer("old", 4)) + ".shell touch '" + written.string() + "'\n")
            .c_str(),
        writer_);
    std::fflush(writer_);
    const fs::path wal = folder() / "old.db-wal";
    for (int i = 0; i < 1000 && !fs::exists(written); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(written));
    ASSERT_GT(fs::file_size(wal), 0u);
    set_time(db("old.db"), t0 - 3600);
    set_time(wal, t0 + 60);
    const auto found = newest_database(folder());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, db("old.db"));
    EXPECT_EQ(found->time, platform::kFileTimeUnixEpoch + (t0 + 60) * 10'000'000LL);

    const auto before = contents(folder());
    const OpencodeResult r = query(found->path);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.month.answers, 3u);
    EXPECT_EQ(r.month.input, 7u);
    EXPECT_EQ(contents(folder()).at("old.db-wal"), before.at("old.db-wal"));
    EXPECT_EQ(contents(folder()).at("old.db"), before.at("old.db"));
}

// A FIFO where a database or its -wal should be would hold SQLite's open until a writer
// came: such a file is no candidate, and a query of one fails at once.
TEST_F(OpencodeTest, AFifoInThePlaceOfADatabaseIsSkippedAndNeverWaitedOn) {
    const std::time_t t0 = 1'700'000'000;
    sqlite(db("real.db"), std::string(kSchema) + insert(kQueryNow - kHour, answer("m", 1)));
    sqlite(db("logged.db"), std::string(kSchema) + insert(kQueryNow - kHour, answer("m", 2)));
    set_time(db("real.db"), t0);
    set_time(db("logged.db"), t0 + 100);
    ASSERT_EQ(::mkfifo(db("fifo.db").c_str(), 0600), 0);  // the newest by its time
    ASSERT_EQ(::mkfifo((folder() / "logged.db-wal").c_str(), 0600), 0);
    const std::vector<fs::path> fifos{db("fifo.db"), folder() / "logged.db-wal"};
    // A reader stuck in an open is set free by a writer's open, so the test ends either way.
    const auto settle = [&](auto& future) {
        if (future.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
        for (const auto& f : fifos)
            if (const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        future.wait();
        return false;
    };

    auto found = std::async(std::launch::async, [&] { return newest_database(folder()); });
    ASSERT_TRUE(settle(found)) << "listing the folder waited on a FIFO";
    const auto newest = found.get();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->path, db("real.db"));

    for (const auto& p : {db("fifo.db"), db("logged.db")}) {
        SCOPED_TRACE(p.string());
        auto queried = std::async(std::launch::async, [&] { return query(p); });
        ASSERT_TRUE(settle(queried)) << "the query waited on a FIFO";
        const OpencodeResult r = queried.get();
        EXPECT_TRUE(r.error);
    }
}

// Models are told apart by provider and model together, however their names run into
// each other.
TEST_F(OpencodeTest, AModelIsItsProviderAndItsName) {
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - kHour, answer("1m", 30, 0, "p")) +
                     insert(kQueryNow - kHour, answer("m", 20, 0, "p1")) +
                     insert(kQueryNow - kHour, answer("m", 1, 0, "p1")) +
                     insert(kQueryNow - kHour, answer("", 5, 0, "p1m")));
    const OpencodeResult r = query(db());
    ASSERT_EQ(r.error, std::nullopt);
    ASSERT_EQ(r.models.size(), 3u);
    EXPECT_EQ(r.models[0].provider + "/" + r.models[0].model, "p/1m");
    EXPECT_EQ(r.models[1].provider + "/" + r.models[1].model, "p1/m");
    EXPECT_EQ(r.models[1].totals.answers, 2u);
    EXPECT_EQ(r.models[1].totals.input, 21u);
    EXPECT_EQ(r.models[2].provider + "/" + r.models[2].model, "p1m/");
}

TEST_F(OpencodeTest, TheDatabaseAndItsFolderAreNeverWritten) {
    // Rollback journal, and WAL mode after its writer closed (no -wal left).
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - kHour, answer("m", 1)));
    sqlite(db("wal.db"),
           std::string("PRAGMA journal_mode=WAL;\n") + kSchema + insert(kQueryNow - kHour, answer("m", 2)));
    ASSERT_FALSE(fs::exists(folder() / "wal.db-wal"));
    const auto before = contents(folder());
    EXPECT_EQ(query(db()).month.input, 1u);
    EXPECT_EQ(query(db("wal.db")).month.input, 2u);
    EXPECT_EQ(contents(folder()), before);
    // A missing file is not created.
    EXPECT_TRUE(query(db("gone.db")).error.has_value());
    EXPECT_EQ(contents(folder()), before);
}

TEST_F(OpencodeTest, TodayStartsAtLocalMidnight) {
    // On the fake clock: one minute before and after midnight, answers 90 s old.
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - 90'000, answer("m", 1)));
    local_ = {2025, 10, 4, 9, 0, 1, 0, 0};
    EXPECT_EQ(query(db()).today.answers, 0u);
    local_ = {2025, 10, 4, 9, 0, 1, 30, 1};
    EXPECT_EQ(query(db()).today.answers, 1u);
    local_ = {2025, 10, 4, 8, 23, 59, 0, 0};
    EXPECT_EQ(query(db()).today.answers, 1u);

    // On the real clocks, under a zone 5 h 30 min ahead of UTC: answers a minute either side
    // of the local midnight as the C library computes it.
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "XYZ-5:30", 1);
    ::tzset();
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    const std::int64_t since_midnight = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (since_midnight > 120 && since_midnight < 86400 - 120) {
        const std::int64_t midnight_ms = (static_cast<std::int64_t>(now) - since_midnight) * 1000;
        sqlite(db("tz.db"), std::string(kSchema) + insert(midnight_ms + 60'000, answer("m", 1)) +
                                insert(midnight_ms - 60'000, answer("m", 10)));
        const OpencodeResult r = opencode_query(db("tz.db"), opencode_clock());
        EXPECT_EQ(r.today, (TokenTotals{1, 1, 0, 0, 0.5}));
        EXPECT_EQ(r.week.answers, 2u);
    }
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(OpencodeTest, AnUnchangedDatabaseIsQueriedOncePerTwentyCycles) {
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - kHour, answer("m", 1)));
    set_time(db(), 1'700'000'000);
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_EQ(queries_, 1);
    cycle();
    EXPECT_EQ(queries_, 2);
    // A change of the database's time is taken at the next cycle.
    set_time(db(), 1'700'000'100);
    EXPECT_EQ(cycle()["month"]["answers"], 1);
    EXPECT_EQ(queries_, 3);

    // A failed query is kept alike.
    sqlite(db("bad.db"), "CREATE TABLE other(x);\n");
    set_time(db("bad.db"), 1'700'000'200);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cycle()["error"], "no such table: message");
    EXPECT_EQ(queries_, 4);

    // Off forgets the database: back on, it is queried afresh.
    options_ = {{"source", "off"}};
    EXPECT_TRUE(cycle().is_null());
    EXPECT_EQ(queries_, 4);
    options_ = json::object();
    cycle();
    EXPECT_EQ(queries_, 5);
    // No database at all leaves the cache as it was.
    vars_["XDG_DATA_HOME"] = (root_ / "nowhere").string();
    cycle();
    vars_["XDG_DATA_HOME"] = root_.string();
    cycle();
    EXPECT_EQ(queries_, 5);
}

TEST_F(OpencodeTest, SwitchesGatingAndTheFolder) {
    sqlite(db(), std::string(kSchema) + insert(kQueryNow - kHour, answer("m", 1)));
    struct Case {
        json options, services;
        bool on;
    };
    const std::vector<Case> table = {
        {{{"source", "off"}}, json::object(), false}, {json::object(), {{"opencode", false}}, false},
        {{{"source", "OFF"}}, json::object(), true},  {json::object(), {{"opencode", "false"}}, true},
        {json::array(), {{"opencode", true}}, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.options.dump() + c.services.dump());
        options_ = c.options;
        services_ = c.services;
        EXPECT_EQ(cycle().is_null(), !c.on);
    }
    options_ = {{"show", "app"}, {"apps", {"opencode.exe"}}};
    services_ = json::object();
    json v = cycle();
    EXPECT_EQ(v["paused"], true);
    EXPECT_EQ(v["month"]["answers"], 1);
    running_ = {"opencode.exe"};
    EXPECT_EQ(cycle()["paused"], false);

    // Not found, with gating on and nothing running: not paused.
    running_.clear();
    vars_["XDG_DATA_HOME"] = (root_ / "nowhere").string();
    v = cycle();
    EXPECT_EQ(v.dump(), R"({"error":"OpenCode не найден","last_at":0,"last_model":null,)"
                        R"("models":[],"month":{"answers":0,"cache":0,"cost":0.0,"input":0,"output":0},)"
                        R"("paused":false,"today":{"answers":0,"cache":0,"cost":0.0,"input":0,"output":0},)"
                        R"("week":{"answers":0,"cache":0,"cost":0.0,"input":0,"output":0}})");

    // The folder: XDG_DATA_HOME, else the profile's .local/share.
    vars_["XDG_DATA_HOME"] = "";
    vars_["USERPROFILE"] = "/home/u";
    EXPECT_EQ(opencode_folder(env().env_var), fs::path("/home/u/.local/share/opencode"));
    vars_.clear();
    EXPECT_EQ(opencode_folder(env().env_var), fs::path(".local/share/opencode"));
}

}  // namespace
}  // namespace kelvane::usage
