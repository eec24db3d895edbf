// The parts of a Windows path, one table for the file name, the stem and the extension.
#include <gtest/gtest.h>

#include "base/windows_path.hpp"

namespace kelvane::base {
namespace {

struct PathCase {
    const char* path;
    const char* file_name;
    const char* stem;
    const char* extension;
};

TEST(WindowsPath, FileNameStemAndExtension) {
    const PathCase cases[] = {
        {"C:\\Program Files\\Code\\Code.exe", "Code.exe", "Code", "exe"},
        {"C:\\WINDOWS\\NOTEPAD.EXE", "NOTEPAD.EXE", "NOTEPAD", "EXE"},
        {"C:\\Tools\\archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
        {"C:/mixed\\sep/tool.exe", "tool.exe", "tool", "exe"},
        {"/usr/bin/sleep", "sleep", "sleep", ""},
        {"Kelvane.exe", "Kelvane.exe", "Kelvane", "exe"},
        // A dot in a folder name belongs to no file name.
        {"C:\\K.exe\\Kelvane", "Kelvane", "Kelvane", ""},
        // A name whose only dot comes first has no extension.
        {"C:\\Tools\\.hidden", ".hidden", ".hidden", ""},
        {"C:\\Tools\\trailing.", "trailing.", "trailing", ""},
        {"C:\\Tools\\noext", "noext", "noext", ""},
        {"C:\\Tools\\..", "..", "..", ""},
        {"..", "..", "..", ""},
        {".", ".", ".", ""},
        // A trailing separator or a drive alone names no file.
        {"C:\\Tools\\", "", "", ""},
        {"C:\\", "", "", ""},
        {"C:", "", "", ""},
        // A drive-relative path: the file name starts after the drive.
        {"C:notes.txt", "notes.txt", "notes", "txt"},
        {"\\\\server\\share\\x.dll", "x.dll", "x", "dll"},
        {"C:\\K\\Kelvane.exe,0", "Kelvane.exe,0", "Kelvane", "exe,0"},
        {"C:\\Пользователь\\Файл.ТХТ", "Файл.ТХТ", "Файл", "ТХТ"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    }
}

TEST(WindowsPath, ExtensionComparedWithoutAsciiCase) {
    const std::pair<const char*, bool> exe_cases[] = {
        {"C:\\K\\Kelvane.exe", true},
        {"C:\\K\\KELVANE.EXE", true},
        {"C:\\K\\Kelvane.Exe", true},
        {"C:\\K\\.exe", false},
        {"C:\\K.exe\\Kelvane", false},
        {"C:\\K\\Kelvane.ex", false},
        {"C:\\K\\Kelvane.exee", false},
        {"C:\\K\\Kelvane.exe,0", false},
        {"exe", false},
        {"C:\\K\\", false},
        {"", false},
    };
    for (auto [path, want] : exe_cases) EXPECT_EQ(path_has_extension(path, "exe"), want) << path;
    // Only ASCII letters fold: a Cyrillic extension must match exactly.
    EXPECT_TRUE(path_has_extension("a.тхт", "тхт"));
    EXPECT_FALSE(path_has_extension("a.ТХТ", "тхт"));
    // "a." has an empty extension, not a missing one.
    EXPECT_TRUE(path_has_extension("a.", ""));
    EXPECT_FALSE(path_has_extension("a", ""));
}

TEST(WindowsPath, FileNamesAsWindowsTakesThem) {
    const std::pair<std::string, bool> cases[] = {
        {"a.txt", true},
        {"Отчёт 2024.docx", true},
        {".hidden", true},
        {" leading space", true},
        {"CONSOLE", true},
        {"con.", false},
        {"COM10", true},
        {"LPT", true},
        {"nul-ish.txt", true},
        {std::string(255, 'a'), true},
        // Devices, alone or with an extension, in any case.
        {"CON", false},
        {"con", false},
        {"NUL", false},
        {"Prn", false},
        {"aux.log", false},
        {"COM1", false},
        {"com9.txt", false},
        {"COM0", false},
        {"LPT1.txt", false},
        {"lpt1.tar.gz", false},
        {"NUL .txt", false},
        {"COM\u00B9", false},
        {"LPT\u00B3.txt", false},
        // Characters Windows refuses, and what it would strip.
        {"", false},
        {".", false},
        {"..", false},
        {"a.", false},
        {"a ", false},
        {"   ", false},
        {"a<b", false},
        {"a>b", false},
        {"a:b", false},
        {"a\"b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"\x1f", false},
        {std::string("nul\0inside", 11), false},
        {"\xff\xfe", false},
        {std::string(256, 'a'), false},
        // 255 UTF-16 units is the limit, not 255 bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 255; ++i) s += "я";
             return s;
         }(),
         true},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_windows_file_name(name), want) << name;
}

}  // namespace
}  // namespace kelvane::base
