/*
 * Finds the display name of a Windows executable by reading its version resource straight from the
 * file's bytes. exe_display_name looks in a process-wide cache first; on a miss, read_version_info
 * walks the PE headers and the three-level resource directory to the raw version block.
 * file_description then queries that block twice through ver_query_value, first for the language
 * pair and then for the string stored under it. A step that cannot find or read its data returns
 * an empty optional, which passes up to the caller and is cached like a name.
 */
#include "platform/version_info.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "base/guarded.hpp"
#include "base/text.hpp"

namespace kelvane::platform {

namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfo = 1;
// wLength of a version block is 16 bits; a resource claiming more is not a version block.
constexpr std::uint32_t kMaxVersionInfo = 0xFFFF;
// Guards against crafted directories that would make us walk for ever.
constexpr std::uint32_t kMaxDirEntries = 4096;

// Counts cache misses in exe_display_name, including those that yield no name; calling
// read_version_info directly leaves it unchanged.
std::atomic<std::size_t> g_version_reads{0};

// Maps a path, exactly as spelled by the caller, to its outcome; an empty value records that the
// file gave no name. Entries are never dropped, so a file replaced on disk keeps its old answer
// until the process ends. std::less<> lets find take a string_view without building a string.
base::Guarded<std::map<std::string, std::optional<std::string>, std::less<>>> g_names;

// Little-endian read without a bounds check: the caller must have made sure that at + 1 lies
// inside b. The bytes 0B 01 give 0x10B.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Random access to the file; every read is checked against the file's end.
class FileBytes {
public:
    // ok_ stays false when the file cannot be opened or its size cannot be told, and read then
    // refuses every request.
    explicit FileBytes(std::string_view path) : in_(base::path_from_utf8(path), std::ios::binary) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        if (end < 0) return;
        size_ = static_cast<std::uint64_t>(end);
        ok_ = true;
    }
    bool ok() const { return ok_; }

    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint32_t count) {
        // offset is compared first so that size_ - offset cannot wrap below zero; adding offset
        // and count instead could overflow for hostile values.
        if (!ok_ || offset > size_ || count > size_ - offset) return std::nullopt;
        std::vector<std::uint8_t> out(count);
        // An earlier failed read leaves the stream's fail bit set, which would make this seek fail
        // too.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (count && !in_.read(reinterpret_cast<char*>(out.data()), count)) return std::nullopt;
        return out;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    bool ok_ = false;
};

struct Section {
    std::uint32_t va = 0, virtual_size = 0, raw_size = 0, raw_offset = 0;
};

// Keeps a reference to the file, which must outlive it. Call open once and go on only if it
// returns true, since the lookups depend on the sections and resource range it fills in.
class PeImage {
public:
    explicit PeImage(FileBytes& file) : file_(file) {}

    // Reads the headers; false when this is no PE image we understand.
    bool open() {
        auto dos = file_.read(0, 64);
        if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return false;
        const std::uint32_t pe = u32_at(*dos, 0x3C);
        // 24 bytes cover the 4-byte signature and the 20-byte COFF header, so the offsets below
        // count from the signature.
        auto coff = file_.read(pe, 24);
        if (!coff || (*coff)[0] != 'P' || (*coff)[1] != 'E' || (*coff)[2] || (*coff)[3]) return false;
        const std::uint16_t sections = u16_at(*coff, 6);
        const std::uint16_t optional_size = u16_at(*coff, 20);
        auto opt = file_.read(std::uint64_t{pe} + 24, optional_size);
        if (!opt || optional_size < 2) return false;
        const std::uint16_t magic = u16_at(*opt, 0);
        std::size_t count_at = 0, dirs_at = 0;
        // The 64-bit layout (0x20B) has wider address and size fields, which push the directory
        // count and the directories 16 bytes further on than in the 32-bit one.
        if (magic == 0x10B) {
            count_at = 92;
            dirs_at = 96;
        } else if (magic == 0x20B) {
            count_at = 108;
            dirs_at = 112;
        } else {
            return false;
        }
        if (opt->size() < count_at + 4) return false;
        const std::uint32_t dir_count = u32_at(*opt, count_at);
        // The resource table is data directory 2.
        if (dir_count < 3 || opt->size() < dirs_at + 3 * 8) return false;
        resource_rva_ = u32_at(*opt, dirs_at + 2 * 8);
        resource_size_ = u32_at(*opt, dirs_at + 2 * 8 + 4);
        // The section headers, 40 bytes each, follow the optional header at the size the file
        // declares for it, not at a fixed place.
        auto table = file_.read(std::uint64_t{pe} + 24 + optional_size, std::uint32_t{sections} * 40);
        if (!table) return false;
        for (std::uint16_t i = 0; i < sections; ++i) {
            const std::size_t at = std::size_t{i} * 40;
            // Section is filled by position: the header stores the virtual size (8) before the
            // address (12), while the struct takes the address first.
            sections_.push_back(
                {u32_at(*table, at + 12), u32_at(*table, at + 8), u32_at(*table, at + 16), u32_at(*table, at + 20)});
        }
        return resource_rva_ != 0 && resource_size_ != 0;
    }

