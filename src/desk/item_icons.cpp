// Item icons and thumbnails: one worker thread owns the cache and asks the shell for one
// image at a time; callers on the blocking pool wait for their own answer.
#include "desk/item_icons.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>

#include <zlib.h>

#include "base/diag.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "desk/desk_state.hpp"
#include "platform/folder_view.hpp"
#include "shell/spawn.hpp"

namespace kelvane::desk {

namespace {

constexpr std::string_view kPictureExtensions[] = {"png", "jpg", "jpeg", "gif", "bmp", "ico", "svg", "webp"};

void put_u32(PngBytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(PngBytes& out, const char type[4], const std::uint8_t* data, std::size_t n) {
    put_u32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(n + 4));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

bool is_image_extension(std::string_view path) {
    return std::any_of(std::begin(kPictureExtensions), std::end(kPictureExtensions),
                       [&](std::string_view ext) { return base::path_has_extension(path, ext); });
}

void shell_pixels_to_rgba(std::vector<std::uint8_t>& px) {
    bool premultiplied = true;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const std::uint8_t a = px[i + 3];
        if (px[i] > a || px[i + 1] > a || px[i + 2] > a) {
            premultiplied = false;
            break;
        }
    }
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        if (premultiplied && a != 0 && a != 255) {
            for (int c = 0; c < 3; ++c)
                px[i + c] = static_cast<std::uint8_t>(std::min(255u, (px[i + c] * 255u + a / 2) / a));
        }
        std::swap(px[i], px[i + 2]);
    }
}

std::optional<PngBytes> encode_png(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgba) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (rgba.size() != stride * static_cast<std::size_t>(height)) return std::nullopt;
    // Filter type 0 (none) before every row.
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + y * stride, rgba.begin() + (y + 1) * stride);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return std::nullopt;

    PngBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
    }
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // not interlaced
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    put_chunk(out, "IDAT", packed.data(), packed_size);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

std::optional<PngBytes> extract_icon_png(const std::string& path, std::int32_t size) {
    const platform::DWORD flags = is_image_extension(path) ? platform::SIIGBF_BIGGERSIZEOK
                                                           : platform::SIIGBF_BIGGERSIZEOK | platform::SIIGBF_ICONONLY;
    auto bitmap = platform::shell_item_image(path, size, flags);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return std::nullopt;
    shell_pixels_to_rgba(bitmap->bgra);
    return encode_png(bitmap->width, bitmap->height, bitmap->bgra);
}

std::optional<PngBytes> IconCache::get(const std::string& path, std::int32_t size, std::int64_t stamp,
                                       const Maker& make) {
    if (path == platform::kRecycleBinParsingName) return make(path, size);
    auto key = std::make_tuple(path, size, stamp);
    if (auto it = entries_.find(key); it != entries_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->png;
    }
    // A failure is kept like an image: the same file is not tried again until it changes
    // (a picture still being copied gets a new time once written).
    auto made = make(path, size);
    Entry entry{std::move(key), made};
    if (cost(entry) > budget_) return made;  // larger than all that may be kept
    bytes_ += cost(entry);
    order_.push_front(std::move(entry));
    entries_.emplace(order_.front().key, order_.begin());
    while (bytes_ > budget_) {
        bytes_ -= cost(order_.back());
        entries_.erase(order_.back().key);
        order_.pop_back();
    }
    return made;
}

std::int64_t item_stamp(const std::string& path) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(base::path_from_utf8(path), ec);
    if (ec) return 0;
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

namespace {

// The worker is never joined and may be waiting on these when the process ends; the desktop
// state is never destroyed (destroying a condition variable with a waiter blocks the exit).
base::Guarded<IconQueue>& icon_queue() { return desk_state().icon_queue; }
std::condition_variable_any& icon_wake() { return desk_state().icon_wake; }
std::mutex& icon_wake_mutex() { return desk_state().icon_wake_mutex; }

void icon_worker() {
    platform::com_initialize_sta();
    IconCache cache;
    for (;;) {
        IconRequest req;
        {
            std::unique_lock lock(icon_wake_mutex());
            icon_wake().wait(lock, [] { return icon_queue().with([](IconQueue& q) { return !q.requests.empty(); }); });
            req = icon_queue().with([](IconQueue& q) {
                IconRequest r = std::move(q.requests.front());
                q.requests.pop_front();
                return r;
            });
        }
        // Whatever goes wrong making one image (memory, a broken picture) is that request's
        // "no icon": the worker keeps serving every later request.
        std::optional<PngBytes> png;
        try {
            png = cache.get(req.path, req.size, item_stamp(req.path), extract_icon_png);
        } catch (const std::exception& e) {
            base::diag("icons", "no icon for " + req.path + ": " + e.what());
        }
        req.reply.set_value(std::move(png));
    }
}

}  // namespace

std::expected<PngBytes, std::string> file_icon(std::string path, std::int32_t size) {
    if (size <= 0 || size > kMaxIconSize) return std::unexpected(std::string("no icon"));
    IconRequest req{std::move(path), size, {}};
    auto answer = req.reply.get_future();
    const bool start = icon_queue().with([&](IconQueue& q) {
        q.requests.push_back(std::move(req));
        return !std::exchange(q.started, true);
    });
    if (start) shell::spawn_detached("icon_worker", icon_worker);
    { std::lock_guard lock(icon_wake_mutex()); }
    icon_wake().notify_one();
    auto png = answer.get();
    if (!png) return std::unexpected(std::string("no icon"));
    return std::move(*png);
}

}  // namespace kelvane::desk
