#pragma once
// Win32 error codes that more than one facility answers with (the common ones are in
// types.hpp).
#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

}  // namespace kelvane::platform
