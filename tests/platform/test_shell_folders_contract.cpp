// Known folders, folder listings and change notifications on either backend, as the
// desktop's items pass uses them: it watches both Desktop folders for names, and each
// signal makes it read the folder again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/text.hpp"
#include "contract.hpp"
#include "platform/files.hpp"
#include "platform/folder_view.hpp"
#include "platform/process.hpp"
#include "platform/shell_folders.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> out;
    EXPECT_EQ(list_folder(base::path_from_utf8(folder), [&](const FolderEntry& e) { out.insert(e.name); }),
              ListResult::Listed)
        << folder;
    return out;
}

class ShellFoldersContract : public contract::Contract {};

TEST_F(ShellFoldersContract, KnownFoldersAreDistinctFoldersThatExist) {
    std::set<std::string> seen;
    for (auto id :
         {FOLDERID_Desktop, FOLDERID_PublicDesktop, FOLDERID_RoamingAppData, FOLDERID_LocalAppData, FOLDERID_Profile}) {
        const auto path = SHGetKnownFolderPath(id);
        ASSERT_TRUE(path) << static_cast<int>(id);
        EXPECT_TRUE(fs::is_directory(base::path_from_utf8(*path))) << *path;
        EXPECT_TRUE(base::path_from_utf8(*path).is_absolute()) << *path;
        EXPECT_TRUE(seen.insert(*path).second) << *path << " twice";
    }
    // The user's own folders live in the profile.
    const std::string profile = *SHGetKnownFolderPath(FOLDERID_Profile);
    for (auto id : {FOLDERID_Desktop, FOLDERID_RoamingAppData, FOLDERID_LocalAppData})
        EXPECT_TRUE(SHGetKnownFolderPath(id)->starts_with(profile)) << static_cast<int>(id);
}

TEST_F(ShellFoldersContract, ListingsGiveCyrillicAndLongNamesWhole) {
    // 120 Cyrillic letters are 240 bytes of UTF-8: within what both systems' file names hold.
    std::string cyrillic_long;
    for (int i = 0; i < 120; ++i) cyrillic_long += "ж";
    const std::string ascii_long = std::string(240, 'n') + ".txt";
    const std::vector<std::string> files = {"Отчёт за квартал.docx", cyrillic_long, ascii_long, "ёлка 🎄.png"};
    for (const auto& n : files) make(n);
    fs::create_directories(dir() / base::path_from_utf8("Папка с фото"));
    std::set<std::string> want(files.begin(), files.end());
    want.insert("Папка с фото");
    EXPECT_EQ(names_in(path("")), want);
    // Each one is a regular file the way the name came back.
    for (const auto& n : files) EXPECT_TRUE(read_regular_file(base::path_from_utf8(path(n)))) << n;
}

TEST_F(ShellFoldersContract, TheDesktopWatchSeesANewFileAndFollowsARename) {
    const auto desktop = SHGetKnownFolderPath(FOLDERID_Desktop);
    ASSERT_TRUE(desktop);
    const std::string tag = std::to_string(GetCurrentProcessId());
    const fs::path folder = base::path_from_utf8(*desktop);
    const fs::path made = folder / base::path_from_utf8("Новый документ " + tag + ".txt");
    const fs::path renamed = folder / base::path_from_utf8("Переименован " + tag + ".txt");
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } cleanup{made, renamed};

    HCHANGE watch =
        FindFirstChangeNotificationW(*desktop, false, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    ASSERT_TRUE(watch);
    const HCHANGE handles[] = {watch};
    EXPECT_EQ(WaitForMultipleObjects(handles, 0), WAIT_TIMEOUT) << "nothing changed yet";

    std::ofstream(made) << "x";
    ASSERT_EQ(WaitForMultipleObjects(handles, 20000), WAIT_OBJECT_0) << "no signal for a new file";
    EXPECT_TRUE(names_in(*desktop).contains(base::path_to_utf8(made.filename())));
    ASSERT_TRUE(FindNextChangeNotification(watch));

    // Everything of the first change has been taken; the rename signals again.
    fs::rename(made, renamed);
    ASSERT_EQ(WaitForMultipleObjects(handles, 20000), WAIT_OBJECT_0) << "no signal for a rename";
    const auto after = names_in(*desktop);
    EXPECT_TRUE(after.contains(base::path_to_utf8(renamed.filename())));
    EXPECT_FALSE(after.contains(base::path_to_utf8(made.filename())));

    // The desktop's view lists the renamed item too (Wine has no such view, see the app-bar
    // cases).
    if (!contract::under_wine()) {
        auto view = open_desktop_folder_view();
        ASSERT_TRUE(view) << view.error();
        auto items = (*view)->Items();
        ASSERT_TRUE(items) << items.error();
        const std::string parsing = base::path_to_utf8(renamed);
        EXPECT_TRUE(std::any_of(items->begin(), items->end(), [&](const auto& i) {
            return base::path_from_utf8(i.parsing_name) == base::path_from_utf8(parsing);
        })) << parsing;
    }
    EXPECT_TRUE(FindCloseChangeNotification(watch));
}

TEST_F(ShellFoldersContract, AFolderThatIsNotThereCannotBeWatchedOrListed) {
    EXPECT_FALSE(FindFirstChangeNotificationW(path("missing"), false, FILE_NOTIFY_CHANGE_FILE_NAME));
    EXPECT_EQ(WaitForMultipleObjects({}, 0), WAIT_FAILED);
    EXPECT_EQ(list_folder(base::path_from_utf8(path("missing")), [](const FolderEntry&) {}), ListResult::CannotOpen);
}

}  // namespace
}  // namespace kelvane::platform
