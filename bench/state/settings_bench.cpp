// The settings cache and the hub are on every producer's path: settings_load is called
// whenever a value is needed, and most publishes repeat the stored value. Each figure
// stands beside the plain nlohmann operation on the same JSON.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "state/hub.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

#include <unistd.h>

namespace {

using kelvane::base::Json;
using kelvane::state::Settings;

Json theme(int variant) {
    Json t = Json::object();
    const std::string colors[] = {"bg",    "fg",     "accent", "border", "shadow",
                                  "hover", "active", "muted",  "warn",   "error"};
    for (const std::string& c : colors) {
        t[c + "_color"] = std::to_string(100000 + variant * 7919 % 899999);
        t[c + "_alpha"] = 0.25 + variant * 0.01;
    }
    t["height"] = 32 + variant;
    t["top"] = 4;
    t["side"] = 8;
    t["radius"] = 10.5;
    t["font"] = "Segoe UI Variable";
    t["font_size"] = 13;
    t["blur"] = true;
    t["islands"] = Json::array({"left", "center", "right"});
    t["name"] = "Тема " + std::to_string(variant);
    return t;
}

Settings realistic_settings() {
    Settings s;
    s.desk_icons = true;
    s.autostart = true;
    s.bar_mode = {{"-1920,0", "pinned"}, {"0,0", "auto"}, {"1920,-360", "float"}};
    s.accent = "violet";
    s.bar_style = "islands";
    s.widget_look = "glass";
    s.folder_look = Json::parse(R"({"size": 96, "columns": 3, "blur": 12, "radius": 14, "label": true})");
    const char* kinds[] = {"clock", "notes", "weather", "calendar", "cpu", "media", "photo", "todo"};
    Json opts = Json::object();
    for (const std::string monitor : {"-1920,0", "0,0", "1920,-360"}) {
        auto& list = s.widgets[monitor];
        for (int n = 0; n < 8; ++n) {
            const std::string id = std::string(kinds[n]) + "-" + monitor;
            list.push_back(Json{{"id", id},
                                {"kind", kinds[n]},
                                {"x", 40 + n * 130},
                                {"y", 60 + n * 45},
                                {"w", 280},
                                {"h", 160},
                                {"z", n},
                                {"scale", 1.25}});
            opts[id] = Json{{"top", n % 3 == 0}, {"opacity", 0.9},   {"title", "Виджет " + std::to_string(n)},
                            {"refresh", 60},     {"style", "glass"}, {"lines", Json::array({"a", "b", "c"})}};
        }
    }
    opts["music"] = Json{{"device", "Динамики (Realtek High Definition Audio)"},
                         {"blocked", Json::array({"chrome.exe", "discord.exe"})}};
    s.widget_opts = std::move(opts);
    s.bar_items = Json::parse(R"({"left": ["launcher", "active-window", "custom:c1"],
                                  "center": ["clock", "media"],
                                  "right": ["cpu", "memory", "network", "volume", "battery", "claude", "codex"]})");
    s.bar_theme = theme(0);
    Json presets = Json::array();
    for (int n = 1; n <= 8; ++n) presets.push_back(Json{{"name", "Пресет " + std::to_string(n)}, {"theme", theme(n)}});
    s.bar_presets = std::move(presets);
    Json custom = Json::array();
    for (int n = 1; n <= 5; ++n) {
        custom.push_back(Json{{"id", "c" + std::to_string(n)},
                              {"shell", n % 2 ? "powershell" : "cmd"},
                              {"command", "Get-Date -Format 'HH:mm:ss' | Out-String # " + std::to_string(n)},
                              {"interval", 30 * n},
                              {"label", "Команда " + std::to_string(n)}});
    }
    s.custom_items = std::move(custom);
    s.claude = Json::parse(
        R"({"source": "api", "interval": 300, "show": "running", "apps": ["Code.exe", "WindowsTerminal.exe"]})");
    s.codex = Json::parse(R"({"source": "logs", "show": "always", "apps": []})");
    s.opencode = Json::parse(R"({"source": "db", "show": "running", "apps": ["opencode.exe"]})");
    s.services = Json::parse(R"({"spotify": true, "claude": true, "codex": false, "opencode": true})");
    return s;
}

const Settings& record() {
    static const Settings s = realistic_settings();
    return s;
}

const std::string& file_text() {
    static const std::string t = kelvane::state::settings_file_text(record());
    return t;
}

// Puts the record into the cache through a real save in a scratch data folder.
void fill_cache_once() {
    const int pid = static_cast<int>(getpid());
    const auto dir = std::filesystem::temp_directory_path() / ("kelvane-bench-" + std::to_string(pid));
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.string().c_str(), 1);
    kelvane::state::detail::reset_for_tests();
    (void)kelvane::state::settings_save(kelvane::shell::ShellHandle(), record());
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(kelvane::state::data_dir().parent_path(), ec);
    });
}

// Safe to call from the threads of a multi-threaded benchmark.
void fill_cache() {
    static const bool done = (fill_cache_once(), true);
    (void)done;
}

void BM_SettingsLoad(benchmark::State& state) {
    fill_cache();
    for (auto _ : state) {
        Settings s = kelvane::state::settings_load();
        benchmark::DoNotOptimize(s);
    }
    state.counters["file_bytes"] = static_cast<double>(file_text().size());
}
BENCHMARK(BM_SettingsLoad);

// Consumers on several threads at once: each copies from its own copy of the record, so
// neither the lock nor a reference count is shared between them.
BENCHMARK(BM_SettingsLoad)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_SettingsSnapshot(benchmark::State& state) {
    fill_cache();
    for (auto _ : state) {
        auto s = kelvane::state::settings_snapshot();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SettingsSnapshot);

void BM_SettingsCopyNoLock(benchmark::State& state) {
    const Settings& src = record();
    for (auto _ : state) {
        Settings s = src;
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SettingsCopyNoLock);

void BM_NlohmannCopyOfSettingsJson(benchmark::State& state) {
    const Json j = kelvane::state::settings_to_json(record());
    for (auto _ : state) {
        Json copy = j;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_NlohmannCopyOfSettingsJson);

void BM_HubPublishUnchanged(benchmark::State& state) {
    const kelvane::shell::ShellHandle shell;
    const Json value = kelvane::state::settings_to_json(record());
    kelvane::state::hub_publish(shell, "settings", value);
    for (auto _ : state) kelvane::state::hub_publish(shell, "settings", value);
}
BENCHMARK(BM_HubPublishUnchanged);

void BM_JsonEqual(benchmark::State& state) {
    const Json a = kelvane::state::settings_to_json(record());
    const Json b = a;
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::base::json_equal(a, b));
}
BENCHMARK(BM_JsonEqual);

void BM_NlohmannEqual(benchmark::State& state) {
    const Json a = kelvane::state::settings_to_json(record());
    const Json b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_NlohmannEqual);

void BM_SettingsFromText(benchmark::State& state) {
    const std::string& text = file_text();
    for (auto _ : state) {
        auto s = kelvane::state::settings_from_text(text);
        if (!s) state.SkipWithError(s.error().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SettingsFromText);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = file_text();
    for (auto _ : state) {
        Json j = Json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
