/*
 * Rebuilds the list of blocks from the firewall's rule values and the lines of the hosts file.
 * list_blocks reads both places and passes them as plain text to blocks_from, which does the
 * recognising and touches neither registry nor disk. The rules have to be gone through before the
 * hosts text: a domain rule is not listed itself, it only changes what the hosts entry of the same
 * domain says in `how`. Nothing is kept between calls, so the list is as fresh as its last
 * reading.
 */
#include "netlog/block_list.hpp"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

namespace kelvane::netlog {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

constexpr std::string_view kMarker = "RURU-block";

// Many of these code points lie outside ASCII, which is why for_each_word decodes UTF-8 instead of
// stepping through bytes.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The words of a text cut at white space (and at "|" when `at_bar`), empty words left out.
template <class Visit>
void for_each_word(std::string_view text, bool at_bar, Visit visit) {
    // `start` is where the current word begins and `pos` is just past the character last decoded.
    // `visit` returns false to end the walk early.
    std::size_t pos = 0, start = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        bool valid = true;
        const char32_t c = base::utf8_next(text, pos, valid);
        if (is_unicode_space(c) || (at_bar && c == U'|')) {
            // Two separators in a row leave `here` equal to `start`, so no empty word is visited.
            if (here > start && !visit(text.substr(start, here - start))) return;
            start = pos;
        }
    }
    // The last word has no separator after it; the answer of `visit` no longer matters here.
    if (pos > start) visit(text.substr(start, pos - start));
}

