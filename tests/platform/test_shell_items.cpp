// Shell items on real files, the same on both backends (Windows under Wine): names and
// SetNameOf, the menu's verbs, the file operation and a drop onto a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/detail/utf.hpp"
#include "platform/shell_items.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

#ifndef _WIN32
#include <stdlib.h>

#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

class ShellItems : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("kelvane-items-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "d");
#ifndef _WIN32
        // The files are inside the root: the stand-in touches nothing outside it.
        ::setenv("KELVANE_SIM_ROOT", dir_.c_str(), 1);
        standin::reset(true);
#endif
        (void)CoInitializeEx(COINIT_APARTMENTTHREADED);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string make(const std::string& name, const std::string& text = "x") const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return base::path_to_utf8(dir_ / name);
    }
    std::string path(const std::string& name) const { return base::path_to_utf8(dir_ / name); }
    fs::path dir_;
};

TEST_F(ShellItems, NamesComeFromTheParentFolderAndSetNameOfRenamesOnDisk) {
    const std::string a = make("a.txt", "keep");
    auto abs = SHParseDisplayName(a);
    ASSERT_TRUE(abs) << std::hex << abs.error();
    auto parent = SHBindToParent(*abs);
    ASSERT_TRUE(parent) << std::hex << parent.error();
    auto parsing = parent->folder.GetDisplayNameOf(parent->child, SHGDN_INFOLDER | SHGDN_FORPARSING);
    ASSERT_TRUE(parsing);
    EXPECT_EQ(detail::utf16_to_utf8(*parsing), "a.txt");

    ChildIdList fresh;
    const HRESULT hr =
        parent->folder.SetNameOf(HWND{}, parent->child, u"b.txt", SHGDN_INFOLDER | SHGDN_FOREDITING, &fresh);
    ASSERT_GE(hr, 0) << std::hex << hr;
    ASSERT_TRUE(fresh);
    auto renamed = parent->folder.GetDisplayNameOf(fresh, SHGDN_INFOLDER | SHGDN_FORPARSING);
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(fs::exists(dir_ / detail::utf16_to_utf8(*renamed))) << detail::utf16_to_utf8(*renamed);
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));

    // A name with a path separator would leave the folder: refused, the file stays.
    auto again = SHBindToParent(*SHParseDisplayName(path(detail::utf16_to_utf8(*renamed))));
    ASSERT_TRUE(again);
    EXPECT_LT(again->folder.SetNameOf(HWND{}, again->child, u"..\\out.txt", SHGDN_INFOLDER | SHGDN_FOREDITING, nullptr),
              0);
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "out.txt"));
}

TEST_F(ShellItems, TheFileOperationDeletesEveryPathOfItsList) {
    const std::string a = make("del a.txt"), b = make("del b.txt");
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    for (const auto& p : {a, b}) {
        op.pFrom += detail::utf8_to_utf16(p);
        op.pFrom.push_back(0);
    }
    op.pFrom.push_back(0);
    // No prompt: nobody is there to answer one.
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    EXPECT_EQ(SHFileOperationW(op), 0);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    EXPECT_FALSE(fs::exists(dir_ / "del a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "del b.txt"));
}

TEST_F(ShellItems, AFileDroppedOntoAFolderIsCopiedIn) {
    const std::string a = make("drop.txt", "dropped");
    auto list = SHParseDisplayName(a);
    ASSERT_TRUE(list);
    std::vector<ItemIdList> lists;
    lists.push_back(std::move(*list));
    auto data = data_object_of(lists);
    if (!data) GTEST_SKIP() << "no data object of shell items here: " << std::hex << data.error();
    auto parent = SHBindToParent(*SHParseDisplayName(path("d")));
    ASSERT_TRUE(parent);
    auto target = parent->folder.GetUIObjectOf_IDropTarget(HWND{}, parent->child);
    if (!target) GTEST_SKIP() << "no folder drop target here: " << std::hex << target.error();
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_GE(target->DragEnter(*data, MK_LBUTTON, POINT{0, 0}, effect), 0);
    ASSERT_NE(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_GE(target->Drop(*data, MK_LBUTTON, POINT{0, 0}, effect), 0);
    EXPECT_NE(effect, DROPEFFECT_NONE);
    EXPECT_TRUE(fs::exists(dir_ / "d" / "drop.txt"));
}

TEST_F(ShellItems, NoKeyIsHeldDown) {
    for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) EXPECT_GE(GetKeyState(vk), 0) << vk;
}

}  // namespace
}  // namespace kelvane::platform
