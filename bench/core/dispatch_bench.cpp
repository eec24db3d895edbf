// The name match runs for every request on the main thread and must allocate nothing;
// argument reading and a whole main-mode dispatch are measured beside it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"

namespace {

// Counts the calls to the replaced operator new on all threads since the program started. It is
// never reset, so a reader takes the difference between two loads.
std::atomic<long> g_allocations{0};

}  // namespace

// Counting every allocation of the program makes "allocates nothing" measurable. GCC
// takes the replaced pair for a mismatch once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Relaxed order is enough: only the number itself matters, and no other data is handed between
    // threads through it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for exhausted memory here, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The memory comes from malloc above, so both forms must return it with free. The default new[]
// calls the replaced operator new and is counted too; the over-aligned forms are not replaced and
// stay uncounted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelvane::core {
namespace {

// Every command name of the program.
constexpr const char* kNames[] = {
    "app_volume",
    "app_volume_set",
    "audio_set_default",
    "bar_css_get",
    "bar_css_open",
    "bar_css_reset",
    "bar_css_set",
    "battery_files",
    "claude_apps",
    "claude_info",
    "claude_refresh",
    "claude_running",
    "claude_set_token",
    "custom_exec",
    "custom_refresh",
    "custom_test",
    "desk_covered",
    "desk_delete",
    "desk_drag",
    "desk_drop",
    "desk_edit_name",
    "desk_empty_bin",
    "desk_handoff",
    "desk_keyboard",
    "desk_layout",
    "desk_layout_save",
    "desk_move",
    "desk_open",
    "desk_pick_face",
    "desk_properties",
    "desk_ready",
    "desk_rename",
    "desk_reset_styles",
    "desk_reveal",
    "desk_shell_menu",
    "desk_surface",
    "file_icon",
    "home_apps",
    "home_run",
    "hub_get",
    "launch",
    "media_control",
    "media_thumbnail",
    "mixer_apps",
    "mixer_set",
    "net_connections",
    "netlog_block",
    "netlog_blocked",
    "netlog_enable_dns",
    "netlog_open",
    "netlog_read",
    "netlog_unblock",
    "open_start_menu",
    "open_uri",
    "popup_close",
    "popup_open",
    "popup_ready",
    "power",
    "procs_watch",
    "set_bar_islands",
    "set_hit_lock",
    "set_hit_regions",
    "settings_folder",
    "settings_get",
    "settings_monitors",
    "settings_open",
    "settings_reload",
    "settings_set",
    "settings_widgets",
    "snapshot",
    "spotify_add_to_playlist",
    "spotify_like",
    "spotify_login",
    "spotify_logout",
    "spotify_playlists",
    "spotify_set_client",
    "spotify_status",
    "spotify_track",
    "sys_history",
    "update_check",
    "update_install",
    "volume_set",
    "volume_step",
    "volume_toggle_mute",
};

// Built on the first call and shared afterwards. Fetch it before a timed loop, or the registration
// and its allocations land in the measurement.
const CommandTable& full_table() {
    static const CommandTable t = [] {
        CommandTable table;
        // The handler can be empty because the benchmark only looks entries up and never runs
        // them.
        for (const char* n : kNames) table.add(n, CommandMode::Main, [](const CommandContext&) {});
        return table;
    }();
    return t;
}

void BM_FindEveryName(benchmark::State& state) {
    const CommandTable& t = full_table();
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    names.push_back("Power");  // a length that occurs, but no name of it
    names.push_back("x");      // a length that never occurs
    // Read only after the table and the name strings exist, since building both allocates. An
    // allocation on another thread during the loop would be counted as well.
    const long before = g_allocations.load();
    for (auto _ : state)
        for (const auto& n : names) benchmark::DoNotOptimize(t.find(n));
    // A total over all iterations rather than an average, so a single allocation among millions of
    // lookups still shows as 1.
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
    // One iteration makes 86 lookups, the 84 names and the two misses, so the reported rate is per
    // lookup.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}
BENCHMARK(BM_FindEveryName);

void BM_ReadArguments(benchmark::State& state) {
    // Built once outside the loop, so constructing the request is not part of the time.
    shell::Request r(
        "desktop-0", "desk_move",
        std::string(
            R"({"from":"0,0","to":"1920,0","id":"C:\\a.txt","kind":"item","target":{"kind":"cell","c":1,"r":2}})"),
        shell::Responder());
    for (auto _ : state) {
        benchmark::DoNotOptimize(arg_text(r, "from"));
        benchmark::DoNotOptimize(arg_text(r, "to"));
        benchmark::DoNotOptimize(arg_text(r, "id"));
        benchmark::DoNotOptimize(arg_text(r, "kind"));
        // The body has no "fromFolder", so this reads an absent key beside the present ones.
        benchmark::DoNotOptimize(arg_opt_text(r, "fromFolder"));
        benchmark::DoNotOptimize(arg_json(r, "target"));
    }
}
BENCHMARK(BM_ReadArguments);

void BM_DispatchMainCommand(benchmark::State& state) {
    auto table = std::make_shared<CommandTable>();
    // The argument list follows the handler's parameters after the context: entry as Json, then x
    // and y as int. With the body below the handler returns 10 + 20 = 30.
    table->add("desk_drag", CommandMode::Main, args(arg::json("entry"), arg::i32("x"), arg::i32("y")),
               [](const CommandContext&, base::Json, int x, int y) { return x + y; });
    const std::string body = R"({"entry":{"id":"a"},"x":10,"y":20})";
    for (auto _ : state) {
        // Request and responder are made anew in each iteration, so their construction counts in
        // the time.
        shell::Request r("desktop-0", "desk_drag", body,
                         shell::Responder("desk_drag", [](shell::Reply reply) { benchmark::DoNotOptimize(reply); }));
        benchmark::DoNotOptimize(dispatch_command(table, shell::ShellHandle(), r));
    }
}
BENCHMARK(BM_DispatchMainCommand);

}  // namespace
}  // namespace kelvane::core

BENCHMARK_MAIN();
