#pragma once
// The list of blocks, read back from where the block script leaves them: the Windows
// Firewall's rules in the registry and the hosts file, both recognised by the marker
// "RURU-block". Nothing here writes either.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kelvane::netlog {

inline constexpr std::string_view kFirewallRulesKey =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

struct BlockEntry {
    std::string kind;    // "process", "ip", ... from a rule's name; "domain" from the hosts file
    std::string target;  // what is blocked
    std::string until;   // the expiry as written, or "never"
    std::string how;     // "Firewall", "hosts" or "hosts + Firewall"
    bool operator==(const BlockEntry&) const = default;
};

// The expiry of the first word (cut at white space and "|") that starts with "until=";
// "never" without one.
std::string parse_until(std::string_view text);

// A value's data as text: UTF-16LE units (a last odd byte left out), unpaired surrogates
// as U+FFFD, trailing NULs removed.
std::string utf16le_text(const unsigned char* data, std::size_t bytes);
// The data of every value of the firewall's rule key as text, in the registry's order;
// none when the key cannot be opened.
std::vector<std::string> firewall_rule_texts();
// %SystemRoot%\System32\drivers\etc\hosts (C:\Windows while SystemRoot is unset).
std::filesystem::path hosts_path();

// The blocks that the rule texts and the hosts file's text hold: the firewall's in their
// order, then the hosts file's in file order. A hosts text that is not UTF-8 holds none.
std::vector<BlockEntry> blocks_from(const std::vector<std::string>& rules, std::string_view hosts);
// Reads both places now.
std::vector<BlockEntry> list_blocks();
// [{kind, target, until, how}, ...] in this key order.
base::OrderedJson blocks_json(const std::vector<BlockEntry>& blocks);

}  // namespace kelvane::netlog
