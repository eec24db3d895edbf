#pragma once
// Icons of the program's own file: the large-icon metric and loading an icon resource at
// a size, for a window's WM_SETICON.
//
// Stand-in: the icon metrics are 32 (KELVANE_SIM_ICON_METRIC overrides SM_CXICON and
// SM_CYICON, so a test can play a high-DPI system); LoadImageW of the program's own icon is
// recorded (name "LoadImageW", arguments: the resource id, width, height and flags in
// decimal) and gives a handle that stands for it.
#include "platform/types.hpp"

namespace kelvane::platform {

struct HiconTag;
using HICON = Handle<HiconTag>;

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_SHARED = 0x00008000;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr WPARAM ICON_BIG = 1;

int GetSystemMetrics(int index);

// LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_ICON, width,
// height, flags): a null handle when the program has no module handle or no such icon.
HICON load_own_icon(int resource, int width, int height, UINT flags);

}  // namespace kelvane::platform
