// The Codex and OpenCode readers on fixtures made here: a Codex cycle over 2000 session files
// whose newest is unchanged (target under 5 ms), and an OpenCode query of 100 000 messages of
// which 66 000 are answers of the last 30 days (target under 400 ms of CPU), the same where
// every answer has a model of its own (100 000 models, target under a second: the totals
// per model grow linearly), with the cycles between two refreshes, which must not query at all.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "usage/codex_usage.hpp"
#include "usage/opencode_usage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;
using nlohmann::json;

struct Fixtures {
    fs::path root;
    Fixtures() {
        root = fs::temp_directory_path() / ("kelvane-bench-readers-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // 100 day folders of 20 sessions; the newest holds the rate-limit line at its end.
        const std::string filler(400, 'x');
        for (int day = 0; day < 100; ++day) {
            const fs::path folder =
                root / "codex" / "sessions" / "2025" / std::to_string(day / 30 + 1) / std::to_string(day % 30 + 1);
            fs::create_directories(folder);
            for (int n = 0; n < 20; ++n) {
                std::ofstream(folder / ("rollout-" + std::to_string(n) + ".jsonl"))
                    << R"({"type":"response_item","payload":{"text":")" << filler << "\"}}\n";
            }
        }
        const fs::path newest = root / "codex" / "sessions" / "2025" / "4" / "11";
        fs::create_directories(newest);
        std::ofstream(newest / "rollout-newest.jsonl")
            << R"({"timestamp":"2025-10-09T08:00:00Z","payload":{"rate_limits":{"primary":)"
            << R"({"used_percent":12.5,"window_minutes":300,"resets_at":1900000000},"plan_type":"plus"}}})"
            << "\n";

        const fs::path db = root / "opencode" / "opencode.db";
        fs::create_directories(db.parent_path());
        const long long now = static_cast<long long>(std::time(nullptr)) * 1000;
        const std::string sql =
            "CREATE TABLE message(id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);\n"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)\n"
            "INSERT INTO message(session_id, time_created, data) SELECT 's' || (i / 100),\n"
            "  CASE WHEN i < 83000 THEN " +
            std::to_string(now) + " - i * 31000 ELSE " + std::to_string(now) +
            " - 3000000000 - i * 1000 END,\n"
            "  json_object('role', CASE WHEN i >= 66000 AND i < 83000 THEN 'user' ELSE 'assistant' END,\n"
            "    'providerID', 'provider-' || (i % 3), 'modelID', 'model-' || (i % 11), 'summary', hex(zeroblob(60)),\n"
            "    'tokens', json_object('input', i % 5000, 'output', i % 700, 'reasoning', i % 50,\n"
            "      'cache', json_object('read', i % 9000, 'write', 0)), 'cost', (i % 100) / 1000.0)\n"
            "FROM n;\n";
        make_database(db, sql);
        // Every message an answer of this month with a model of its own.
        const std::string many =
            "CREATE TABLE message(id INTEGER PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);\n"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)\n"
            "INSERT INTO message(session_id, time_created, data) SELECT 's' || (i / 100), " +
            std::to_string(now) +
            " - i * 1000,\n"
            "  json_object('role', 'assistant', 'providerID', 'provider', 'modelID', 'model-' || i,\n"
            "    'tokens', json_object('input', i % 5000, 'output', i % 700, 'reasoning', 0,\n"
            "      'cache', json_object('read', 0, 'write', 0)), 'cost', 0.001)\n"
            "FROM n;\n";
        make_database(root / "opencode-models" / "opencode.db", many);
    }
    void make_database(const fs::path& db, const std::string& sql) const {
        fs::create_directories(db.parent_path());
        const fs::path script = db.parent_path() / "make.sql";
        std::ofstream(script) << sql;
        const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        fs::remove(script);
    }
    ~Fixtures() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

void BM_CodexCycleNewestUnchanged(benchmark::State& state) {
    usage::CodexEnv env = usage::codex_env();
    env.options = [] { return json::object(); };
    env.services = [] { return json::object(); };
    const std::string home = (fixtures().root / "codex").string();
    env.env_var = [home](std::string_view name) -> std::optional<std::string> {
        if (name == "CODEX_HOME") return home;
        return std::nullopt;
    };
    int reads = 0;
    auto read = env.read_tail;
    env.read_tail = [&](const fs::path& p) {
        ++reads;
        return read(p);
    };
    usage::CodexCache cache;
    if (usage::codex_cycle(cache, env).is_null()) state.SkipWithError("no rate-limit line found");
    for (auto _ : state) benchmark::DoNotOptimize(usage::codex_cycle(cache, env));
    state.counters["reads"] = reads;
}
BENCHMARK(BM_CodexCycleNewestUnchanged)->Unit(benchmark::kMillisecond);

void BM_OpencodeQuery100k(benchmark::State& state) {
    const fs::path db = fixtures().root / "opencode" / "opencode.db";
    const usage::OpencodeClock clock = usage::opencode_clock();
    std::uint64_t answers = 0;
    for (auto _ : state) {
        const usage::OpencodeResult r = usage::opencode_query(db, clock);
        if (r.error) state.SkipWithError(r.error->c_str());
        answers = r.month.answers;
    }
    state.counters["answers"] = static_cast<double>(answers);
}
BENCHMARK(BM_OpencodeQuery100k)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpencodeQuery100kModels(benchmark::State& state) {
    const fs::path db = fixtures().root / "opencode-models" / "opencode.db";
    const usage::OpencodeClock clock = usage::opencode_clock();
    std::size_t models = 0;
    for (auto _ : state) {
        const usage::OpencodeResult r = usage::opencode_query(db, clock);
        if (r.error) state.SkipWithError(r.error->c_str());
        if (r.month.answers != 100000) state.SkipWithError("not every answer was counted");
        models = r.models.size();
    }
    state.counters["models_kept"] = static_cast<double>(models);
}
BENCHMARK(BM_OpencodeQuery100kModels)->Unit(benchmark::kMillisecond)->Iterations(5);

// Cycles of an unchanged database: the first of each twenty queries, the others only republish.
void BM_OpencodeCycleBetweenRefreshes(benchmark::State& state) {
    usage::OpencodeEnv env = usage::opencode_env();
    env.options = [] { return json::object(); };
    env.services = [] { return json::object(); };
    const std::string data = fixtures().root.string();
    env.env_var = [data](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return data;
        return std::nullopt;
    };
    int queries = 0;
    auto query = env.query;
    env.query = [&](const fs::path& p) {
        ++queries;
        return query(p);
    };
    usage::OpencodeCache cache;
    usage::opencode_cycle(cache, env);
    queries = 0;
    for (int i = 1; i < 20; ++i) usage::opencode_cycle(cache, env);
    if (queries != 0) state.SkipWithError("a cycle between refreshes queried");
    for (auto _ : state) {
        cache.uses = 1;  // always between refreshes
        benchmark::DoNotOptimize(usage::opencode_cycle(cache, env));
    }
    state.counters["queries"] = queries;
}
BENCHMARK(BM_OpencodeCycleBetweenRefreshes)->Unit(benchmark::kMicrosecond);

}  // namespace
