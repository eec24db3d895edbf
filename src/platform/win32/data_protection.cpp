// Data protection over crypt32's DPAPI, for the current user.
#include "platform/data_protection.hpp"

#include "platform/win32/common.hpp"

#include <dpapi.h>
#include <wincrypt.h>

namespace kelvane::platform {

using namespace win32;

std::expected<std::string, std::string> CryptProtectData(std::string_view plain) {
    DATA_BLOB in{static_cast<::DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const ::DWORD code = ::GetLastError();
        return std::unexpected(FormatMessageW(code).value_or("error " + std::to_string(code)));
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return blob;
}

std::optional<std::string> CryptUnprotectData(std::string_view blob) {
    // No protected blob is empty (Wine's DPAPI takes an empty one for an empty secret).
    if (blob.empty()) return std::nullopt;
    DATA_BLOB in{static_cast<::DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return plain;
}

}  // namespace kelvane::platform
