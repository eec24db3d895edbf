// Item icons and thumbnails: the picture rule, the colour conversion, real pictures and
// theme icons through the stand-in shell, the cache and the command's work.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <zlib.h>

#include <jpeglib.h>
#include <png.h>

#include "support/standin_world.hpp"
#include "desk/item_icons.hpp"

namespace kelvane::desk {
namespace {

namespace fs = std::filesystem;
using worldtest::StandinWorld;

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode(const PngBytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    if (image.format != PNG_FORMAT_RGBA) return std::nullopt;  // 8-bit RGBA as stored
    Decoded d{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
    return d;
}

void write_png(const fs::path& p, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, p.c_str(), 0, rgba.data(), 0, nullptr));
}

void write_jpeg(const fs::path& p, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

class ItemIcons : public ::testing::Test {
protected:
    StandinWorld world;
    fs::path dir = world.sim().parent_path() / "items";
    void SetUp() override { fs::create_directories(dir); }
    std::string file(const std::string& name, const std::string& text = "x") {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

TEST(IsImageExtension, PictureNamesOfTheLastComponent) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\a\\b.PNG", true}, {"/a/b.jpeg", true},     {"b.webp", true},    {"b.svg", true},
        {"/a/.png", false},     {"/a/b.png.txt", false}, {"/a.png/b", false}, {"..", false},
        {"C:\\x\\..", false},   {"noext", false},        {"a.tar.gz", false}, {"a.", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(is_image_extension(path), want) << path;
}

TEST(ShellPixels, PremultipliedIsDividedBackAndStraightOnlyReordered) {
    // b, g, r, a
    std::vector<std::uint8_t> pre = {32, 64, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255};
    shell_pixels_to_rgba(pre);
    EXPECT_EQ(pre, (std::vector<std::uint8_t>{0, 128, 64, 128, 0, 0, 0, 0, 30, 20, 10, 255}));

    // one colour above its alpha: the whole bitmap counts as straight alpha
    std::vector<std::uint8_t> straight = {32, 64, 0, 128, 200, 0, 0, 100};
    shell_pixels_to_rgba(straight);
    EXPECT_EQ(straight, (std::vector<std::uint8_t>{0, 64, 32, 128, 0, 0, 200, 100}));
}

TEST(EncodePng, RoundTripsThroughLibpng) {
    std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,
                                      1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
    auto png = encode_png(3, 2, rgba);
    ASSERT_TRUE(png);
    auto d = decode(*png);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 3u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->rgba, rgba);
    EXPECT_FALSE(encode_png(0, 2, {}));
    EXPECT_FALSE(encode_png(2, 2, rgba));  // wrong length
}

TEST_F(ItemIcons, AJpegGetsAThumbnailOfItsOwnPixels) {
    write_jpeg(dir / "photo.JPG", 400, 300, 220, 30, 40);
    auto png = extract_icon_png((dir / "photo.JPG").string(), 64);
    ASSERT_TRUE(png);
    auto d = decode(*png);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 64u);  // fits the square, proportions kept
    EXPECT_EQ(d->height, 48u);
    const auto* mid = &d->rgba[(24 * 64 + 32) * 4];
    EXPECT_NEAR(mid[0], 220, 6);
    EXPECT_NEAR(mid[1], 30, 6);
    EXPECT_NEAR(mid[2], 40, 6);
    EXPECT_EQ(mid[3], 255);
}

TEST_F(ItemIcons, APngThumbnailKeepsTransparencyAndColour) {
    // left half clear, right half half-transparent orange
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            if (x < 4)
                px.insert(px.end(), {0, 0, 0, 0});
            else
                px.insert(px.end(), {250, 120, 10, 128});
        }
    write_png(dir / "pic.png", 8, 8, px);
    auto d = decode(*extract_icon_png((dir / "pic.png").string(), 32));
    ASSERT_EQ(d->width, 8u);  // smaller than asked: as it is
    EXPECT_EQ(d->rgba[3], 0);
    const auto* o = &d->rgba[(2 * 8 + 6) * 4];
    EXPECT_NEAR(o[0], 250, 2);
    EXPECT_NEAR(o[1], 120, 2);
    EXPECT_NEAR(o[2], 10, 2);
    EXPECT_EQ(o[3], 128);
}

TEST_F(ItemIcons, OtherItemsGetTheirTypesThemeIcon) {
    auto text = decode(*extract_icon_png(file("notes.txt"), 48));
    auto folder = decode(*extract_icon_png(dir.string(), 48));
    // A picture named ".png" is no picture path: it gets the icon, not its own pixels.
    std::vector<std::uint8_t> red(4 * 4 * 4, 255);
    write_png(dir / ".png", 4, 4, red);
    auto dotted = decode(*extract_icon_png((dir / ".png").string(), 48));
    for (auto* d : {&*text, &*folder, &*dotted}) {
        EXPECT_EQ(d->width, 48u);
        EXPECT_EQ(d->height, 48u);
    }
    EXPECT_NE(text->rgba, folder->rgba);
    // theme icons have transparent corners
    EXPECT_EQ(text->rgba[3], 0);
}

TEST_F(ItemIcons, NoImageForAMissingPathOrASizeOfZero) {
    EXPECT_FALSE(extract_icon_png((dir / "missing.txt").string(), 32));
    EXPECT_FALSE(extract_icon_png(file("a.txt"), 0));
    EXPECT_FALSE(extract_icon_png(file("a.txt"), -4));
}

TEST(IconCacheTest, KeysOnPathSizeAndStampAndKeepsAFailureUntilTheFileChanges) {
    IconCache cache;
    int made = 0;
    bool fail = true;
    IconCache::Maker make = [&](const std::string& path, std::int32_t size) -> std::optional<PngBytes> {
        ++made;
        if (fail && path == "late") return std::nullopt;
        return PngBytes{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(path.size())};
    };
    EXPECT_EQ(*cache.get("C:\\a", 32, 1, make), (PngBytes{32, 4}));
    EXPECT_EQ(*cache.get("C:\\a", 32, 1, make), (PngBytes{32, 4}));
    EXPECT_EQ(made, 1);
    cache.get("C:\\a", 48, 1, make);  // another size
    cache.get("C:\\A", 32, 1, make);  // another spelling
    cache.get("C:\\a", 32, 2, make);  // the file changed
    EXPECT_EQ(made, 4);
    EXPECT_EQ(cache.size(), 4u);

    // A failure is asked of the shell once while the file stays as it is; the picture still
    // being copied gets its image once its time changes.
    EXPECT_FALSE(cache.get("late", 32, 5, make));
    fail = false;
    EXPECT_FALSE(cache.get("late", 32, 5, make));
    EXPECT_EQ(made, 5);
    EXPECT_TRUE(cache.get("late", 32, 6, make));
    EXPECT_EQ(made, 6);

    // The Recycle Bin is made anew every time.
    const std::string bin(platform::kRecycleBinParsingName);
    cache.get(bin, 32, 0, make);
    cache.get(bin, 32, 0, make);
    EXPECT_EQ(made, 8);
}

TEST(IconCacheTest, KeepsTheRecentlyUsedWithinItsBudget) {
    // Each image is 10 bytes and each path 1: three fit in 35 bytes, a fourth does not.
    IconCache cache(35);
    std::vector<std::string> made;
    IconCache::Maker make = [&](const std::string& path, std::int32_t size) -> std::optional<PngBytes> {
        made.push_back(path);
        return PngBytes(static_cast<std::size_t>(size), 0);
    };
    cache.get("a", 10, 0, make);
    cache.get("b", 10, 0, make);
    cache.get("c", 10, 0, make);
    cache.get("a", 10, 0, make);  // used again: now the most recent
    cache.get("d", 10, 0, make);  // "b" was used least recently and goes
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.bytes(), 33u);
    cache.get("a", 10, 0, make);
    cache.get("c", 10, 0, make);
    cache.get("d", 10, 0, make);
    EXPECT_EQ(made, (std::vector<std::string>{"a", "b", "c", "d"}));
    cache.get("b", 10, 0, make);
    EXPECT_EQ(made.back(), "b");

