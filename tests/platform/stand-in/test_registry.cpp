// The stand-in registry and Explorer's folder flags: values, types, case rules, and
// persistence in files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/folder_view.hpp"
#include "platform/registry.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Registry : public Sim {};

TEST_F(Registry, TextValuesKeepTheirStoredSize) {
    const std::string data = "\"C:\\Users\\Пётр\\AppData\\Local\\Kelvane\\Kelvane.exe\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane", data), ERROR_SUCCESS);
    auto v = RegGetValueW(HKEY_CURRENT_USER, kRun, "Kelvane", RRF_RT_REG_SZ);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, REG_SZ);
    EXPECT_EQ(v->text, data);
    EXPECT_EQ(v->byte_count, 2 * (49 + 1)) << "49 UTF-16 units and the terminating NUL";

    // Replacing keeps one value.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane", "\"C:\\x.exe\""), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, "Kelvane", RRF_RT_ANY)->text, "\"C:\\x.exe\"");
}

TEST_F(Registry, KeysAndNamesIgnoreCase) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane", "a");
    EXPECT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, "SOFTWARE\\microsoft\\windows\\currentversion\\run", "KELVANE", RRF_RT_REG_SZ)
            ->text,
        "a");
    RegSetKeyValueW(HKEY_CURRENT_USER, "software\\MICROSOFT\\Windows\\CurrentVersion\\Run", "kelvane", "b");
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, "Kelvane", RRF_RT_REG_SZ)->text, "b");
    // Another hive is another store.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kRun, "Kelvane", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DeletingAndMissingValues) {
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane"), ERROR_FILE_NOT_FOUND);
    RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane", "a");
    RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Other", "b");
    EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, "Kelvane", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, "Other", RRF_RT_ANY)->text, "b");
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, "Software\\Nowhere", "Other", RRF_RT_ANY).error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NumbersAndTypeChecks) {
    RegSetKeyValueW(HKEY_CURRENT_USER, "Software\\Kelvane", "Count", DWORD{42});
    auto v = RegGetValueW(HKEY_CURRENT_USER, "Software\\Kelvane", "Count", RRF_RT_REG_DWORD);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, REG_DWORD);
    EXPECT_EQ(v->dword, 42u);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, "Software\\Kelvane", "Count", RRF_RT_REG_SZ).error(),
              ERROR_UNSUPPORTED_TYPE);
}

TEST_F(Registry, DeleteTreeTakesSubkeys) {
    RegSetKeyValueW(HKEY_CURRENT_USER, "Software\\Kelvane", "a", "1");
    RegSetKeyValueW(HKEY_CURRENT_USER, "Software\\Kelvane\\Sub", "b", "2");
    RegSetKeyValueW(HKEY_CURRENT_USER, "Software\\KelvaneOther", "c", "3");
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, "software\\kelvane"), ERROR_SUCCESS);
    EXPECT_FALSE(RegGetValueW(HKEY_CURRENT_USER, "Software\\Kelvane\\Sub", "b", RRF_RT_ANY));
    EXPECT_TRUE(RegGetValueW(HKEY_CURRENT_USER, "Software\\KelvaneOther", "c", RRF_RT_ANY));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, "Software\\Kelvane"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ADamagedStoreIsSetAsideNotOverwritten) {
    std::ofstream(root_ + "/registry.json") << "{ not json";
    EXPECT_FALSE(RegGetValueW(HKEY_CURRENT_USER, kRun, "Kelvane", RRF_RT_ANY));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/registry.json.bad"));
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRun, "Kelvane", "a"), ERROR_SUCCESS);
}

class FolderView : public Sim {};

TEST_F(FolderView, IconFlagPersistsAndOtherFlagsStay) {
    auto view = open_desktop_folder_view();
    ASSERT_TRUE(view) << view.error();
    const DWORD before = *(*view)->GetCurrentFolderFlags();
    EXPECT_FALSE(before & FWF_NOICONS);
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, FWF_NOICONS));
    EXPECT_EQ(*(*view)->GetCurrentFolderFlags(), before | FWF_NOICONS);

    // The next process finds the icons hidden.
    standin::reset(false);
    auto again = open_desktop_folder_view();
    ASSERT_TRUE(again);
    EXPECT_TRUE(*(*again)->GetCurrentFolderFlags() & FWF_NOICONS);
    ASSERT_TRUE((*again)->SetCurrentFolderFlags(FWF_NOICONS, 0));
    EXPECT_EQ(*(*again)->GetCurrentFolderFlags(), before);
}

TEST_F(FolderView, AViewDiesWithItsExplorer) {
    auto view = open_desktop_folder_view();
    ASSERT_TRUE(view);
    (*view)->SetCurrentFolderFlags(FWF_NOICONS, FWF_NOICONS);
    standin::restart_explorer();
    EXPECT_FALSE((*view)->GetCurrentFolderFlags());
    EXPECT_FALSE((*view)->SetCurrentFolderFlags(FWF_NOICONS, 0));
    auto fresh = open_desktop_folder_view();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(*(*fresh)->GetCurrentFolderFlags() & FWF_NOICONS) << "Explorer keeps the flag";
    standin::stop_explorer();
    EXPECT_FALSE(open_desktop_folder_view());
}

}  // namespace
}  // namespace kelvane::platform::testing
