// The registry over advapi32.
#include "platform/win32/common.hpp"

#include <vector>

namespace kelvane::platform {

using namespace win32;

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, std::string_view text) {
    const std::wstring data = wide(text);
    const auto bytes = static_cast<::DWORD>((data.size() + 1) * sizeof(wchar_t));  // with the NUL
    return ::RegSetKeyValueW(to_win(root), wide(sub_key).c_str(), wide(value_name).c_str(), REG_SZ, data.c_str(),
                             bytes);
}

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, DWORD value) {
    ::DWORD v = value;
    return ::RegSetKeyValueW(to_win(root), wide(sub_key).c_str(), wide(value_name).c_str(), REG_DWORD, &v, sizeof v);
}

LSTATUS RegDeleteKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name) {
    return ::RegDeleteKeyValueW(to_win(root), wide(sub_key).c_str(), wide(value_name).c_str());
}

LSTATUS RegDeleteTreeW(HKEY root, std::string_view sub_key) {
    return ::RegDeleteTreeW(to_win(root), wide(sub_key).c_str());
}

std::expected<RegValue, LSTATUS> RegGetValueW(HKEY root, std::string_view sub_key, std::string_view value_name,
                                              DWORD flags) {
    const std::wstring key = wide(sub_key), name = wide(value_name);
    ::DWORD type = 0, size = 0;
    LSTATUS rc = ::RegGetValueW(to_win(root), key.c_str(), name.c_str(), flags, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return std::unexpected(rc);
    RegValue out;
    if (type == REG_DWORD) {
        ::DWORD v = 0;
        size = sizeof v;
        rc = ::RegGetValueW(to_win(root), key.c_str(), name.c_str(), flags, &type, &v, &size);
        if (rc != ERROR_SUCCESS) return std::unexpected(rc);
        out.type = REG_DWORD;
        out.dword = v;
        out.byte_count = 4;
        return out;
    }
    if (type != REG_SZ) return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
        ::DWORD got = static_cast<::DWORD>(buf.size() * sizeof(wchar_t));
        rc = ::RegGetValueW(to_win(root), key.c_str(), name.c_str(), flags, &type, buf.data(), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got;
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::unexpected(rc);
        std::size_t units = got / sizeof(wchar_t);
        while (units > 0 && buf[units - 1] == L'\0') --units;
        out.type = REG_SZ;
        out.text = narrow(buf.data(), units);
        out.byte_count = got;
        return out;
    }
    return std::unexpected(ERROR_MORE_DATA);
}

LSTATUS RegOpenKeyExW(HKEY root, std::string_view sub_key, DWORD options, DWORD sam, HKEY* key) {
    ::HKEY out = nullptr;
    const LSTATUS rc = ::RegOpenKeyExW(to_win(root), wide(sub_key).c_str(), options, sam, &out);
    *key = rc == ERROR_SUCCESS ? HKEY{reinterpret_cast<std::uintptr_t>(out)} : HKEY{};
    return rc;
}

LSTATUS RegCloseKey(HKEY key) { return ::RegCloseKey(to_win(key)); }

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type, BYTE* data,
                      DWORD* data_bytes) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    ::DWORD units = *name_units, t = 0, bytes = data_bytes ? *data_bytes : 0;
    const LSTATUS rc = ::RegEnumValueW(to_win(key), index, reinterpret_cast<wchar_t*>(name), &units, nullptr, &t, data,
                                       data_bytes ? &bytes : nullptr);
    *name_units = units;
    if (type) *type = t;
    if (data_bytes) *data_bytes = bytes;
    return rc;
}

}  // namespace kelvane::platform