    // An image larger than the whole budget is answered and not kept, and evicts nothing.
    EXPECT_EQ(cache.get("huge", 40, 0, make)->size(), 40u);
    EXPECT_EQ(cache.size(), 3u);
    // A long path counts too: a page cannot fill the cache with names.
    cache.get(std::string(30, 'p'), 1, 0, make);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), 31u);
}

TEST_F(ItemIcons, FileIconAnswersNoIconUntilTheFileExists) {
    const std::string path = (dir / "copying.jpg").string();
    auto before = file_icon(path, 32);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "no icon");
    write_jpeg(path, 40, 40, 0, 0, 255);
    auto after = file_icon(path, 32);
    ASSERT_TRUE(after) << after.error();
    auto d = decode(*after);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 32u);
    EXPECT_GT(d->rgba[2], 200);  // blue
}

TEST_F(ItemIcons, TheRecycleBinShowsWhetherItIsFull) {
    const std::string bin(platform::kRecycleBinParsingName);
    auto empty = file_icon(bin, 32);
    ASSERT_TRUE(empty) << empty.error();
    fs::create_directories(world.sim() / "recycle-bin");
    std::ofstream(world.sim() / "recycle-bin" / "old.txt") << "x";
    auto full = file_icon(bin, 32);
    ASSERT_TRUE(full);
    EXPECT_NE(*empty, *full);
    fs::remove_all(world.sim() / "recycle-bin");
    EXPECT_EQ(*file_icon(bin, 32), *empty);
}

