// The rule by which a request path finds its file. Kept free of brotli so that it
// builds for every target, also where no brotli library is at hand.
#include <algorithm>
#include <array>
#include <cstdint>

#include "context/assets.hpp"

namespace kelvane::context {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character; percent_decode
// tests for the -1 before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX becomes its byte; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input, so a "%4" at the very end is copied as it stands.
        // "%2F" gives hi 2 and lo 15, thus byte 47, a '/'. The result is not decoded again:
        // "%2541" becomes "%41".
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Valid UTF-8 is kept; every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
    std::size_t i = 0;
    while (i < in.size()) {
        std::uint8_t b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // The lead byte fixes how many continuation bytes follow. The narrowed second-byte ranges
        // refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4). Lone
        // continuation bytes, C0, C1 and F5 upwards cannot lead and are replaced one by one.
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            std::uint8_t min = k == 0 ? lo : 0x80;
            std::uint8_t max = k == 0 ? hi : 0xBF;
            // The byte that does not fit is not consumed, so the outer loop looks at it afresh: E2
            // 82 41 becomes one U+FFFD followed by 'A', while ED A0 80 becomes three, since A0 is
            // refused after ED and neither A0 nor 80 can lead.
            if (j >= in.size() || byte(j) < min || byte(j) > max) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(in.substr(i, need + 1));
        } else {
            out += kReplacement;
        }
        i = j;  // on failure: past the lead byte and the continuation bytes that fitted
    }
    return out;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The path part of an absolute URL ("scheme://authority/path?query#fragment") or of a
// request target ("/path?query").
std::string_view path_part(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon != std::string_view::npos && colon > 0 &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        std::string_view rest = url.substr(colon + 3);
        std::size_t end_of_authority = rest.find_first_of("/?#");
        // An authority with nothing after it leaves an empty path, which asset_key turns into
        // "/index.html".
        url = end_of_authority == std::string_view::npos ? std::string_view{} : rest.substr(end_of_authority);
    }
    return url.substr(0, url.find_first_of("?#"));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// The query is cut and the trailing slash removed before decoding, so an encoded "%3F" stays part
// of the file name instead of starting a query. "/docs/a%20b/?x=1" goes through "/docs/a%20b/" and
// "/docs/a%20b" to the key "/docs/a b".
std::string asset_key(std::string_view request_path) {
    std::string_view path = path_part(request_path);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    std::string key;
    if (decoded.empty()) {
        key = "/index.html";
    } else {
        std::string_view rest = decoded;
        if (rest.front() == '/') rest.remove_prefix(1);
        key.reserve(rest.size() + 1);
        key.push_back('/');
        key.append(rest);
    }
    // Runs after decoding, so a backslash written as %5C is turned as well.
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// Binary search, so it relies on the entries being in ascending byte order of path; in an unsorted
// table existing files would be missed. The result points into the table's own entries and is
// valid as long as they are.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.path < k; });
    if (it == table.entries.end() || it->path != key) return nullptr;
    return &*it;
}

// The first hit wins, so an exact name goes before the fallbacks: "/settings" tries "/settings",
// "/settings.html" and "/settings/index.html" in turn. A path that matches none of them gets the
// entry page rather than nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view request_path) {
    std::string key = asset_key(request_path);
    if (const AssetEntry* e = find_entry(table, key)) return e;
    if (const AssetEntry* e = find_entry(table, key + ".html")) return e;
    if (const AssetEntry* e = find_entry(table, key + "/index.html")) return e;
    return find_entry(table, "/index.html");
}

std::string_view content_type_for(std::string_view name) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    // The array size must equal the number of rows. A size too large would leave rows with an
    // empty extension, and a name ending in a dot would then match one and get an empty content
    // type.
    static constexpr std::array<Type, 20> kTypes{{
        {"html", "text/html"},   {"js", "text/javascript"}, {"css", "text/css"},        {"json", "application/json"},
        {"png", "image/png"},    {"htm", "text/html"},      {"mjs", "text/javascript"}, {"map", "application/json"},
        {"txt", "text/plain"},   {"svg", "image/svg+xml"},  {"ico", "image/x-icon"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},  {"gif", "image/gif"},      {"webp", "image/webp"},     {"woff", "font/woff"},
        {"woff2", "font/woff2"}, {"ttf", "font/ttf"},       {"otf", "font/otf"},        {"wasm", "application/wasm"},
    }};
    // The directory part goes first, so that a dot in a folder name is not read as the start of an
    // extension: "/v1.2/readme" has none, while "/app.min.JS" yields "js".
    std::size_t slash = name.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    if (dot != std::string_view::npos) {
        std::string extension = lower_ascii(file.substr(dot + 1));
        for (const Type& t : kTypes) {
            if (t.extension == extension) return t.content_type;
        }
    }
    return "application/octet-stream";
}

}  // namespace kelvane::context
