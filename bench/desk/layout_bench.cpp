// A move between monitors on a large desktop layout: the change under the store lock, the
// file written through its temporary file, and the publish (compare with the last value,
// store it, serialise it for the views), as one desk_move does it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "desk/cover.hpp"
#include "desk/desk_state.hpp"
#include "desk/layout_commands.hpp"
#include "desk/layout_store.hpp"
#include "state/hub.hpp"
#include "platform/messages.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/window.hpp"
#include "state/settings_file.hpp"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelvane::base::Json;
namespace desk = kelvane::desk;

// Serialises every event as the browser host does before sending it; an event that comes
// with its text is sent as it is.
class SerialisingShell : public kelvane::shell::ShellCore {
public:
    void emit_all(std::string_view, const nlohmann::json& payload) override { bytes += payload.dump().size(); }
    void emit_to(std::string_view, std::string_view, const nlohmann::json& payload) override {
        bytes += payload.dump().size();
    }
    void emit_all_text(std::string_view, std::string_view text) override {
        // The host copies the text once into its frame.
        std::string frame(text);
        benchmark::DoNotOptimize(frame.data());
        bytes += frame.size();
    }
    std::size_t bytes = 0;
};

Json big_layout(int monitors, int items) {
    Json doc = {{"monitors", Json::object()}};
    for (int m = 0; m < monitors; ++m) {
        Json cells = Json::object();
        for (int i = 0; i < items; ++i)
            cells["C:\\Users\\Пользователь\\Desktop\\m" + std::to_string(m) + "\\Файл номер " + std::to_string(i) +
                  ".txt"] = Json::array({i % 20, i / 20});
        Json folders = Json::array();
        for (int f = 0; f < 5; ++f)
            folders.push_back({{"id", "f17000000000" + std::to_string(m * 10 + f)},
                               {"name", "Папка"},
                               {"items", Json::array({"C:\\a" + std::to_string(f), "C:\\b" + std::to_string(f)})},
                               {"c", 19},
                               {"r", f},
                               {"style", {{"tint", "sky"}, {"preview", "grid"}}}});
        doc["monitors"][std::to_string(m * 1920) + ",0"] = {{"cells", std::move(cells)},
                                                            {"folders", std::move(folders)}};
    }
    return doc;
}

void BM_DeskMoveOnTwentyMonitorsOf500Items(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kelvane-bench-desk-" + std::to_string(getpid()));
    fs::create_directories(root);
    ::setenv("APPDATA", root.c_str(), 1);
    kelvane::state::detail::reset_for_tests();
    kelvane::state::detail::hub_reset_for_tests();
    desk::detail::reset_for_tests();
    desk::layout_store().with([](desk::DeskLayoutStore& s) { s.doc = kelvane::base::SharedJson(big_layout(20, 500)); });

    auto core = std::make_shared<SerialisingShell>();
    kelvane::shell::ShellHandle app(core);
    const std::string id = "C:\\Users\\Пользователь\\Desktop\\m0\\Файл номер 7.txt";
    bool there = false;
    for (auto _ : state) {
        desk::DeskMove move{there ? "1920,0" : "0,0",
                            there ? "0,0" : "1920,0",
                            id,
                            "item",
                            std::nullopt,
                            Json{{"kind", "cell"}, {"c", 3}, {"r", 30}}};
        desk::desk_move(app, move);
        there = !there;
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(desk::layout_path()));
    state.counters["published_bytes_per_move"] =
        benchmark::Counter(static_cast<double>(core->bytes), benchmark::Counter::kAvgIterations);
    fs::remove_all(root);
}
BENCHMARK(BM_DeskMoveOnTwentyMonitorsOf500Items)->Unit(benchmark::kMillisecond);

// The parts of one move on the same document, each alone.
void BM_PartCopy(benchmark::State& state) {
    const Json doc = big_layout(20, 500);
    for (auto _ : state) {
        Json copy = doc;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PartCopy)->Unit(benchmark::kMillisecond);

void BM_PartFileText(benchmark::State& state) {
    const Json doc = big_layout(20, 500);
    for (auto _ : state) benchmark::DoNotOptimize(desk::layout_file_text(doc));
}
BENCHMARK(BM_PartFileText)->Unit(benchmark::kMillisecond);

void BM_PartCompactText(benchmark::State& state) {
    const Json doc = big_layout(20, 500);
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
}
BENCHMARK(BM_PartCompactText)->Unit(benchmark::kMillisecond);

void BM_PartEventText(benchmark::State& state) {
    const Json doc = big_layout(20, 500);
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::base::json_compact(doc));
}
BENCHMARK(BM_PartEventText)->Unit(benchmark::kMillisecond);