TEST_F(ItemIcons, ManyCallersAreServedOneAfterAnother) {
    const std::string a = file("a.txt"), b = file("b.md");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ok += file_icon(i % 2 ? a : b, 16 + i).has_value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 8);
}

// A PNG that is only a header claiming `w` x `h` pixels and an empty image stream.
void write_png_header(const fs::path& p, std::uint32_t w, std::uint32_t h) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto u32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
    };
    auto chunk = [&](const char* type, std::string data) {
        u32(static_cast<std::uint32_t>(data.size()));
        std::string body = type + data;
        out += body;
        u32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    for (auto v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>(v >> s));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", "");
    std::ofstream(p, std::ios::binary) << out;
}

// file_icon on a thread of its own, so that a request that never gets its answer fails the
// test instead of hanging it.
std::optional<std::expected<PngBytes, std::string>> file_icon_within(const std::string& path, std::int32_t size) {
    auto done = std::make_shared<std::promise<std::expected<PngBytes, std::string>>>();
    auto answer = done->get_future();
    std::thread([done, path, size] { done->set_value(file_icon(path, size)); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

TEST_F(ItemIcons, OversizedRequestsAndHugePicturesGetNoIconAndTheWorkerGoesOn) {
    const std::string text = file("hostname");
    const std::string huge = (dir / "huge.png").string();
    write_png_header(huge, 30000, 30000);
    struct Case {
        std::string path;
        std::int32_t size;
    };
    for (const Case& c : {Case{text, 2147483647}, Case{text, 65536}, Case{text, 20000}, Case{text, kMaxIconSize + 1},
                          Case{text, -1}, Case{huge, 32}, Case{huge, 20000}}) {
        auto icon = file_icon_within(c.path, c.size);
        ASSERT_TRUE(icon) << c.path << " at " << c.size << " got no answer";
        ASSERT_FALSE(*icon) << c.path << " at " << c.size;
        EXPECT_EQ(icon->error(), "no icon");
    }
    // The shell itself refuses them too, without allocating.
    EXPECT_FALSE(platform::shell_item_image(text, 2147483647, platform::SIIGBF_ICONONLY));
    EXPECT_FALSE(extract_icon_png(huge, 32));

    auto icon = file_icon_within(text, kMaxIconSize);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(*icon) << icon->error();
    auto d = decode(**icon);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, static_cast<std::uint32_t>(kMaxIconSize));
}

TEST_F(ItemIcons, SpecialFilesAreNeverOpened) {
    const fs::path fifo = dir / "x.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fifo_jpg = dir / "y.jpg";
    ASSERT_EQ(::mkfifo(fifo_jpg.c_str(), 0600), 0);
    const fs::path fifo_txt = dir / "z.txt";
    ASSERT_EQ(::mkfifo(fifo_txt.c_str(), 0600), 0);
    for (const fs::path& p : {fifo, fifo_jpg, fifo_txt, fs::path("/dev/zero")}) {
        auto icon = file_icon_within(p.string(), 32);
        ASSERT_TRUE(icon) << p << " blocked the icon worker";
        ASSERT_FALSE(*icon) << p;
        EXPECT_EQ(icon->error(), "no icon");
    }
    // Later requests, for any path, are still answered.
    auto after = file_icon_within(file("after.txt"), 32);
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
}

}  // namespace
}  // namespace kelvane::desk
