#include <cstdio>

#include "platform/core_audio.hpp"

namespace kelvane::platform {

std::string ComError::text() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    return (message.empty() ? std::string("error") : message) + " (" + code_text + ")";
}

}  // namespace kelvane::platform
