// Item images: a camera-sized JPEG's thumbnail and a theme icon, each made anew (cold) and
// answered again from the icon worker's cache, the way the command serves them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "desk/item_icons.hpp"

namespace {

namespace fs = std::filesystem;

fs::path folder() {
    // The process id in the name keeps two runs at the same time apart, and the folder exists
    // before a caller gets its path.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kelvane-icon-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 4000 x 3000 picture with detail everywhere, so the decoder has real work.
std::string big_jpeg() {
    // The initialiser of the static writes the file on the first call; later calls only copy the
    // path.
    static const std::string path = [] {
        const fs::path p = folder() / "camera.jpg";
        FILE* f = std::fopen(p.c_str(), "wb");
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        // The error handlers must be in place before jpeg_create_compress, which already reports
        // its failures through them.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = 4000;
        c.image_height = 3000;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so that is set first; the quality comes after
        // them because they would overwrite it.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<unsigned char> row(4000 * 3);
        // jpeg_write_scanlines advances next_scanline, which ends the loop after 3000 rows.
        while (c.next_scanline < c.image_height) {
            const unsigned y = c.next_scanline;
            for (unsigned x = 0; x < 4000; ++x) {
                // The casts keep the low 8 bits. At x = 100, y = 10 red is 730 ^ 12 = 726, stored
                // as 214; green is 1000 >> 9 = 1; blue is 10 ^ 500 = 510, stored as 254.
                row[x * 3] = static_cast<unsigned char>((x * 7 + y * 3) ^ (x >> 3));
                row[x * 3 + 1] = static_cast<unsigned char>((x * y) >> 9);
                row[x * 3 + 2] = static_cast<unsigned char>(y ^ (x * 5));
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&c, rows, 1);
        }
        // Writes out what the compressor still buffers, so it has to run before fclose.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
        return p.string();
    }();
    return path;
}

std::string text_file() {
    static const std::string path = [] {
        const fs::path p = folder() / "notes.txt";
        std::ofstream(p) << "x";
        return p.string();
    }();
    return path;
}

void BM_ThumbnailCold(benchmark::State& state) {
    const std::string path = big_jpeg();
    // Calls the extraction directly instead of file_icon, so no iteration is answered from the
    // worker's cache.
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::desk::extract_icon_png(path, 96));
}
BENCHMARK(BM_ThumbnailCold)->Unit(benchmark::kMillisecond);

void BM_ThemeIconCold(benchmark::State& state) {
    const std::string path = text_file();
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::desk::extract_icon_png(path, 32));
}
BENCHMARK(BM_ThemeIconCold)->Unit(benchmark::kMicrosecond);

// Through the command's path: the worker answers from its cache after the first request.
void BM_FileIconCached(benchmark::State& state, const std::string& (*path)()) {
    // Making the file and the first request both happen before the loop, which leaves only
    // repeated requests in the time.
    const std::string p = path();
    (void)kelvane::desk::file_icon(p, 96);
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::desk::file_icon(p, 96));
}
// Gives big_jpeg's result the reference return type that the benchmark's parameter expects.
// Registering the function instead of its result puts off writing the picture until the benchmark
// runs.
const std::string& jpeg_path() {
    static const std::string p = big_jpeg();
    return p;
}
const std::string& text_path() {
    static const std::string p = text_file();
    return p;
}
BENCHMARK_CAPTURE(BM_FileIconCached, thumbnail, &jpeg_path)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FileIconCached, theme_icon, &text_path)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