    // Bytes at an address of the loaded image, only where the file holds them.
    std::optional<std::vector<std::uint8_t>> read_rva(std::uint32_t rva, std::uint32_t count) {
        for (const auto& s : sections_) {
            if (rva < s.va) continue;
            const std::uint64_t into = rva - s.va;
            // The whole range must lie in one section's raw data. With va 0x3000, raw_size 0x200
            // and raw_offset 0x1200, address 0x3010 is 0x10 into the section and is read from file
            // offset 0x1210.
            if (into >= s.raw_size || count > s.raw_size - into) continue;
            return file_.read(std::uint64_t{s.raw_offset} + into, count);
        }
        return std::nullopt;
    }

    // The resource directory at `offset` (relative to the resource table): the entry for
    // `id` when present, otherwise the first one if `any`.
    std::optional<std::uint32_t> find_entry(std::uint32_t offset, std::optional<std::uint32_t> id, bool any) {
        auto head = read_resource(offset, 16);
        if (!head) return std::nullopt;
        // Named entries come before the numbered ones in a single array, so both counts are needed
        // to cover it.
        const std::uint32_t named = u16_at(*head, 12), ids = u16_at(*head, 14);
        const std::uint32_t total = std::min(named + ids, kMaxDirEntries);
        auto entries = read_resource(offset + 16, total * 8);
        if (!entries) return std::nullopt;
        std::optional<std::uint32_t> first;
        for (std::uint32_t i = 0; i < total; ++i) {
            const std::uint32_t name = u32_at(*entries, i * 8);
            const std::uint32_t target = u32_at(*entries, i * 8 + 4);
            if (!first) first = target;
            // A set high bit marks a name given as a string, whose remaining bits are an offset
            // and must not be taken for an id.
            if (id && !(name & 0x80000000u) && name == *id) return target;
        }
        return any ? first : std::nullopt;
    }

    std::optional<std::vector<std::uint8_t>> read_resource(std::uint32_t offset, std::uint32_t count) {
        // Keeps directory reads inside the resource table, even where the section around it holds
        // more bytes.
        if (offset > resource_size_ || count > resource_size_ - offset) return std::nullopt;
        return read_rva(resource_rva_ + offset, count);
    }

private:
    FileBytes& file_;
    std::vector<Section> sections_;
    std::uint32_t resource_rva_ = 0;
    std::uint32_t resource_size_ = 0;
};

// The high bit of an entry's target tells a further directory from a data entry; the other bits
// are the offset within the resource table.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// Accepts an empty target so that a find_entry result can be passed in directly; a missing entry
// and one that is not a directory both come out empty.
std::optional<std::uint32_t> subdirectory(std::optional<std::uint32_t> target) {
    if (!target || !(*target & kSubdirectory)) return std::nullopt;
    return *target & ~kSubdirectory;
}

// One node of the version block: wLength, wValueLength, wType, a UTF-16 key, the value,
// then the children, each part aligned to 32 bits from the block's start.
struct Node {
    std::size_t start = 0, end = 0;
    std::u16string key;
    std::size_t value_at = 0, value_bytes = 0, value_length = 0;
    bool text = false;
    std::size_t children_at = 0;
};

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// Parses the node at `at`, which must end by `limit`, the parent's end. Offsets in the result
// count from the start of b, so they stay valid for later calls on the same span.
std::optional<Node> parse_node(std::span<const std::uint8_t> b, std::size_t at, std::size_t limit) {
    if (at + 6 > limit) return std::nullopt;
    Node n;
    n.start = at;
    const std::size_t length = u16_at(b, at);
    // The minimum of 6 also guarantees progress: a zero length would keep the sibling loop in
    // ver_query_value on the same node for ever.
    if (length < 6 || at + length > limit) return std::nullopt;
    n.end = at + length;
    n.value_length = u16_at(b, at + 2);
    n.text = u16_at(b, at + 4) == 1;
    std::size_t p = at + 6;
    for (;;) {
        if (p + 2 > n.end) return std::nullopt;
        const char16_t c = u16_at(b, p);
        p += 2;
        if (c == 0) break;
        n.key.push_back(c);
    }
    // Clamping to n.end keeps the subtraction on the next line from wrapping when the padding
    // would run past the node.
    n.value_at = std::min(align4(p), n.end);
    // wValueLength counts UTF-16 units for text and bytes for binary data, so a text length of 5
    // means 10 bytes. value_length keeps the declared number, while value_bytes is what the node
    // really holds.
    n.value_bytes = std::min(n.text ? n.value_length * 2 : n.value_length, n.end - n.value_at);
    n.children_at = std::min(align4(n.value_at + n.value_bytes), n.end);
    return n;
}

// Ignores case for ASCII letters only. This is needed because hex4 writes lower-case digits while
// a block may name its string table 040904B0.
bool key_equal(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != static_cast<unsigned char>(y)) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Steps by code point, so a multi-byte space such as U+00A0 is removed whole. first == s.size()
// means that nothing but white space has been seen, and last is the end of the latest other
// character.
std::string trim_white_space(const std::string& s) {
    std::size_t first = s.size(), last = 0, pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        bool valid = true;
        const char32_t c = base::utf8_next(s, pos, valid);
        if (!is_white_space(c)) {
            if (first == s.size()) first = at;
            last = pos;
        }
    }
    if (first == s.size()) return {};
    return s.substr(first, last - first);
}

