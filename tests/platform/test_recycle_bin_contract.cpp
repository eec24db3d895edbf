// The Recycle Bin on either backend: the shell's delete with undo puts files in it, its
// count and size follow, emptying it takes them; a failing delete moves nothing. (Under
// Wine the bin is the XDG trash of the prefix's own data folder, see scripts/wine-ctest.)
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.hpp"
#include "contract.hpp"
#include "platform/detail/utf.hpp"
#include "platform/shell_folders.hpp"
#include "platform/shell_items.hpp"

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr WORD kQuiet = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;

std::u16string double_zero(const std::vector<std::string>& paths) {
    std::u16string out;
    for (const auto& p : paths) {
        out += detail::utf8_to_utf16(p);
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

SHQUERYRBINFO bin() {
    SHQUERYRBINFO info;
    EXPECT_GE(SHQueryRecycleBinW(std::nullopt, info), 0);
    return info;
}

class RecycleBinContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        ASSERT_GE(SHEmptyRecycleBinW(HWND{}, std::nullopt, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND),
                  0);
        ASSERT_TRUE(contract::wait_until([] { return bin().i64NumItems == 0; }));
    }
};

TEST_F(RecycleBinContract, DeletedWithUndoFilesWaitInTheBinUntilItIsEmptied) {
    const std::string a = make("Удалённый отчёт.txt", std::string(1000, 'a'));
    const std::string b = make("second.txt", "bb");
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = double_zero({a, b});
    op.fFlags = FOF_ALLOWUNDO | kQuiet;
    ASSERT_EQ(SHFileOperationW(op), 0);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    EXPECT_FALSE(fs::exists(base::path_from_utf8(a)));
    EXPECT_FALSE(fs::exists(base::path_from_utf8(b)));
    ASSERT_TRUE(contract::wait_until([] { return bin().i64NumItems == 2; })) << bin().i64NumItems;
    EXPECT_GE(bin().i64Size, 1002);

    ASSERT_GE(SHEmptyRecycleBinW(HWND{}, std::nullopt, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND), 0);
    EXPECT_TRUE(contract::wait_until([] { return bin().i64NumItems == 0; })) << bin().i64NumItems;
    EXPECT_EQ(bin().i64Size, 0);
}

TEST_F(RecycleBinContract, WithoutUndoAFileIsGoneAndTheBinStaysEmpty) {
    const std::string a = make("навсегда.txt");
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = double_zero({a});
    op.fFlags = kQuiet;
    ASSERT_EQ(SHFileOperationW(op), 0);
    EXPECT_FALSE(fs::exists(base::path_from_utf8(a)));
    EXPECT_EQ(bin().i64NumItems, 0);
}

TEST_F(RecycleBinContract, AMissingFileFailsTheDelete) {
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = double_zero({path("нет такого.txt")});
    op.fFlags = FOF_ALLOWUNDO | kQuiet;
    EXPECT_NE(SHFileOperationW(op), 0);
    EXPECT_EQ(bin().i64NumItems, 0);
    // An empty list is no operation either.
    op.pFrom = double_zero({});
    EXPECT_NE(SHFileOperationW(op), 0);
}

}  // namespace
}  // namespace kelvane::platform
