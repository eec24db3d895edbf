// See win32_side.hpp.
#include "support/win32_side.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace kelvane::testsupport {

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool start_unix_shell(const std::string& script) {
    std::wstring command = L"/bin/sh -c \"";
    for (char c : script) command += static_cast<wchar_t>(static_cast<unsigned char>(c));
    command += L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const bool ok = CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi) != 0;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return ok;
}

namespace {

struct Added {
    HCERTSTORE store;
    PCCERT_CONTEXT cert;
};

}  // namespace

void* add_trusted_root(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return nullptr;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return nullptr;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!store) return nullptr;
    PCCERT_CONTEXT cert = nullptr;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                          &cert)) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return new Added{store, cert};
}

void remove_trusted_root(void* token) {
    auto* added = static_cast<Added*>(token);
    if (!added) return;
    CertDeleteCertificateFromStore(added->cert);  // frees the context too
    CertCloseStore(added->store, 0);
    delete added;
}

}  // namespace kelvane::testsupport
