// What one asset request costs: a file already served is not decompressed again.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "context/assets.hpp"
#include "context/permissions.hpp"

namespace {

using namespace kelvane::context;

// The largest file of the compiled-in web UI: the one every window loads at start.
void BM_LookupLargestAsset(benchmark::State& state) {
    auto entries = asset_table();
    auto largest = std::max_element(entries.begin(), entries.end(),
                                    [](const AssetEntry& a, const AssetEntry& b) { return a.size < b.size; });
    const std::string path(largest->path);
    for (auto _ : state) {
        auto asset = lookup_asset(path);
        benchmark::DoNotOptimize(asset);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->size));
    state.SetLabel(path);
}
BENCHMARK(BM_LookupLargestAsset);

void BM_LookupEntryPage(benchmark::State& state) {
    for (auto _ : state) {
        auto asset = lookup_asset("/");
        benchmark::DoNotOptimize(asset);
    }
}
BENCHMARK(BM_LookupEntryPage);

// The rule alone, for a path that falls back through every step.
void BM_FindFallback(benchmark::State& state) {
    const AssetTable& table = compiled_asset_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_asset(table, "/settings/%D0%B4/page?x=1"));
    }
}
BENCHMARK(BM_FindFallback);

void BM_PermissionCheck(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(permission_allows("desktop-3", "opener", "reveal_item_in_dir", true));
        benchmark::DoNotOptimize(permission_allows("settings-1", "window", "show", true));
    }
}
BENCHMARK(BM_PermissionCheck);

}  // namespace
