// The registry on either backend, as the settings, autostart and setup code use it:
// values by key path, their types and sizes, the rules of case, enumeration, the errors,
// whole trees; and the updater key a machine may carry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "contract.hpp"
#include "platform/detail/utf.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/updater_key.hpp"

namespace kelvane::platform {
namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        key_ = "Software\\KelvaneContract\\" + std::to_string(GetCurrentProcessId());
    }
    void TearDown() override {
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, key_);
        (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, "KelvaneContract");
        Contract::TearDown();
    }
    std::string key_;
};

TEST_F(RegistryContract, TextsAndNumbersKeepTheirTypesAndSizes) {
    const std::string path = "\"C:\\Users\\Пётр\\AppData\\Local\\Kelvane\\Kelvane.exe\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Path", path), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Empty", ""), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Count", DWORD{0xFFFFFFFF}), ERROR_SUCCESS);
    auto text = RegGetValueW(HKEY_CURRENT_USER, key_, "Path", RRF_RT_REG_SZ);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, REG_SZ);
    EXPECT_EQ(text->text, path);
    EXPECT_EQ(text->byte_count, 2 * (49 + 1)) << "49 UTF-16 units and the terminating NUL";
    auto empty = RegGetValueW(HKEY_CURRENT_USER, key_, "Empty", RRF_RT_ANY);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(empty->byte_count, 2u);
    auto number = RegGetValueW(HKEY_CURRENT_USER, key_, "Count", RRF_RT_REG_DWORD);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, REG_DWORD);
    EXPECT_EQ(number->dword, 0xFFFFFFFFu);
    EXPECT_EQ(number->byte_count, 4u);
    // Asked for another type: refused, not converted.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "Count", RRF_RT_REG_SZ).error(), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "Path", RRF_RT_REG_DWORD).error(), ERROR_UNSUPPORTED_TYPE);
    // A value set again is replaced, in its new type.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Count", "seven"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "Count", RRF_RT_ANY)->type, REG_SZ);
}

TEST_F(RegistryContract, KeyPathsAndValueNamesIgnoreCase) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Theme", "dark"), ERROR_SUCCESS);
    std::string upper = key_;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, upper, "THEME", RRF_RT_REG_SZ)->text, "dark");
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, upper, "theme", "light"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "Theme", RRF_RT_REG_SZ)->text, "light");
    // Another hive is another store.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key_, "Theme", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, MissingKeysAndValuesAreFileNotFound) {
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "Nothing", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, "Nothing"), ERROR_FILE_NOT_FOUND);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_ + "\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "One", "1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, "One"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "One", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, AnOpenKeyListsItsValuesAndSaysWhenABufferIsShort) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Бета", "второй"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "Alpha", DWORD{1}), ERROR_SUCCESS);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_, 0, KEY_READ, &key), ERROR_SUCCESS);
    // The order of the values is the system's (Wine keeps them sorted by name, Windows as
    // written), so only the set counts.
    std::set<std::string> names;
    DWORD index = 0;
    for (;; ++index) {
        char16_t name[64];
        DWORD units = 64, type = 0, bytes = 64;
        BYTE data[64];
        const LSTATUS rc = RegEnumValueW(key, index, name, &units, &type, data, &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS) << index;
        const std::string n = detail::utf16_to_utf8(std::u16string(name, units));
        names.insert(n);
        if (n == "Alpha") {
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(bytes, 4u);
        } else {
            EXPECT_EQ(type, REG_SZ);
            EXPECT_EQ(bytes, 2u * (6 + 1));
        }
    }
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(names, (std::set<std::string>{"Alpha", "Бета"}));
    // Data that does not fit: ERROR_MORE_DATA and the size it needs.
    for (DWORD i = 0; i < 2; ++i) {
        char16_t name[64];
        DWORD units = 64, type = 0, bytes = 1;
        BYTE data[1];
        EXPECT_EQ(RegEnumValueW(key, i, name, &units, &type, data, &bytes), ERROR_MORE_DATA);
        EXPECT_GE(bytes, 4u);
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryContract, ATreeGoesWithItsSubkeys) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_ + "\\Sub\\Deeper", "v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_, "top", DWORD{2}), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_ + "\\Sub\\Deeper", "v", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key_, "top", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// The autostart entry: the program's path in double quotes under the user's Run key.
TEST_F(RegistryContract, TheAutostartEntryIsTheQuotedProgramPath) {
    auto exe = own_executable_path();
    ASSERT_TRUE(exe) << exe.error();
    const std::string quoted = "\"" + *exe + "\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "KelvaneContract", quoted), ERROR_SUCCESS);
    auto v = RegGetValueW(HKEY_CURRENT_USER, kRun, "KelvaneContract", RRF_RT_REG_SZ);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, quoted);
    EXPECT_EQ(split_command_line(v->text).front(), *exe) << "it reads back as the one program";
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, "KelvaneContract"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, "KelvaneContract", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
}

// A machine without a key of its own for the updater (every Windows machine, a fresh
// stand-in) trusts the built-in one.
TEST_F(RegistryContract, NoLocalUpdaterKeyUnlessTheMachineHasOne) { EXPECT_EQ(local_updater_key(), std::nullopt); }

}  // namespace
}  // namespace kelvane::platform
