// Shell operations on files with Cyrillic names, on either backend, as the desktop's
// items use them: rename in place (SetNameOf), copy and move by a drop onto a folder, the
// verbs of a file's context menu, and the shell's image (thumbnail or icon) of a file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "contract.hpp"
#include "platform/detail/utf.hpp"
#include "platform/shell_folders.hpp"
#include "platform/shell_item_image.hpp"
#include "platform/shell_items.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

// A 2x2 BMP: a picture every system's shell reads.
std::string tiny_bmp() {
    std::string b = {'B', 'M'};
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
    };
    u32(14 + 40 + 16);
    u32(0);
    u32(14 + 40);
    u32(40);
    u32(2);
    u32(2);
    u16(1);
    u16(32);
    u32(0);
    u32(16);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int i = 0; i < 4; ++i) u32(0xFF2080E0u);
    return b;
}

class ShellOpsContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        fs::create_directories(dir() / base::path_from_utf8("Папка"));
    }
    // Drops the item onto the folder with these keys; the effect the folder answered.
    DWORD drop(const std::string& item, const std::string& folder, DWORD keys) {
        auto list = SHParseDisplayName(item);
        EXPECT_TRUE(list) << item;
        if (!list) return DROPEFFECT_NONE;
        std::vector<ItemIdList> lists;
        lists.push_back(std::move(*list));
        auto data = data_object_of(lists);
        if (!data) {
            data_error_ = data.error();
            return DROPEFFECT_NONE;
        }
        auto parent = SHBindToParent(*SHParseDisplayName(folder));
        EXPECT_TRUE(parent);
        if (!data || !parent) return DROPEFFECT_NONE;
        auto target = parent->folder.GetUIObjectOf_IDropTarget(HWND{}, parent->child);
        EXPECT_TRUE(target) << std::hex << (target ? 0 : target.error());
        if (!target) return DROPEFFECT_NONE;
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        if (target->DragEnter(*data, MK_LBUTTON | keys, POINT{0, 0}, effect) < 0) return DROPEFFECT_NONE;
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        if (target->Drop(*data, MK_LBUTTON | keys, POINT{0, 0}, effect) < 0) return DROPEFFECT_NONE;
        return effect;
    }
    HRESULT data_error_ = 0;
};

TEST_F(ShellOpsContract, ARenameInPlaceTakesACyrillicNameAndRefusesATakenOne) {
    make("Черновик.txt", "keep");
    make("Занято.txt");
    auto parent = SHBindToParent(*SHParseDisplayName(path("Черновик.txt")));
    ASSERT_TRUE(parent);
    ChildIdList fresh;
    ASSERT_GE(parent->folder.SetNameOf(HWND{}, parent->child, u"Итоговый отчёт.txt", SHGDN_INFOLDER | SHGDN_FOREDITING,
                                       &fresh),
              0);
    ASSERT_TRUE(fresh);
    auto name = parent->folder.GetDisplayNameOf(fresh, SHGDN_INFOLDER | SHGDN_FORPARSING);
    ASSERT_TRUE(name);
    EXPECT_EQ(detail::utf16_to_utf8(*name), "Итоговый отчёт.txt");
    EXPECT_TRUE(fs::exists(base::path_from_utf8(path("Итоговый отчёт.txt"))));
    EXPECT_FALSE(fs::exists(base::path_from_utf8(path("Черновик.txt"))));
    // A name that is taken: refused, both files stay.
    auto again = SHBindToParent(*SHParseDisplayName(path("Итоговый отчёт.txt")));
    ASSERT_TRUE(again);
    EXPECT_LT(again->folder.SetNameOf(HWND{}, again->child, u"Занято.txt", SHGDN_INFOLDER | SHGDN_FOREDITING, nullptr),
              0);
    EXPECT_TRUE(fs::exists(base::path_from_utf8(path("Итоговый отчёт.txt"))));
    EXPECT_EQ(std::ifstream(base::path_from_utf8(path("Занято.txt"))).get(), 'x');
}

