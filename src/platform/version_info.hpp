#pragma once
// Display name of a process: the readable program name ("FileDescription" of the version
// resource of the executable that platform::process_image_path gives) that the mixer, the
// connection list, the network log and the usage widgets show for it.
//
// The version resource is read by our own reader straight from the PE file (headers,
// resource directory, RT_VERSION, VS_VERSIONINFO), so the same code serves on Windows and
// on the stand-in desktop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

// The file description of the executable's version resource for its first translation,
// trimmed; nothing when there is none. Cached per path (compared bytewise) for the life of
// the process, negative outcomes included. Any thread may call it.
std::optional<std::string> exe_display_name(std::string_view path);

// ---- the version-resource reader (GetFileVersionInfoW / VerQueryValueW on the bytes) ----

// The VS_VERSIONINFO block of a PE file's RT_VERSION resource, or nothing when the file
// cannot be read, is no PE image or has no version resource.
std::optional<std::vector<std::uint8_t>> read_version_info(std::string_view path);

struct VersionValue {
    std::span<const std::uint8_t> bytes;  // the value as stored
    std::size_t length = 0;               // as VerQueryValueW counts it: UTF-16 units for text, else bytes
    bool text = false;
};
// Looks up a sub-block such as "\VarFileInfo\Translation" or
// "\StringFileInfo\040904b0\FileDescription" (keys compared without regard to ASCII case).
std::optional<VersionValue> ver_query_value(std::span<const std::uint8_t> info, std::string_view sub_block);

// The outcome exe_display_name caches for one version block.
std::optional<std::string> file_description(std::span<const std::uint8_t> info);

namespace detail {
// How many times exe_display_name has read an executable file.
std::size_t version_reads_for_tests();
}  // namespace detail

}  // namespace kelvane::platform