// The value after `key` of the first "|" field that starts with it.
std::optional<std::string_view> field(std::string_view rule, std::string_view key) {
    // With the key "Name=", the rule "A=1|Name=x|" gives "x". The result is a view into `rule` and
    // must not outlive it.
    std::size_t start = 0;
    while (start <= rule.size()) {
        std::size_t end = rule.find('|', start);
        if (end == std::string_view::npos) end = rule.size();
        const std::string_view f = rule.substr(start, end - start);
        if (f.starts_with(key)) return f.substr(key.size());
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string parse_until(std::string_view text) {
    std::optional<std::string> found;
    for_each_word(text, true, [&](std::string_view word) {
        if (!word.starts_with("until=")) return true;
        // 6 is the length of "until=": "x until=T1|y" gives "T1", and the walk stops at this first
        // match.
        found = std::string(word.substr(6));
        return false;
    });
    return found.value_or("never");
}

std::string utf16le_text(const unsigned char* data, std::size_t bytes) {
    // Units are put together low byte first, so the data needs no alignment. The bytes 41 00 00 00
    // make two units, the second is dropped as a trailing NUL, and "A" is left.
    std::u16string units(bytes / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return base::utf16_to_utf8(units);
}

std::vector<std::string> firewall_rule_texts() {
    std::vector<std::string> out;
    pf::HKEY key;
    if (pf::RegOpenKeyExW(pf::HKEY_LOCAL_MACHINE, kFirewallRulesKey, 0, pf::KEY_READ, &key) != pf::ERROR_SUCCESS)
        return out;
    std::vector<char16_t> name(512);
    std::vector<unsigned char> data(8192);
    for (pf::DWORD index = 0;; ++index) {
        pf::LSTATUS rc = pf::ERROR_SUCCESS;
        pf::DWORD bytes = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Both sizes are in and out parameters that the call overwrites, so they are set again
            // before each attempt.
            auto units = static_cast<pf::DWORD>(name.size());
            bytes = static_cast<pf::DWORD>(data.size());
            pf::DWORD type = 0;
            rc = pf::RegEnumValueW(key, index, name.data(), &units, &type, data.data(), &bytes);
            // Leaving on the second attempt keeps ERROR_MORE_DATA in `rc`, which is how the code
            // after the loop knows to pass this value over and go on with the next index.
            if (rc != pf::ERROR_MORE_DATA || attempt == 1) break;
            // Too big for the buffers: grow them (they stay grown) and read this value again.
            if (bytes + 2 > data.size()) data.resize(bytes + 2);
            // The status does not tell which buffer was short, so the name's room doubles as well,
            // from 512 to 1024 units the first time.
            name.resize(name.size() * 2);
        }
        if (rc == pf::ERROR_MORE_DATA) continue;  // still does not fit: passed over
        if (rc != pf::ERROR_SUCCESS) break;       // the end, or the key went away
        // The reported size is capped at the buffer's, so the conversion cannot read past its end.
        out.push_back(utf16le_text(data.data(), std::min<std::size_t>(bytes, data.size())));
    }
    (void)pf::RegCloseKey(key);
    return out;
}

fs::path hosts_path() {
    auto root = base::env_get("SystemRoot");
    // An empty variable counts as unset; otherwise the path would lose its root.
    if (!root || root->empty()) root = "C:\\Windows";
    return base::path_from_utf8(*root) / "System32" / "drivers" / "etc" / "hosts";
}

std::vector<BlockEntry> blocks_from(const std::vector<std::string>& rules, std::string_view hosts) {
    std::vector<BlockEntry> out;
    std::set<std::pair<std::string, std::string>, std::less<>> listed;
    std::set<std::string, std::less<>> firewall_domains;
    const std::string name_prefix = std::string(kMarker) + " ";
    for (const std::string& rule : rules) {
        const auto ctx = field(rule, "EmbedCtxt=");
        // The context must equal the marker, not merely begin with it, and the name must carry the
        // marker as well.
        if (!ctx || *ctx != kMarker) continue;
        const auto name = field(rule, "Name=");
        if (!name || !name->starts_with(name_prefix)) continue;
        const std::string_view rest = name->substr(name_prefix.size());
        // "RURU-block process: C:\x.exe" splits into "process" and "C:\x.exe". The drive's colon
        // has no space after it and comes later anyway, so the target stays whole.
        const auto colon = rest.find(": ");
        if (colon == std::string_view::npos) continue;
        std::string kind(rest.substr(0, colon)), target(rest.substr(colon + 2));
        if (kind == "domain") {
            firewall_domains.insert(std::move(target));
            continue;
        }
        // A block of several rules (in and out, say) is listed once.
        if (!listed.emplace(kind, target).second) continue;
        out.push_back({std::move(kind), std::move(target), parse_until(field(rule, "Desc=").value_or("")), "Firewall"});
    }

    if (!base::is_valid_utf8(hosts)) return out;
    std::set<std::string, std::less<>> hosts_domains;
    std::size_t start = 0;
    while (start < hosts.size()) {
        std::size_t end = hosts.find('\n', start);
        if (end == std::string_view::npos) end = hosts.size();
        std::string_view line = hosts.substr(start, end - start);
        start = end + 1;
        if (end < hosts.size() && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("0.0.0.0") || line.find("# RURU-block") == std::string_view::npos) continue;
        std::optional<std::string_view> domain, second;
        int n = 0;
        for_each_word(line, false, [&](std::string_view word) {
            if (++n == 2) second = word;
            if (word.starts_with("domain=")) {
                domain = word.substr(7);
                return false;
            }
            return true;
        });
        const std::string_view d = domain ? *domain : second.value_or("");
        // Several host lines with the same "domain=" value become one entry, with the expiry of
        // the first.
        if (d.empty() || !hosts_domains.emplace(d).second) continue;
        out.push_back(
            {"domain", std::string(d), parse_until(line), firewall_domains.contains(d) ? "hosts + Firewall" : "hosts"});
    }
    return out;
}

std::vector<BlockEntry> list_blocks() {
    // The local keeps the text alive while blocks_from works on a view of it. An unreadable hosts
    // file counts as empty, and the firewall's blocks are still listed.
    const auto hosts = pf::read_regular_file(hosts_path());
    return blocks_from(firewall_rule_texts(), hosts ? std::string_view(*hosts) : std::string_view());
}

base::OrderedJson blocks_json(const std::vector<BlockEntry>& blocks) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& b : blocks) {
        base::OrderedJson j = base::OrderedJson::object();
        j["kind"] = b.kind;
        j["target"] = b.target;
        j["until"] = b.until;
        j["how"] = b.how;
        list.push_back(std::move(j));
    }
    return list;
}

}  // namespace kelvane::netlog
