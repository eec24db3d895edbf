// The image path of a process, the same on every backend.
#include "base/text.hpp"
#include "platform/process.hpp"

namespace kelvane::platform {

namespace {

// The image-name query fails for paths that do not fit its 1024-unit buffer.
constexpr std::size_t kMaxPathUnits = 1023;

}  // namespace

std::optional<std::string> process_image_path(DWORD pid) {
    auto path = QueryFullProcessImageNameW(pid);
    if (!path) return std::nullopt;
    if (base::utf8_to_utf16(*path).size() > kMaxPathUnits) return std::nullopt;
    return path;
}

}  // namespace kelvane::platform
