#pragma once
// Icons and thumbnails of items as PNG bytes, made one at a time on their own thread and
// kept while they are among the recently used (the Recycle Bin's never: it changes between
// empty and full).
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/shell_item_image.hpp"

namespace kelvane::desk {

using PngBytes = std::vector<std::uint8_t>;

// True for the picture extensions (png, jpg, jpeg, gif, bmp, ico, svg, webp) of the last
// path component; a name whose only dot comes first has none.
bool is_image_extension(std::string_view path);

// The shell's BGRA pixels into straight-alpha RGBA, in place: bitmaps whose colours all
// stay within their alpha are premultiplied and get divided back; any other is taken as
// straight and only reordered.
void shell_pixels_to_rgba(std::vector<std::uint8_t>& bgra);

// An 8-bit RGBA, non-interlaced PNG of top-down rows; nullopt when it cannot be encoded.
std::optional<PngBytes> encode_png(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgba);

// The shell's image of the path at size x size as PNG: a thumbnail for a picture, the
// item's icon otherwise. Only the icon worker calls it.
std::optional<PngBytes> extract_icon_png(const std::string& path, std::int32_t size);

// What the worker keeps: images by exact path, size and the file's modification time (so
// a changed picture gets a new thumbnail). Failures are not kept, so an item that could
// not be read yet (a file still being copied) is tried again by the next request. Paths and
// sizes come from the pages, so what is kept is bounded: past `budget` bytes (images and
// paths) the least recently used go first.
class IconCache {
public:
    using Maker = std::function<std::optional<PngBytes>(const std::string&, std::int32_t)>;
    explicit IconCache(std::size_t budget = kIconCacheBudget) : budget_(budget) {}
    // `stamp` is the file's modification time (0 when it has none, e.g. a parsing name).
    std::optional<PngBytes> get(const std::string& path, std::int32_t size, std::int64_t stamp, const Maker& make);
    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

    // A desktop of a few hundred items at two or three sizes takes a few MB.
    static constexpr std::size_t kIconCacheBudget = 16 * 1024 * 1024;

private:
    using Key = std::tuple<std::string, std::int32_t, std::int64_t>;
    struct Entry {
        Key key;
        std::optional<PngBytes> png;  // none: no image could be made
    };
    static std::size_t cost(const Entry& e) { return std::get<0>(e.key).size() + (e.png ? e.png->size() : 0); }

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_;  // the most recently used first
    std::map<Key, std::list<Entry>::iterator> entries_;
};

// The modification time of a file as a number, or 0.
std::int64_t item_stamp(const std::string& path);

// The largest edge an image may be asked for: well above any tile the views draw at the
// highest scale, and small enough that its bitmap stays a few megabytes.
inline constexpr std::int32_t kMaxIconSize = 1024;

// One request to the icon worker, answered through its promise.
struct IconRequest {
    std::string path;
    std::int32_t size = 0;
    std::promise<std::optional<PngBytes>> reply;
};

// The worker's queue; the first request starts the worker.
struct IconQueue {
    std::deque<IconRequest> requests;
    bool started = false;
};

// The `file_icon` command's work, on a blocking-pool thread: hands the request to the icon
// worker (started by the first request) and waits for its answer. "no icon" without one,
// and for a size outside 1..kMaxIconSize.
std::expected<PngBytes, std::string> file_icon(std::string path, std::int32_t size);

}  // namespace kelvane::desk