TEST_F(ShellOpsContract, ADropCopiesAndADropWithShiftMoves) {
    const std::string copied = make("Копия.txt", "c");
    const std::string moved = make("Перенос.txt", "m");
    const DWORD copy = drop(copied, path("Папка"), 0);
    if (data_error_ && contract::under_wine())
        GTEST_SKIP() << "Wine: a shell item array gives no data object (0x" << std::hex << data_error_ << ")";
    ASSERT_EQ(data_error_, 0) << std::hex << data_error_;
    EXPECT_NE(copy, DROPEFFECT_NONE);
    EXPECT_TRUE(contract::wait_until([&] { return fs::exists(base::path_from_utf8(path("Папка/Копия.txt"))); }));
    EXPECT_TRUE(fs::exists(base::path_from_utf8(copied))) << "a copy leaves the original";
    EXPECT_NE(drop(moved, path("Папка"), MK_SHIFT), DROPEFFECT_NONE);
    EXPECT_TRUE(contract::wait_until([&] { return fs::exists(base::path_from_utf8(path("Папка/Перенос.txt"))); }));
    EXPECT_TRUE(contract::wait_until([&] { return !fs::exists(base::path_from_utf8(moved)); }))
        << "a move takes the original";
}

TEST_F(ShellOpsContract, TheMenuOfACyrillicNamedFileOffersItsVerbs) {
    make("Меню файла.txt");
    auto parent = SHBindToParent(*SHParseDisplayName(path("Меню файла.txt")));
    ASSERT_TRUE(parent);
    auto menu = parent->folder.GetUIObjectOf_IContextMenu(HWND{}, parent->child);
    ASSERT_TRUE(menu) << std::hex << menu.error();
    const HMENU popup = CreatePopupMenu();
    ASSERT_TRUE(popup);
    const HRESULT n = menu->QueryContextMenu(popup, 0, 1, 0x7FFF, CMF_CANRENAME);
    ASSERT_GE(n, 0) << std::hex << n;
    std::vector<std::string> verbs;
    for (UINT_PTR offset = 0; offset < static_cast<UINT_PTR>(n & 0xFFFF); ++offset) {
        std::array<char16_t, 128> buffer{};
        if (menu->GetCommandString(offset, GCS_VERBW, buffer) >= 0)
            verbs.push_back(detail::utf16_to_utf8(std::u16string(buffer.data())));
    }
    EXPECT_TRUE(DestroyMenu(popup));
    for (const char* verb : {"open", "rename", "delete", "properties"})
        EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
}

TEST_F(ShellOpsContract, FilesWithCyrillicNamesHaveImages) {
    for (const std::string name : {"Фото с дачи.bmp", "Заметки.txt"}) {
        make(name, tiny_bmp());
        auto image = shell_item_image(path(name), 48, SIIGBF_BIGGERSIZEOK);
        ASSERT_TRUE(image) << name << ": " << image.error();
        EXPECT_GT(image->width, 0);
        EXPECT_EQ(image->bgra.size(), static_cast<std::size_t>(image->width) * image->height * 4) << name;
        auto icon = shell_item_image(path(name), 32, SIIGBF_ICONONLY);
        ASSERT_TRUE(icon) << name << ": " << icon.error();
        EXPECT_GT(icon->width, 0);
    }
    EXPECT_FALSE(shell_item_image(path("Нет такого.bmp"), 48, SIIGBF_BIGGERSIZEOK)) << "a missing file has none";
}

TEST_F(ShellOpsContract, AThumbnailIsAsLargeAsAsked) {
    KELVANE_SKIP_UNDER_WINE("IShellItemImageFactory::GetImage gives a 1x1 bitmap");
    make("Фото с дачи.bmp", tiny_bmp());
    auto image = shell_item_image(path("Фото с дачи.bmp"), 48, SIIGBF_BIGGERSIZEOK);
    ASSERT_TRUE(image) << image.error();
    EXPECT_GE(std::max(image->width, image->height), 48);
}

}  // namespace
}  // namespace kelvane::platform