// Fills from the right and keeps leading zeros, as the string table's key needs: 0x409 becomes
// 0409.
std::string hex4(std::uint16_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[v & 0xF];
        v = static_cast<std::uint16_t>(v >> 4);
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_version_info(std::string_view path) {
    FileBytes file(path);
    if (!file.ok()) return std::nullopt;
    PeImage pe(file);
    if (!pe.open()) return std::nullopt;
    // Type RT_VERSION, then the name VS_VERSION_INFO (else the first), then the first language.
    auto names = subdirectory(pe.find_entry(0, kRtVersion, false));
    if (!names) return std::nullopt;
    auto languages = subdirectory(pe.find_entry(*names, kVsVersionInfo, true));
    if (!languages) return std::nullopt;
    auto data = pe.find_entry(*languages, std::nullopt, true);
    // At the third level the target must be a data entry; one more directory here is refused.
    if (!data || (*data & kSubdirectory)) return std::nullopt;
    auto entry = pe.read_resource(*data, 16);
    if (!entry) return std::nullopt;
    // Unlike the directory offsets, this is an address in the loaded image, hence read_rva below
    // instead of read_resource.
    const std::uint32_t rva = u32_at(*entry, 0);
    const std::uint32_t size = std::min(u32_at(*entry, 4), kMaxVersionInfo);
    if (size < 6) return std::nullopt;
    return pe.read_rva(rva, size);
}

// Walks the path one key at a time from the root node; an empty path or a lone backslash gives the
// root's own value. The returned bytes are a view into info, which the caller must keep alive.
std::optional<VersionValue> ver_query_value(std::span<const std::uint8_t> info, std::string_view sub_block) {
    auto node = parse_node(info, 0, info.size());
    if (!node) return std::nullopt;
    std::size_t pos = 0;
    while (pos < sub_block.size()) {
        if (sub_block[pos] == '\\') {
            ++pos;
            continue;
        }
        const std::size_t stop = std::min(sub_block.find('\\', pos), sub_block.size());
        const std::string_view part = sub_block.substr(pos, stop - pos);
        pos = stop;
        std::optional<Node> found;
        for (std::size_t at = node->children_at; at < node->end;) {
            auto child = parse_node(info, at, node->end);
            // A child that does not parse has no usable length, so the siblings after it cannot be
            // located and the search ends.
            if (!child) break;
            if (key_equal(child->key, part)) {
                found = std::move(child);
                break;
            }
            at = align4(child->end);
        }
        if (!found) return std::nullopt;
        node = std::move(found);
    }
    return VersionValue{info.subspan(node->value_at, node->value_bytes), node->value_length, node->text};
}

std::optional<std::string> file_description(std::span<const std::uint8_t> info) {
    auto translation = ver_query_value(info, "\\VarFileInfo\\Translation");
    if (!translation || translation->bytes.size() < 4) return std::nullopt;
    // Only the first language and code page pair is used. 0x0409 with 0x04B0 leads to the key
    // 040904b0 below.
    const std::uint16_t language = u16_at(translation->bytes, 0);
    const std::uint16_t code_page = u16_at(translation->bytes, 2);
    auto value = ver_query_value(info, "\\StringFileInfo\\" + hex4(language) + hex4(code_page) + "\\FileDescription");
    // The length includes the terminator, so 1 stands for an empty string.
    if (!value || value->length <= 1) return std::nullopt;
    // Without the terminator, and never past what the block holds.
    const std::size_t units = std::min(value->length - 1, value->bytes.size() / 2);
    std::u16string wide(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) wide[i] = u16_at(value->bytes, i * 2);
    std::string text = base::utf16_to_utf8(wide);
    // Text after an embedded NUL is dropped before trimming, so spaces just ahead of the NUL are
    // removed as well.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    text = trim_white_space(text);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> exe_display_name(std::string_view path) {
    // Two levels of optional: the outer one is empty when the path is not cached, the inner one
    // when it is cached as having no name.
    const auto known = g_names.with([&](const auto& names) -> std::optional<std::optional<std::string>> {
        if (auto it = names.find(path); it != names.end()) return it->second;
        return std::nullopt;
    });
    if (known) return *known;
    // The file is read outside the lock: two threads may read the same new path, and the
    // later store wins with the same outcome.
    ++g_version_reads;
    std::optional<std::string> outcome;
    if (auto info = read_version_info(path)) outcome = file_description(*info);
    // Failures are stored too, so a file without a description is not read again on each call.
    g_names.with([&](auto& names) { names.insert_or_assign(std::string(path), outcome); });
    return outcome;
}

namespace detail {
// A test can tell a cached answer from a fresh read by whether this count moved.
std::size_t version_reads_for_tests() { return g_version_reads.load(); }
}  // namespace detail

}  // namespace kelvane::platform
