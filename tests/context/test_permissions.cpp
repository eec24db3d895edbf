/*
 * Exercises the rules that decide which window may run which command. permission_allows needs
 * three things at once: a local origin, a listed group and operation, and a label matching one of
 * the patterns. The tests vary one of these while the others stay valid, so a failure points at
 * the rule that broke. The table, the pattern list, the glob matcher and the URL scope for opening
 * links are then checked directly.
 */
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "context/permissions.hpp"

namespace kelvane::context {
namespace {

// Once the command is listed, the label alone decides, whichever the operation.
TEST(ContextPermissions, MatchesTheWholeLabelAgainstThePatterns) {
    // `allowed` holds for each of the commands tried below, since patterns are not tied to
    // particular commands.
    struct Case {
        const char* label;
        bool allowed;
    };
    const Case cases[] = {
        {"settings", true},
        {"netlog", true},
        {"popup", true},
        {"bar-0", true},
        {"bar-17", true},
        {"desktop-2", true},
        {"float-0", true},
        // '*' may stand for nothing, and for any characters at all
        {"bar-", true},
        {"desktop-x-y", true},
        {"float-*", true},
        // a label that only begins with a fixed name and goes on is no match
        {"settings2", false},
        {"settings-1", false},
        {"netlog-0", false},
        {"netlog1", false},
        {"popup ", false},
        {"xsettings", false},
        {"bar", false},
        {"bar0", false},
        {"Bar-0", false},
        {"SETTINGS", false},
        {"main", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // All six are listed in the table, so a refusal here can only come from the label.
        for (auto [group, op] : {std::pair{"window", "show"},
                                 {"window", "close"},
                                 {"window", "minimize"},
                                 {"window", "start_dragging"},
                                 {"event", "listen"},
                                 {"app", "version"}}) {
            EXPECT_EQ(permission_allows(c.label, group, op, true), c.allowed) << c.label << " " << group << "." << op;
        }
    }
}

// Goes through the real table, so a newly added grant is covered without touching this test. The
// local call comes first to show that the origin alone turns the answer from yes to no.
TEST(ContextPermissions, RemoteOriginGetsNothing) {
    for (const Permission& p : permission_table()) {
        EXPECT_TRUE(permission_allows("popup", p.group, p.operation, true)) << p.group << "." << p.operation;
        EXPECT_FALSE(permission_allows("popup", p.group, p.operation, false)) << p.group << "." << p.operation;
        EXPECT_FALSE(permission_allows("settings", p.group, p.operation, false));
    }
}

TEST(ContextPermissions, UnlistedCommandsAreRefusedEverywhere) {
    // Besides real commands that are not granted, the last rows try near misses: an empty group or
    // operation, other letter case, and the two names swapped. Group and operation must both match
    // exactly.
    const std::pair<const char*, const char*> refused[] = {
        {"updater", "check"},
        {"updater", "download"},
        {"updater", "install"},
        {"updater", "download_and_install"},
        {"opener", "open_path"},
        {"window", "create"},
        {"webview", "create_webview"},
        {"webview", "create_webview_window"},
        {"window", "set_size"},
        {"window", "set_position"},
        {"window", "set_decorations"},
        {"window", "set_always_on_top"},
        {"window", "set_cursor_icon"},
        {"window", "set_effects"},
        {"window", "maximize"},
        {"window", ""},
        {"", "show"},
        {"Window", "show"},
        {"window", "Show"},
        {"show", "window"},
    };
    for (auto [group, op] : refused) {
        // One label for each of the six patterns, all of them permitted, so that the refusal must
        // come from the command.
        for (const char* label : {"settings", "netlog", "popup", "bar-0", "desktop-0", "float-0"}) {
            EXPECT_FALSE(permission_allows(label, group, op, true)) << label << " " << group << "." << op;
        }
    }
}

TEST(ContextPermissions, TableHoldsEachGroupsGrantsOnce) {
    // `seen` holds distinct pairs while `per_group` counts rows, so a duplicate shows up three
    // ways: as a failed insertion, in its group's count, and as a total of pairs that no longer
    // fits.
    std::set<std::pair<std::string, std::string>> seen;
    std::map<std::string, int> per_group;
    for (const Permission& p : permission_table()) {
        EXPECT_TRUE(seen.emplace(std::string(p.group), std::string(p.operation)).second)
            << "twice: " << p.group << "." << p.operation;
        ++per_group[std::string(p.group)];
    }
    EXPECT_EQ(seen.size(), 107u);
    // The counts add up to the 107 above. Comparing whole maps also rejects a group that is not
    // named here; adding or removing a grant means changing both numbers.
    const std::map<std::string, int> expected{
        {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 9},
        {"resources", 1}, {"tray", 16}, {"webview", 4}, {"window", 36}, {"opener", 2},
    };
    EXPECT_EQ(per_group, expected);
    // What the web UI itself calls.
    for (const char* op :
         {"show", "set_focus", "minimize", "close", "toggle_maximize", "start_dragging", "internal_toggle_maximize"}) {
        EXPECT_TRUE(seen.contains({"window", op})) << op;
    }
    EXPECT_TRUE(seen.contains({"event", "listen"}));
    EXPECT_TRUE(seen.contains({"event", "unlisten"}));
    EXPECT_TRUE(seen.contains({"app", "version"}));
    EXPECT_TRUE(seen.contains({std::string(kOpenerGroup), std::string(kOpenUrl)}));
}

TEST(ContextPermissions, LabelPatternsInTheirOrder) {
    // Calls the function twice for one range, which works only if both calls refer to the same
    // stored list.
    std::vector<std::string> patterns(permitted_label_patterns().begin(), permitted_label_patterns().end());
    EXPECT_EQ(patterns, (std::vector<std::string>{"bar-*", "desktop-*", "float-*", "netlog", "popup", "settings"}));
}

TEST(ContextPermissions, GlobMatch) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // In "a*b*c" against "abcbc", taking the nearest b and then the nearest c would leave "bc"
    // over. The matcher must let the second '*' grow to "cb" to reach the end. "acb" fails because
    // no c follows its b, and an empty pattern matches only empty text.
    const Case cases[] = {
        {"a*", "a", true},       {"a*", "abc", true},  {"a*", "ba", false},      {"*", "", true},
        {"*a", "bba", true},     {"*a", "ab", false},  {"a*b*c", "aXbYc", true}, {"a*b*c", "abcbc", true},
        {"a*b*c", "acb", false}, {"abc", "abc", true}, {"abc", "abcd", false},   {"", "", true},
        {"", "a", false},        {"**", "x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

TEST(ContextPermissions, OpenerUrlScope) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // mailto and tel need just their colon, while http and https need the full "://":
    // "http:example.com" and "https:/example.com" are refused. The scheme must stand at the very
    // start, so a leading blank is not trimmed but refused.
    const Case cases[] = {
        {"mailto:someone@example.com", true},
        {"tel:+70000000000", true},
        {"http://example.com/", true},
        {"https://example.com/path?q=1", true},
        {"HTTPS://EXAMPLE.COM/", true},  // schemes have no case
        {"file:///C:/Windows/System32/cmd.exe", false},
        {"file://server/share", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"ms-settings:display", false},
        {"http:example.com", false},
        {"https:/example.com", false},
        {" https://example.com/", false},
        {"xhttps://example.com/", false},
        {"C:\\Windows\\notepad.exe", false},
        {"mailto", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace kelvane::context
