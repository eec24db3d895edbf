#pragma once
// Synthetic keyboard input (SendInput with INPUT_KEYBOARD records).
//
// Stand-in: recorded (standin::recorded_calls(), name "SendInput", one text per record:
// "<vk> <scan> <flags> <time> <extra info>", the first three as 0x and four upper-case
// hexadecimal digits, the last two in decimal) and every record counts as inserted. No key
// reaches any window.
#include <cstdint>
#include <span>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD INPUT_MOUSE = 0;
inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD INPUT_HARDWARE = 2;

inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
inline constexpr DWORD KEYEVENTF_UNICODE = 0x0004;
inline constexpr DWORD KEYEVENTF_SCANCODE = 0x0008;

// The modifier keys, as GetKeyState and GetAsyncKeyState name them.
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;  // Alt

inline constexpr WORD VK_LWIN = 0x5B;
inline constexpr WORD VK_RWIN = 0x5C;
inline constexpr WORD VK_APPS = 0x5D;

// Win32's KEYBDINPUT (the keyboard member of an INPUT record).
struct KEYBDINPUT {
    WORD wVk = 0;
    WORD wScan = 0;
    DWORD dwFlags = 0;
    DWORD time = 0;
    ULONG_PTR dwExtraInfo = 0;
    constexpr bool operator==(const KEYBDINPUT&) const = default;
};

// One SendInput call with an INPUT_KEYBOARD record per element, in order (so nothing the
// user types can come between them). The number of records inserted; 0 when blocked.
UINT SendInput(std::span<const KEYBDINPUT> inputs);

}  // namespace kelvane::platform
