// The stand-in's shell acts on real files, so it acts only inside its root folder: a path
// that leads out of it (directly, through "..", or through a link) is refused by every call
// that would change a file, whatever a caller hands it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/detail/utf.hpp"
#include "platform/shell_folders.hpp"
#include "platform/shell_items.hpp"
#include "platform/stand-in/control.hpp"
#include "support/text_files.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

class ShellRoot : public Sim {
protected:
    void SetUp() override {
        Sim::SetUp();
        char tmpl[] = "/tmp/kelvane-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        outside_ = tmpl;
        write_text(outside_ / "victim.txt", "keep");
        fs::create_directories(outside_ / "dir");
        write_text(outside_ / "dir" / "inner.txt", "inner");
        desk_ = fs::path(root_) / "Desk";
        fs::create_directories(desk_);
        write_text(desk_ / "mine.txt", "mine");
        fs::create_directory_symlink(outside_ / "dir", desk_ / "link-dir");
        fs::create_symlink(outside_ / "victim.txt", desk_ / "link-file");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(outside_, ec);
        Sim::TearDown();
    }
    // Paths that name files outside the root, each in its own way.
    std::vector<std::string> outside_paths() const {
        std::string up = root_;
        const fs::path down = fs::path(root_).relative_path();
        for (auto it = down.begin(); it != down.end(); ++it) up += "/..";
        return {
            (outside_ / "victim.txt").string(),
            (outside_ / "dir").string(),
            up + (outside_ / "victim.txt").string(),  // up to "/" and down again
            root_ + "/Desk/../../" + outside_.filename().string() + "/victim.txt",
            (desk_ / "link-dir" / "inner.txt").string(),  // through a link out of the root
            root_,                                        // the root itself is no entry in it
        };
    }
    void expect_outside_untouched() const {
        EXPECT_EQ(read_text(outside_ / "victim.txt"), "keep");
        EXPECT_EQ(read_text(outside_ / "dir" / "inner.txt"), "inner");
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside_ / "dir")) ++n;
        EXPECT_EQ(n, 1u) << "nothing was dropped into the folder outside";
        EXPECT_TRUE(fs::is_symlink(desk_ / "link-dir"));
        EXPECT_TRUE(fs::is_symlink(desk_ / "link-file"));
        EXPECT_TRUE(fs::is_directory(root_));
    }
    static int delete_paths(const std::vector<std::string>& paths, WORD flags) {
        SHFILEOPSTRUCTW op;
        op.wFunc = FO_DELETE;
        for (const auto& p : paths) {
            op.pFrom += detail::utf8_to_utf16(p);
            op.pFrom.push_back(0);
        }
        op.pFrom.push_back(0);
        op.fFlags = flags;
        return SHFileOperationW(op);
    }
    static bool drop(const std::string& target, const std::vector<std::string>& paths, DWORD keys) {
        auto parent = SHBindToParent(*SHParseDisplayName(target));
        if (!parent) return false;
        auto t = parent->folder.GetUIObjectOf_IDropTarget(HWND{}, parent->child);
        if (!t) return false;
        std::vector<ItemIdList> lists;
        for (const auto& p : paths) lists.push_back(*SHParseDisplayName(p));
        auto data = data_object_of(lists);
        if (!data) return false;
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        if (t->DragEnter(*data, keys, POINT{0, 0}, effect) < 0 || effect == DROPEFFECT_NONE) return false;
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        return t->Drop(*data, keys, POINT{0, 0}, effect) >= 0 && effect != DROPEFFECT_NONE;
    }

    fs::path outside_, desk_;
};

TEST_F(ShellRoot, NothingOutsideTheRootIsBoundDeletedOrTrashed) {
    for (const auto& p : outside_paths()) {
        SCOPED_TRACE(p);
        auto list = SHParseDisplayName(p);
        ASSERT_TRUE(list) << "a path outside still parses: it may be dropped from elsewhere";
        EXPECT_FALSE(SHBindToParent(*list));
        EXPECT_NE(delete_paths({p}, FOF_NOCONFIRMATION), 0);
        EXPECT_NE(delete_paths({p}, FOF_NOCONFIRMATION | FOF_ALLOWUNDO), 0);
        // One such path among the list: the file inside stays too.
        EXPECT_NE(delete_paths({(desk_ / "mine.txt").string(), p}, FOF_NOCONFIRMATION), 0);
        EXPECT_FALSE(standin::move_to_trash(p));
    }
    EXPECT_EQ(read_text(desk_ / "mine.txt"), "mine");
    expect_outside_untouched();

    // A link inside the root is an entry there: it goes, what it leads to stays.
    EXPECT_TRUE(SHBindToParent(*SHParseDisplayName((desk_ / "link-file").string())));
    EXPECT_EQ(delete_paths({(desk_ / "link-file").string(), (desk_ / "link-dir").string()}, FOF_NOCONFIRMATION), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(desk_ / "link-file")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(desk_ / "link-dir")));
    EXPECT_EQ(read_text(outside_ / "victim.txt"), "keep");
    EXPECT_EQ(read_text(outside_ / "dir" / "inner.txt"), "inner");
}

