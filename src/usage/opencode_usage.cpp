#include "usage/opencode_usage.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/machine.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::usage {

namespace fs = std::filesystem;
using base::Json;

namespace {

constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kMonthMs = 2'592'000'000;
constexpr std::uint32_t kMaxUses = 20;
constexpr std::size_t kMaxModels = 6;

#define KELVANE_ROLE "json_extract(data, '$.role') = 'assistant'"
constexpr const char* kTotals =
    "SELECT coalesce(json_extract(data, '$.providerID'), ''), coalesce(json_extract(data, '$.modelID'), ''), "
    "time_created,\n"
    "                coalesce(json_extract(data, '$.tokens.input'), 0), coalesce(json_extract(data, "
    "'$.tokens.output'), 0),\n"
    "                coalesce(json_extract(data, '$.tokens.reasoning'), 0), coalesce(json_extract(data, "
    "'$.tokens.cache.read'), 0),\n"
    "                coalesce(json_extract(data, '$.cost'), 0)\n"
    "         FROM message WHERE time_created >= ?1 AND " KELVANE_ROLE;
constexpr const char* kLast = "SELECT time_created, json_extract(data, '$.modelID') FROM message WHERE " KELVANE_ROLE
                              " ORDER BY time_created DESC LIMIT 1";
#undef KELVANE_ROLE

const Json& key_of(const Json& v, const char* key) {
    static const Json null;
    if (!v.is_object()) return null;
    const auto it = v.find(key);
    return it == v.end() ? null : *it;
}

bool opencode_on(const Json& options, const Json& services) {
    const Json& source = key_of(options, "source");
    if (source.is_string() && source.get_ref<const std::string&>() == "off") return false;
    const Json& on = key_of(services, "opencode");
    return !(on.is_boolean() && !on.get<bool>());
}

bool has_db_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "db";
}

void add_answer(TokenTotals& t, std::uint64_t input, std::uint64_t output, std::uint64_t cache, double cost) {
    t.answers += 1;
    t.input += input;
    t.output += output;
    t.cache += cache;
    t.cost += cost;
}

OpencodeResult failed_query(std::string message) {
    OpencodeResult r;
    r.error = std::move(message);
    return r;
}

struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
};
struct Stmt {
    sqlite3_stmt* st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

std::uint64_t count_of(sqlite3_stmt* st, int col) {
    const sqlite3_int64 v = sqlite3_column_int64(st, col);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// A database in WAL mode whose -wal does not exist: SQLite would create the -wal and -shm
// beside it even for a read-only connection. Nothing is waiting in a WAL then, so the main
// file is the whole database and is read as an immutable one, which creates nothing.
bool wal_mode_without_wal(const fs::path& db) {
    auto file = platform::SharedReadFile::open(db);
    if (!file) return false;
    auto header = file->read_at(0, 20);
    if (!header || header->size() < 20 || !header->starts_with(std::string_view("SQLite format 3\0", 16))) return false;
    if ((*header)[18] != 2 || (*header)[19] != 2) return false;
    fs::path wal = db;
    wal += "-wal";
    return !platform::file_metadata(wal);
}

// The URI of a file, for the immutable open only.
std::string immutable_uri(const fs::path& path) {
    const std::u8string generic = path.generic_u8string();  // "/" between the parts everywhere
    const std::string name(reinterpret_cast<const char*>(generic.data()), generic.size());
    std::string uri = name.starts_with('/') ? "file://" : name.size() > 1 && name[1] == ':' ? "file:///" : "file:";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (c == '%' || c == '?' || c == '#') {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

Json totals_json(const TokenTotals& t) {
    return Json{{"answers", t.answers}, {"input", t.input}, {"output", t.output}, {"cache", t.cache}, {"cost", t.cost}};
}

}  // namespace

fs::path opencode_folder(const std::function<std::optional<std::string>(std::string_view)>& env_var) {
    if (auto data = env_var("XDG_DATA_HOME"); data && !data->empty()) return base::path_from_utf8(*data) / "opencode";
    const fs::path tail = fs::path(".local") / "share" / "opencode";
    if (auto profile = env_var("USERPROFILE")) return base::path_from_utf8(*profile) / tail;
    return tail;
}

std::optional<DatabaseFile> newest_database(const fs::path& folder) {
    std::optional<DatabaseFile> best;
    platform::list_folder(folder, [&](const platform::FolderEntry& e) {
        if (!has_db_extension(e.name)) return;
        fs::path path = folder / base::path_from_utf8(e.name);
        fs::path wal = path;
        wal += "-wal";
        // SQLite would wait for ever on a FIFO (or a device) in the place of either file.
        const auto db_meta = platform::file_metadata(path);
        if (!db_meta || !db_meta->regular) return;
        const auto wal_meta = platform::file_metadata(wal);
        if (wal_meta && !wal_meta->regular) return;
        std::optional<std::int64_t> time;
        for (const auto& m : {db_meta, wal_meta})
            if (m) time = std::max(time.value_or(m->last_write), m->last_write);
        const std::int64_t t = time.value_or(platform::kFileTimeUnixEpoch);
        if (!best || t > best->time) best = DatabaseFile{std::move(path), t};
    });
    return best;
}

OpencodeResult opencode_query(const fs::path& db_path, const OpencodeClock& clock) {
    const std::int64_t now = clock.now_ms();
    std::string name = base::path_to_utf8(db_path);
    if (!base::is_valid_utf8(name) || name.find('\0') != std::string::npos)
        return failed_query(sqlite3_errstr(SQLITE_CANTOPEN));
    // A name that begins with "file:" would be read as a URI where the library takes URIs by
    // default; the same file under a plain name.
    if (name.starts_with("file:")) name = "./" + name;
    fs::path wal = db_path;
    wal += "-wal";
    const auto db_meta = platform::file_metadata(db_path);
    const auto wal_meta = platform::file_metadata(wal);
    if (!db_meta || !db_meta->regular || (wal_meta && !wal_meta->regular))
        return failed_query(sqlite3_errstr(SQLITE_CANTOPEN));

    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    if (wal_mode_without_wal(db_path)) {
        name = immutable_uri(db_path);
        flags |= SQLITE_OPEN_URI;
    }
    Db db;
    if (sqlite3_open_v2(name.c_str(), &db.db, flags, nullptr) != SQLITE_OK)
        return failed_query(db.db ? sqlite3_errmsg(db.db) : sqlite3_errstr(SQLITE_NOMEM));
    if (sqlite3_busy_timeout(db.db, 2000) != SQLITE_OK) return failed_query(sqlite3_errmsg(db.db));

    // Local midnight, measured now that the database is open.
    const std::int64_t before = clock.now_ms();
    const platform::SYSTEMTIME local = clock.local_time();
    const std::int64_t after = clock.now_ms();
    const std::int64_t midnight =
        before - (local.wHour * 3'600'000LL + local.wMinute * 60'000LL + local.wSecond * 1000LL + local.wMilliseconds);
    const std::int64_t week_start = now - kWeekMs;
    const std::int64_t month_start = now - kMonthMs;
    const std::int64_t today_start = now - (after - midnight);

    Stmt totals;
    if (sqlite3_prepare_v2(db.db, kTotals, -1, &totals.st, nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(totals.st, 1, month_start) != SQLITE_OK)
        return failed_query(sqlite3_errmsg(db.db));

    OpencodeResult r;
    std::vector<ModelTotals> models;
    std::unordered_map<std::string, std::size_t> model_index;  // into models, by provider and model
    while (sqlite3_step(totals.st) == SQLITE_ROW) {
        sqlite3_stmt* st = totals.st;
        if (sqlite3_column_type(st, 0) != SQLITE_TEXT || sqlite3_column_type(st, 1) != SQLITE_TEXT) continue;
        bool integers = true;
        for (int c = 2; c <= 6; ++c) integers = integers && sqlite3_column_type(st, c) == SQLITE_INTEGER;
        if (!integers) continue;
        const std::string_view provider(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        const std::string_view model(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
        const std::int64_t at = sqlite3_column_int64(st, 2);
        const std::uint64_t input = count_of(st, 3);
        const std::uint64_t output = count_of(st, 4) + count_of(st, 5);
        const std::uint64_t cache = count_of(st, 6);
        const int cost_type = sqlite3_column_type(st, 7);
        const double cost = cost_type == SQLITE_FLOAT || cost_type == SQLITE_INTEGER ? sqlite3_column_double(st, 7) : 0;

        add_answer(r.month, input, output, cache, cost);
        if (at >= week_start) add_answer(r.week, input, output, cache, cost);
        if (at >= today_start) add_answer(r.today, input, output, cache, cost);
        // The provider's length first, so that no two (provider, model) pairs share a key.
        std::string key = std::to_string(provider.size());
        key.append(":").append(provider).append(model);
        const auto [slot, fresh] = model_index.try_emplace(std::move(key), models.size());
        if (fresh) models.push_back(ModelTotals{std::string(provider), std::string(model), {}});
        add_answer(models[slot->second].totals, input, output, cache, cost);
    }
    std::stable_sort(models.begin(), models.end(), [](const ModelTotals& a, const ModelTotals& b) {
        return a.totals.input + a.totals.output > b.totals.input + b.totals.output;
    });
    if (models.size() > kMaxModels) models.resize(kMaxModels);
    r.models = std::move(models);

    Stmt last;
    if (sqlite3_prepare_v2(db.db, kLast, -1, &last.st, nullptr) == SQLITE_OK && sqlite3_step(last.st) == SQLITE_ROW) {
        const int t0 = sqlite3_column_type(last.st, 0);
        const int t1 = sqlite3_column_type(last.st, 1);
        if (t0 == SQLITE_INTEGER && (t1 == SQLITE_NULL || t1 == SQLITE_TEXT)) {
            r.last_at = sqlite3_column_int64(last.st, 0);
            if (t1 == SQLITE_TEXT)
                r.last_model = std::string(reinterpret_cast<const char*>(sqlite3_column_text(last.st, 1)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(last.st, 1)));
        }
    }
    return r;
}

Json opencode_usage_json(const OpencodeResult& r, bool paused) {
    Json models = Json::array();
    for (const ModelTotals& m : r.models) {
        Json e = totals_json(m.totals);
        e["provider"] = m.provider;
        e["model"] = m.model;
        models.push_back(std::move(e));
    }
    return Json{{"today", totals_json(r.today)},
                {"week", totals_json(r.week)},
                {"month", totals_json(r.month)},
                {"models", std::move(models)},
                {"last_at", r.last_at},
                {"last_model", r.last_model ? Json(*r.last_model) : Json(nullptr)},
                {"error", r.error ? Json(*r.error) : Json(nullptr)},
                {"paused", paused}};
}

Json opencode_cycle(OpencodeCache& cache, const OpencodeEnv& env) {
    const Json options = env.options();
    if (!opencode_on(options, env.services())) {
        cache.db.reset();
        return nullptr;
    }
    const auto found = newest_database(opencode_folder(env.env_var));
    if (!found) {
        OpencodeResult none;
        none.error = "OpenCode не найден";
        return opencode_usage_json(none, false);
    }
    const bool reuse =
        cache.result && cache.db && *cache.db == found->path && cache.db_time == found->time && cache.uses < kMaxUses;
    if (!reuse) {
        cache.result = env.query(found->path);
        cache.db = found->path;
        cache.db_time = found->time;
        cache.uses = 0;
    }
    cache.uses += 1;
    const auto apps = gating_apps(options);
    const bool paused = apps && is_paused(apps, env.running());
    return opencode_usage_json(*cache.result, paused);
}

OpencodeClock opencode_clock() {
    return OpencodeClock{[] {
                             const auto ft = static_cast<std::int64_t>(platform::GetSystemTimePreciseAsFileTime());
                             return ft < platform::kFileTimeUnixEpoch ? 0 : (ft - platform::kFileTimeUnixEpoch) / 10000;
                         },
                         [] { return platform::GetLocalTime(); }};
}

OpencodeEnv opencode_env() {
    OpencodeEnv env;
    env.options = [] { return Json(state::settings_snapshot()->opencode.get()); };
    env.services = [] { return Json(state::settings_snapshot()->services.get()); };
    env.env_var = [](std::string_view name) { return base::env_get(name); };
    env.running = [] { return running_exe_names(); };
    env.query = [clock = opencode_clock()](const fs::path& db) { return opencode_query(db, clock); };
    return env;
}

void opencode_usage_loop(shell::ShellHandle app) {
    const OpencodeEnv env = opencode_env();
    OpencodeCache cache;
    for (;;) {
        state::hub_publish(app, "opencode", opencode_cycle(cache, env));
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
}

}  // namespace kelvane::usage
