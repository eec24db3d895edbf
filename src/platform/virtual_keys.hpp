#pragma once
// The virtual-key codes of the modifier keys, which both the input hooks and the shell's
// drag-and-drop read.
namespace kelvane::platform {

inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;  // Alt

}  // namespace kelvane::platform
