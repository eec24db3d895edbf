// The shell's item images on the stand-in: pictures decoded with libjpeg and libpng for
// thumbnails, the freedesktop icon theme of the system for everything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <jpeglib.h>
#include <png.h>

#include "base/text.hpp"
#include "platform/shell_item_image.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace {

// E_INVALIDARG, and the HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) the shell answers for a
// name it cannot parse.
constexpr const char* kInvalidArg = "0x80070057";
constexpr const char* kNotFound = "0x80070002";
constexpr const char* kFail = "0x80004005";

// The most pixels one bitmap of ours may hold (256 MB of RGBA), checked against a picture's
// own header before any of it is decoded: a header may claim any size.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

bool fits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPixels && height <= kMaxPixels && width * height <= kMaxPixels;
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The file for reading, or none when it is not a regular file: opening a FIFO or a device
// would wait for a writer or read for ever.
File open_regular(const fs::path& path) {
    File none(nullptr, &std::fclose);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return none;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return none;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return none;
    }
    return File(f, &std::fclose);
}

struct Rgba {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<BYTE> px;  // straight (not premultiplied) alpha
    bool too_large = false;  // the header claims more than kMaxPixels; nothing decoded
};

std::optional<Rgba> decode_png(const fs::path& path) {
    File file = open_regular(path);
    if (!file) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file.get())) return std::nullopt;
    if (!fits(image.width, image.height)) {
        png_image_free(&image);
        return Rgba{.too_large = true};
    }
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = static_cast<std::int32_t>(image.width);
    out.height = static_cast<std::int32_t>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Decodes at the smallest DCT scale that still covers `want` pixels on the longer side, so
