#pragma once
// The parts of a Windows path, read as text: "\" and "/" both separate, and a drive prefix
// ("C:") belongs to no file name. Process image paths, desktop items and registry values
// are all read this way, also on the stand-in, where they may be POSIX paths.
#include <string_view>

namespace kelvane::base {

// The last component: "C:\a\b.exe" and "C:b.exe" give "b.exe". Empty for a path that ends
// in a separator ("C:\a\") and for a drive alone ("C:").
std::string_view path_file_name(std::string_view path);

// The file name without its last extension: "a.tar.gz" gives "a.tar", "trailing." gives
// "trailing". A name whose only dot is its first character (".hidden"), and "." and "..",
// stay whole.
std::string_view path_stem(std::string_view path);

// The file name's last extension without its dot ("gz"); empty when it has none, by the
// same rule as path_stem.
std::string_view path_extension(std::string_view path);

// Whether the file name's extension is `extension` (given without its dot), ASCII letters
// compared without case, as Windows compares them: "KELVANE.EXE" has "exe".
bool path_has_extension(std::string_view path, std::string_view extension);

// Whether Windows takes `name` (UTF-8) as the name of a file in a folder: not empty, at
// most 255 UTF-16 units, no control character, none of < > : " / \ | ? *, no trailing dot
// or space (Windows would strip them and name another file), and not a device: CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9 (also with a superscript 1, 2 or 3) in any case, alone or
// before an extension ("LPT1.txt", "nul .tar.gz"). Text that is not UTF-8 is no name.
bool is_windows_file_name(std::string_view name);

}  // namespace kelvane::base