// Bringing a copy that is one move behind up to date.
void BM_PartCatchUp(benchmark::State& state) {
    const Json a = big_layout(20, 500);
    Json b = a;
    b["monitors"]["0,0"]["cells"].erase(b["monitors"]["0,0"]["cells"].begin());
    b["monitors"]["1920,0"]["cells"]["z"] = Json::array({3, 30});
    bool there = false;
    Json target = a;
    for (auto _ : state) {
        kelvane::base::json_assign_changed(target, there ? a : b);
        there = !there;
    }
}
BENCHMARK(BM_PartCatchUp)->Unit(benchmark::kMillisecond);

void BM_PartCompare(benchmark::State& state) {
    const Json a = big_layout(20, 500);
    Json b = a;
    b["monitors"]["36480,0"]["cells"]["z"] = Json::array({0, 0});
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::base::json_equal(a, b));
}
BENCHMARK(BM_PartCompare)->Unit(benchmark::kMillisecond);

// Writing the file alone, flushed to the disk and renamed into place: a new temporary file
// every time (0), or the file the last write replaced written over (1).
void BM_PartWriteFile(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kelvane-bench-write-" + std::to_string(getpid()));
    fs::create_directories(root);
    const fs::path target = root / "desktop-layout.json";
    std::string text = desk::layout_file_text(big_layout(20, 500));
    kelvane::base::RewrittenFile file(target);
    std::size_t n = 0;
    for (auto _ : state) {
        text[text.size() / 2] = static_cast<char>('a' + n++ % 26);
        auto written = state.range(0) ? file.write(text) : kelvane::base::write_file_atomic(target, text);
        if (!written) state.SkipWithError(written.error().c_str());
    }
    fs::remove_all(root);
}
BENCHMARK(BM_PartWriteFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shell that lists the two desktop windows the benchmark made.
class TwoDesktops : public kelvane::shell::ShellCore {
public:
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    std::vector<kelvane::shell::Window> windows() override {
        std::vector<kelvane::shell::Window> out;
        for (const auto& [label, hwnd] : made) out.emplace_back(label, hwnd, self.lock());
        return out;
    }
    std::vector<std::pair<std::string, kelvane::platform::HWND>> made;
    std::weak_ptr<ShellCore> self;
};

// One pass of the covered-desktop watch (it runs twice a second) over 30 ordinary windows
// of other programs, two of them maximised, on a two-monitor stand-in desktop.
void BM_CoverPassThirtyForeignWindows(benchmark::State& state) {
    namespace pf = kelvane::platform;
    namespace standin = kelvane::platform::standin;
    const fs::path root = fs::temp_directory_path() / ("kelvane-bench-cover-" + std::to_string(getpid()));
    fs::create_directories(root);
    {
        std::FILE* f = std::fopen((root / "monitors.json").c_str(), "w");
        std::fputs(R"({"monitors":[{"x":0,"y":0,"width":1920,"height":1080},)"
                   R"({"x":1920,"y":0,"width":2560,"height":1440,"taskbar":"none"}]})",
                   f);
        std::fclose(f);
    }
    ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
    standin::reset();
    for (int n = 0; n < 28; ++n) {
        standin::ForeignWindow w{"AppWindow" + std::to_string(n), "Окно " + std::to_string(n),
                                 pf::RECT{100 + n * 20, 100 + n * 10, 900 + n * 20, 700 + n * 10}};
        w.pid = 5000 + static_cast<pf::DWORD>(n);
        standin::add_foreign_window(w);
    }
    standin::add_maximised_window(0, "Браузер", "C:\\browser.exe", 6001);
    standin::add_maximised_window(1, "Редактор", "C:\\editor.exe", 6002);
    auto core = std::make_shared<TwoDesktops>();
    core->self = core;
    auto proc = [](pf::HWND w, pf::UINT m, pf::WPARAM wp, pf::LPARAM lp) { return pf::DefWindowProcW(w, m, wp, lp); };
    core->made.emplace_back("desktop-0", pf::CreateWindowExW(0, "Desk", "desktop-0", pf::WS_POPUP | pf::WS_VISIBLE, 0,
                                                             0, 1920, 1032, pf::HWND{}, proc));
    core->made.emplace_back("desktop-1", pf::CreateWindowExW(0, "Desk", "desktop-1", pf::WS_POPUP | pf::WS_VISIBLE,
                                                             1920, 0, 2560, 1440, pf::HWND{}, proc));
    kelvane::shell::ShellHandle app(core);
    const pf::DWORD pid = pf::GetCurrentProcessId();
    kelvane::desk::cover_pass(app, pid);  // the first pass tells every page once
    for (auto _ : state) kelvane::desk::cover_pass(app, pid);
    // The share of one core (parts per million) the watch takes at two passes a second.
    state.counters["core_share_ppm"] =
        benchmark::Counter(1.0 / 2e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    fs::remove_all(root);
}
BENCHMARK(BM_CoverPassThirtyForeignWindows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
