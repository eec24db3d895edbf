#pragma once
// Which of the shell's built-in commands a page may call. One grant covers every window
// of the program: a label matching one of the window patterns, on a page of the app's
// own (local) origin, may call each listed (group, operation); nothing else is allowed.
// The program's own commands are never checked here.
#include <functional>
#include <span>
#include <string_view>

namespace kelvane::context {

// One allowed built-in command. Names are lower snake_case, e.g. {"window", "show"}.
struct Permission {
    std::string_view group;
    std::string_view operation;
};

// The whole table, grouped, in no particular order (107 entries).
std::span<const Permission> permission_table();

// Window label patterns of the grant; '*' stands for any run of characters, also none.
std::span<const std::string_view> permitted_label_patterns();

// Whether (group, command) is one of the table's rows (names compared exactly).
bool permission_listed(std::span<const Permission> table, std::string_view group, std::string_view command);

// Whole-text match of a pattern where '*' matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// The check the request bridge makes before it runs a built-in command:
// true when (group, command) is in the table, `label` matches one of the window patterns
// and the calling page is from the app's own origin. Pure and thread-safe.
bool permission_allows(std::string_view label, std::string_view group, std::string_view command, bool origin_is_local);

// The form in which the shell takes the check.
using PermissionCheck =
    std::function<bool(std::string_view label, std::string_view group, std::string_view command, bool origin_is_local)>;

// The opener's open-URL command ({"opener", "open_url"}) also needs its URL inside the
// scope "mailto:*", "tel:*", "http://*", "https://*" (the scheme compared without case).
bool opener_url_allowed(std::string_view url);

using UrlScopeCheck = std::function<bool(std::string_view url)>;

inline constexpr std::string_view kOpenerGroup = "opener";
inline constexpr std::string_view kOpenUrl = "open_url";

}  // namespace kelvane::context
