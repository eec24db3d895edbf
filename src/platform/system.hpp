#pragma once
// The system's message texts, its folders, COM initialisation of a thread and the process's
// DPI awareness.
//
// Stand-in:
// - FormatMessageW knows the Windows texts of the few codes the stand-in itself produces
//   (2, 3, 5, 87, 234, 1223, 1630, 1722, E_FAIL, E_NOTIMPL, RPC_E_CHANGED_MODE, 0), also in
//   their 0x8007xxxx result-code form; any other code has no message.
// - CoInitializeEx is recorded (name "CoInitializeEx", one argument: the flags as
//   COINIT_* names joined by '|') and keeps each thread's apartment, so it answers S_OK,
//   S_FALSE or RPC_E_CHANGED_MODE as Windows does.
// - GetWindowsDirectoryW is %SystemRoot% and GetSystemDirectoryW %SystemRoot%/System32;
//   both answer nothing while SystemRoot is unset or empty.
// - enable_per_monitor_dpi_awareness does nothing: the stand-in works in physical pixels.
#include <optional>
#include <string>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) in the user's
// language, without the trailing line break. `code` is a Win32 error code or a result code
// (HRESULT bits); a result code of the Win32 facility (0x8007xxxx) that has no entry of its
// own gives the text of its Win32 code. Nothing when the system has no message for it.
std::optional<std::string> FormatMessageW(DWORD code);

// Initialises COM on the calling thread: S_OK, S_FALSE when it already was in the same
// apartment model, RPC_E_CHANGED_MODE when in the other one. Never uninitialised here.
HRESULT CoInitializeEx(DWORD flags);

// The Windows system folder (C:\Windows\System32) and the Windows folder (C:\Windows).
std::optional<std::string> GetSystemDirectoryW();
std::optional<std::string> GetWindowsDirectoryW();

// Makes the process per-monitor DPI aware (v2 where the system has it, else v1), so every
// coordinate it sees and sets is in physical pixels. Call it before any window exists.
// True when the call took effect or the awareness had been set before (by the manifest or
// an earlier call).
bool enable_per_monitor_dpi_awareness();

}  // namespace kelvane::platform
