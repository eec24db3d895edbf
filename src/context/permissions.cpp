/*
 * Decides which built-in commands a page may call and which URLs the opener may open. The
 * permission table is joined at compile time from the shared default rows and the rows below, and
 * a call passes only if its origin, its command and its window label all pass. The URL check is a
 * separate function that permission_allows does not call.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <array>

#include "context/permission_rows.hpp"

namespace kelvane::context {
namespace {

// Patterns without a '*' match only the label that equals them, so "popup" does not cover
// "popup-2", while "bar-*" covers "bar-2" and also "bar-".
constexpr std::array<std::string_view, 6> kLabelPatterns{
    "bar-*", "desktop-*", "float-*", "netlog", "popup", "settings",
};

constexpr std::array<std::string_view, 4> kOpenerScope{
    "mailto:*",
    "tel:*",
    "http://*",
    "https://*",
};

// Beyond the shell's default rows: eight window operations granted on their own, and the
// URL opener.
constexpr Permission kOwnRows[] = {
    {"window", "close"},
    {"window", "hide"},
    {"window", "show"},
    {"window", "minimize"},
    {"window", "set_focus"},
    {"window", "start_dragging"},
    {"window", "start_resize_dragging"},
    {"window", "toggle_maximize"},
    // URL opener
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
};
// The 97 default rows come first and the 10 own rows after them, which gives 107.
constexpr auto kTable = with_shell_defaults(kOwnRows);

// Only `text` is lowered, so `prefix` must already be in lower case; an upper-case letter in it
// could never match.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const Permission> permission_table() { return kTable; }

std::span<const std::string_view> permitted_label_patterns() { return kLabelPatterns; }

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last '*': linear for the patterns used here.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // The '*' is tested before equality, so that a '*' in the text cannot use it up as an
        // ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last '*' take one more character and retries from there. With "*ab" on
            // "aab", 'b' fails against the second 'a', so matching resumes at index 1 and
            // succeeds.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool permission_listed(std::span<const Permission> table, std::string_view group, std::string_view command) {
    return std::any_of(table.begin(), table.end(),
                       [&](const Permission& p) { return p.group == group && p.operation == command; });
}

bool permission_allows(std::string_view label, std::string_view group, std::string_view command, bool origin_is_local) {
    if (!origin_is_local || !permission_listed(kTable, group, command)) return false;
    return std::any_of(kLabelPatterns.begin(), kLabelPatterns.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, label); });
}

bool opener_url_allowed(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(), [&](std::string_view pattern) {
        // The scheme part (before the '*') is compared without case, as URL schemes are;
        // the rest of the URL is free.
        std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        // Each scope entry must end in '*', because its last character is dropped without being
        // looked at.
        return starts_with_nocase(url, prefix);
    });
}

}  // namespace kelvane::context