TEST_F(ShellRoot, TheMachinesOwnFilesAreRefused) {
    struct stat before_passwd {
    }, before_null{};
    ASSERT_EQ(::lstat("/etc/passwd", &before_passwd), 0);
    ASSERT_EQ(::lstat("/dev/null", &before_null), 0);
    for (const std::string p : {"/etc/passwd", "/dev/null", "/etc", "/"}) {
        SCOPED_TRACE(p);
        if (auto list = SHParseDisplayName(p)) {
            EXPECT_FALSE(SHBindToParent(*list));
        }
        EXPECT_NE(delete_paths({p}, FOF_NOCONFIRMATION), 0);
        EXPECT_NE(delete_paths({p}, FOF_NOCONFIRMATION | FOF_ALLOWUNDO), 0);
        EXPECT_FALSE(standin::move_to_trash(p));
    }
    struct stat after_passwd {
    }, after_null{};
    ASSERT_EQ(::lstat("/etc/passwd", &after_passwd), 0);
    ASSERT_EQ(::lstat("/dev/null", &after_null), 0);
    EXPECT_EQ(after_passwd.st_ino, before_passwd.st_ino);
    EXPECT_TRUE(S_ISCHR(after_null.st_mode));
    EXPECT_EQ(after_null.st_ino, before_null.st_ino);
}

TEST_F(ShellRoot, DropsFromOutsideAreCopiedInButNeverMovedAndNeverLeaveTheRoot) {
    const std::string victim = (outside_ / "victim.txt").string();
    fs::create_directories(desk_ / "box");
    EXPECT_FALSE(drop((desk_ / "box").string(), {victim}, MK_LBUTTON | MK_SHIFT)) << "a move would take it away";
    EXPECT_FALSE(drop(std::string(kRecycleBinParsingName), {victim}, MK_LBUTTON));
    EXPECT_TRUE(drop((desk_ / "box").string(), {victim}, MK_LBUTTON)) << "a copy only reads it";
    EXPECT_EQ(read_text(desk_ / "box" / "victim.txt"), "keep");
    // A folder on the Desktop that is a link out of the root takes nothing.
    EXPECT_FALSE(drop((desk_ / "link-dir").string(), {(desk_ / "mine.txt").string()}, MK_LBUTTON));
    EXPECT_FALSE(drop((desk_ / "link-dir").string(), {(desk_ / "mine.txt").string()}, MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(read_text(desk_ / "mine.txt"), "mine");
    expect_outside_untouched();
}

TEST_F(ShellRoot, NewNamesAreCheckedAsWindowsChecksThem) {
    auto parent = SHBindToParent(*SHParseDisplayName((desk_ / "mine.txt").string()));
    ASSERT_TRUE(parent);
    for (const std::u16string name : {u"CON", u"nul", u"COM1", u"LPT1.txt", u"a\u0001b", u"a.", u"a ", u"x/y", u"..",
                                      u"a<b", u"", u"../../escape"}) {
        SCOPED_TRACE(detail::utf16_to_utf8(name));
        EXPECT_LT(parent->folder.SetNameOf(HWND{}, parent->child, name, SHGDN_INFOLDER | SHGDN_FOREDITING, nullptr), 0);
        EXPECT_EQ(read_text(desk_ / "mine.txt"), "mine");
    }
    EXPECT_GE(
        parent->folder.SetNameOf(HWND{}, parent->child, u"Мой файл.txt", SHGDN_INFOLDER | SHGDN_FOREDITING, nullptr),
        0);
    EXPECT_EQ(read_text(desk_ / "Мой файл.txt"), "mine");
}

}  // namespace
}  // namespace kelvane::platform::testing