// a camera picture is not decoded whole for a small thumbnail.
std::optional<Rgba> decode_jpeg(const fs::path& path, std::int32_t want) {
    File file = open_regular(path);
    if (!file) return std::nullopt;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    err.mgr.output_message = [](j_common_ptr) {};
    Rgba out;
    std::vector<BYTE> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
    unsigned denom = 1;
    while (denom < 8 && longer / (denom * 2) >= static_cast<unsigned>(want)) denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    jpeg_calc_output_dimensions(&cinfo);
    if (!fits(cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return Rgba{.too_large = true};
    }
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<std::int32_t>(cinfo.output_width);
    out.height = static_cast<std::int32_t>(cinfo.output_height);
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    row.resize(static_cast<std::size_t>(out.width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        const auto y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, rows, 1);
        BYTE* dst = out.px.data() + static_cast<std::size_t>(y) * out.width * 4;
        for (std::int32_t x = 0; x < out.width; ++x) {
            dst[x * 4 + 0] = row[x * 3 + 0];
            dst[x * 4 + 1] = row[x * 3 + 1];
            dst[x * 4 + 2] = row[x * 3 + 2];
            dst[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Area-averaging resample in premultiplied space (so transparent pixels lend no colour),
// then out as the shell's premultiplied BGRA.
ShellBitmap resample_premultiplied(const Rgba& src, std::int32_t w, std::int32_t h) {
    ShellBitmap out;
    out.width = w;
    out.height = h;
    out.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    const double sx = static_cast<double>(src.width) / w;
    const double sy = static_cast<double>(src.height) / h;
    for (std::int32_t y = 0; y < h; ++y) {
        const auto y0 = static_cast<std::int32_t>(y * sy);
        const auto y1 = std::max(y0 + 1, std::min(src.height, static_cast<std::int32_t>((y + 1) * sy)));
        for (std::int32_t x = 0; x < w; ++x) {
            const auto x0 = static_cast<std::int32_t>(x * sx);
            const auto x1 = std::max(x0 + 1, std::min(src.width, static_cast<std::int32_t>((x + 1) * sx)));
            std::array<std::uint64_t, 4> sum{};
            for (std::int32_t yy = y0; yy < y1; ++yy)
                for (std::int32_t xx = x0; xx < x1; ++xx) {
                    const BYTE* p = src.px.data() + (static_cast<std::size_t>(yy) * src.width + xx) * 4;
                    const unsigned a = p[3];
                    sum[0] += p[0] * a;
                    sum[1] += p[1] * a;
                    sum[2] += p[2] * a;
                    sum[3] += a;
                }
            const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
            BYTE* d = out.bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            d[0] = static_cast<BYTE>((sum[2] / 255 + n / 2) / n);
            d[1] = static_cast<BYTE>((sum[1] / 255 + n / 2) / n);
            d[2] = static_cast<BYTE>((sum[0] / 255 + n / 2) / n);
            d[3] = static_cast<BYTE>((sum[3] + n / 2) / n);
        }
    }
    return out;
}

// The icon file of a name in the installed themes: the smallest size folder at least as
// large as wanted, else the largest there is.
std::optional<fs::path> find_theme_icon(std::string_view name, std::int32_t size) {
    static const std::array<const char*, 2> kThemes = {"/usr/share/icons/Adwaita", "/usr/share/icons/hicolor"};
    static const std::array<const char*, 6> kContexts = {"mimetypes", "places", "status", "apps", "devices", "legacy"};
    const std::string file = std::string(name) + ".png";
    for (const char* theme : kThemes) {
        std::error_code ec;
        std::vector<std::pair<int, fs::path>> found;
        for (const auto& dir : fs::directory_iterator(theme, ec)) {
            const std::string d = dir.path().filename().string();
            const auto x = d.find('x');
            if (x == std::string::npos) continue;
            int edge = 0;
            try {
                edge = std::stoi(d.substr(0, x));
            } catch (...) {
                continue;
            }
            for (const char* ctx : kContexts) {
                fs::path p = dir.path() / ctx / file;
                if (fs::is_regular_file(p, ec)) {
                    found.emplace_back(edge, p);
                    break;
                }
            }
        }
        if (found.empty()) continue;
        std::sort(found.begin(), found.end());
        for (const auto& [edge, p] : found)
            if (edge >= size) return p;
        return found.back().second;
    }
    return std::nullopt;
}

std::string lower_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string icon_name_for(const fs::path& p, bool directory) {
    if (directory) return "folder";
    struct Kind {
        std::initializer_list<std::string_view> exts;
        const char* icon;
    };
    static const Kind kKinds[] = {
        {{"exe", "msi", "bat", "cmd", "com", "lnk", "ps1", "sh"}, "application-x-executable"},
        {{"png", "jpg", "jpeg", "gif", "bmp", "ico", "svg", "webp", "tif", "tiff"}, "image-x-generic"},
        {{"mp3", "wav", "flac", "ogg", "m4a", "opus"}, "audio-x-generic"},
        {{"mp4", "mkv", "avi", "mov", "webm", "wmv"}, "video-x-generic"},
        {{"zip", "7z", "rar", "tar", "gz", "xz", "bz2"}, "package-x-generic"},
        {{"pdf", "doc", "docx", "odt", "rtf"}, "x-office-document"},
        {{"xls", "xlsx", "ods", "csv"}, "x-office-spreadsheet"},
        {{"ppt", "pptx", "odp"}, "x-office-presentation"},
        {{"html", "htm"}, "text-html"},
        {{"txt", "md", "log", "ini", "cfg", "json", "xml", "yaml", "yml"}, "text-x-generic"},
    };
    const std::string ext = lower_extension(p);
    for (const auto& k : kKinds)
        for (auto e : k.exts)
            if (ext == e) return k.icon;
    return "application-x-generic";
}

std::expected<ShellBitmap, std::string> themed_icon(std::string_view name, std::int32_t size) {
    auto file = find_theme_icon(name, size);
    if (!file) return std::unexpected(std::string(kFail));
    auto img = decode_png(*file);
    if (!img) return std::unexpected(std::string(kFail));
    return resample_premultiplied(*img, size, size);
}

std::optional<Rgba> decode_picture(const fs::path& p, std::int32_t size) {
    const std::string ext = lower_extension(p);
    if (ext == "jpg" || ext == "jpeg") return decode_jpeg(p, size);
    if (ext == "png") return decode_png(p);
    return std::nullopt;  // no decoder here: the item gets its type's icon
}

bool recycle_bin_full() {
    std::string folder;
    {
        standin::detail::Tx tx;
        folder = standin::detail::file_path(tx.md, "recycle-bin");
    }
    std::error_code ec;
    return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec);
}

}  // namespace

std::expected<ShellBitmap, std::string> shell_item_image(std::string_view parsing_name, std::int32_t size,
                                                         DWORD flags) {
    if (size <= 0 || !fits(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)))
        return std::unexpected(std::string(kInvalidArg));
    if (parsing_name == kRecycleBinParsingName)
        return themed_icon(recycle_bin_full() ? "user-trash-full" : "user-trash", size);
    const fs::path p(std::string{parsing_name});
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return std::unexpected(std::string(kNotFound));
    const bool directory = fs::is_directory(status);
    // A FIFO, socket or device has no image and is never opened.
    if (!directory && !fs::is_regular_file(status)) return std::unexpected(std::string(kFail));
    if (!directory && !(flags & SIIGBF_ICONONLY)) {
        auto pic = decode_picture(p, size);
        if (pic && pic->too_large) return std::unexpected(std::string(kFail));
        if (pic && pic->width > 0 && pic->height > 0) {
            // Fit the square, keeping the picture's proportions.
            const double scale = std::min(
                1.0, std::min(static_cast<double>(size) / pic->width, static_cast<double>(size) / pic->height));
            const auto w = std::max<std::int32_t>(1, static_cast<std::int32_t>(pic->width * scale + 0.5));
            const auto h = std::max<std::int32_t>(1, static_cast<std::int32_t>(pic->height * scale + 0.5));
            return resample_premultiplied(*pic, w, h);
        }
    }
    return themed_icon(icon_name_for(p, directory), size);
}

}  // namespace kelvane::platform
