#pragma once
// Text helpers: UTF-8 <-> UTF-16 (Win32 speaks UTF-16, everything else here is UTF-8),
// code point classes, and paths built from UTF-8 text on every platform.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::base {

// Ill-formed input becomes U+FFFD: in UTF-8 one per maximal ill-formed subpart, in
// UTF-16 one per unpaired surrogate.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Decodes the code point that starts at `pos` and advances `pos` past it. Returns
// U+FFFD for an ill-formed sequence (advancing over its maximal subpart) and sets
// `valid` to false.
char32_t utf8_next(std::string_view text, std::size_t& pos, bool& valid);

// True when the whole text is well-formed UTF-8: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// Letters and digits of any script: the general categories L* and N* (Unicode 14).
bool is_alphanumeric(char32_t cp);

// A path from UTF-8 text and back; std::filesystem would use the ANSI code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The full Unicode lower-case mapping, one code point at a time (U+0130 gives two code
// points; capital sigma always the medial form). Bytes that are not well-formed UTF-8 are
// kept as they are.
std::string unicode_lower(std::string_view text);
// The text without the White_Space code points at either end.
std::string_view unicode_trim(std::string_view text);

// Compares ASCII letters without case; every other byte must match exactly (as Windows
// compares executable names).
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace kelvane::base
