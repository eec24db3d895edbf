#pragma once
// The registry: REG_SZ and REG_DWORD values under a key path, and the values of an open key
// by index. Key paths and value names compare without regard to case, as on Windows.
//
// Stand-in: a file-backed store (registry.json under the stand-in root), read and written
// under a file lock at every call, so values outlive the process and are seen by other
// processes at once. A key's values keep the order they were first written in, which is
// the order RegEnumValueW gives; RegOpenKeyExW reads the key once, so an open key lists
// what the key held when it was opened. Values of other types come from the control
// interface (admin_control.hpp).
#include <expected>
#include <string>
#include <string_view>

#include "platform/error_codes.hpp"
#include "platform/types.hpp"

namespace kelvane::platform {

// The predefined keys with Win32's bits (a sign-extended 32-bit value).
inline constexpr HKEY HKEY_CURRENT_USER{
    static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000001)))};
inline constexpr HKEY HKEY_LOCAL_MACHINE{
    static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000002)))};

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_READ = 0x00020019;

inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

struct RegValue {
    DWORD type = REG_NONE;  // REG_SZ or REG_DWORD
    std::string text;       // REG_SZ
    DWORD dword = 0;        // REG_DWORD
    DWORD byte_count = 0;   // stored size: REG_SZ 2 * (UTF-16 units + 1), REG_DWORD 4
};

// REG_SZ: the text is stored as UTF-16 with its terminating NUL. Creates the key if missing
// and replaces the value.
LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, std::string_view text);
// REG_DWORD.
LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, DWORD value);
// ERROR_FILE_NOT_FOUND when the key or the value does not exist.
LSTATUS RegDeleteKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name);
// The key with all its subkeys and values.
LSTATUS RegDeleteTreeW(HKEY root, std::string_view sub_key);
// flags: RRF_RT_REG_SZ, RRF_RT_REG_DWORD or RRF_RT_ANY. A value of another type gives
// ERROR_UNSUPPORTED_TYPE; a missing key or value ERROR_FILE_NOT_FOUND.
std::expected<RegValue, LSTATUS> RegGetValueW(HKEY root, std::string_view sub_key, std::string_view value_name,
                                              DWORD flags);

// RegOpenKeyExW(root, sub_key, options, sam, &key): ERROR_FILE_NOT_FOUND for a missing key.
LSTATUS RegOpenKeyExW(HKEY root, std::string_view sub_key, DWORD options, DWORD sam, HKEY* key);
LSTATUS RegCloseKey(HKEY key);
// RegEnumValueW(key, index, name, &name_units, no reserved, &type, data, &data_bytes):
// - name_units: in, the room of `name` in UTF-16 units with the NUL; out, the units of
//   the name without it;
// - data_bytes: in, the room of `data`; out, the bytes of the value, also when they did not
//   fit (then ERROR_MORE_DATA, as when the name does not fit);
// - ERROR_NO_MORE_ITEMS past the last value. `type` and `data` may be null.
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type, BYTE* data,
                      DWORD* data_bytes);

}  // namespace kelvane::platform
