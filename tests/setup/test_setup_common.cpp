/*
 * Checks the small helpers that the setup code reads its surroundings with: uninstall values from
 * the registry, settings files, the two settings folders and the dry-mode switch. Each expectation
 * follows a change to the fixture's registry, files or environment, and the helpers must reflect
 * that change on their next call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry.hpp"
#include "setup/setup_common.hpp"
#include "setup_fixture.hpp"

namespace kelvane::setup {
namespace {

using testing::SetupWorld;
using testing::write_text;

// Blanks go first and quotes second, once each. For "\" 0.2.0 \"" the outer characters are quotes,
// so no blank is trimmed at first, and those uncovered by removing the quotes stay.
TEST(UninstallText, TrimsBlanksThenQuotes) {
    struct Case {
        std::string stored, read;
    };
    const Case cases[] = {
        {"0.1.0", "0.1.0"},
        {"  \"0.2.0\"  ", "0.2.0"},
        {"\" 0.2.0 \"", " 0.2.0 "},             // blanks inside the quotes stay
        {"\"\"0.3\"\"", "0.3"},                 // every quote at both ends goes
        {"\t\u00a0\u3000 1.0\u2003\n", "1.0"},  // Unicode white space, not only ASCII
        {"", ""},
        {"   ", ""},
        {"a \"b\" c", "a \"b\" c"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_uninstall_text(c.stored), c.read) << "[" << c.stored << "]";
}

class SetupCommon : public SetupWorld {};

TEST_F(SetupCommon, ReadsOnlyStringValuesThatFitTheBuffer) {
    namespace pf = platform;
    ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "DisplayVersion", " \"0.1.0\" "), 0);
    ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "Count", pf::DWORD{7}), 0);
    // 1023 UTF-16 units and the NUL fill the 2048-byte buffer exactly; one more does not fit.
    ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "Fits", std::string(1023, 'x')), 0);
    ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "TooLong", std::string(1024, 'x')), 0);
    ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "Empty", ""), 0);

    // A number, an oversized string and a missing name all give nothing, while a stored empty
    // string comes back as an empty string.
    EXPECT_EQ(read_uninstall_value("DisplayVersion"), "0.1.0");
    EXPECT_EQ(read_uninstall_value("displayversion"), "0.1.0");  // names compare without case
    EXPECT_EQ(read_uninstall_value("Count"), std::nullopt);
    EXPECT_EQ(read_uninstall_value("Fits"), std::string(1023, 'x'));
    EXPECT_EQ(read_uninstall_value("TooLong"), std::nullopt);
    EXPECT_EQ(read_uninstall_value("Empty"), "");
    EXPECT_EQ(read_uninstall_value("Missing"), std::nullopt);
}

// Any valid JSON counts, not only objects. The byte 0xff never occurs in UTF-8, so that text is
// refused although its structure is sound.
TEST_F(SetupCommon, ReadSettingsGivesAnyJsonOrNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nothing: no file
        std::optional<base::Json> value;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"object", R"({"accent":"mint"})", base::Json{{"accent", "mint"}}},
        {"array", "[1,2]", base::Json::array({1, 2})},
        {"string", "\"x\"", base::Json("x")},
        {"not json", "{accent:", std::nullopt},
        {"empty", "", std::nullopt},
        {"not utf-8", "{\"accent\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        // The case name doubles as the folder name, so no case sees another's file.
        const auto folder = root() / c.name;
        if (c.text) write_text(folder / "settings.json", *c.text);
        EXPECT_EQ(read_settings(folder), c.value) << c.name;
    }
    // Joined to an empty folder, the file name would be relative and point into the working
    // folder.
    EXPECT_EQ(read_settings({}), std::nullopt);
}

// An empty APPDATA and a missing one both give an empty path.
TEST_F(SetupCommon, FoldersComeFromAppdataAndNeverFromTheWorkingFolder) {
    EXPECT_EQ(settings_dir(), appdata() / "Kelvane");
    EXPECT_EQ(old_settings_dir(), appdata() / "Corvalt");
    ::setenv("APPDATA", "", 1);
    EXPECT_TRUE(settings_dir().empty());
    ::unsetenv("APPDATA");
    EXPECT_TRUE(old_settings_dir().empty());
}

// The value is not looked at: "0" switches dry mode on as well.
TEST_F(SetupCommon, DryModeIsPresenceEvenWhenEmpty) {
    EXPECT_FALSE(dry());
    ::setenv("KELVANE_SETUP_DRY", "", 1);
    EXPECT_TRUE(dry());
    ::setenv("KELVANE_SETUP_DRY", "0", 1);
    EXPECT_TRUE(dry());
    ::unsetenv("KELVANE_SETUP_DRY");
    EXPECT_FALSE(dry());
}

}  // namespace
}  // namespace kelvane::setup
