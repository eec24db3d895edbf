#pragma once
// The tiny Windows executables with version resources that tests/platform/fixtures/pe builds
// for a test program (kelvane_pe_fixtures) when the mingw toolchain is installed.
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::testsupport {

// The fixture `name` (e.g. "described.exe"), or nothing where it was not built.
inline std::optional<std::filesystem::path> pe_fixture(const std::string& name) {
#ifdef KELVANE_PE_FIXTURES
    std::filesystem::path p = std::filesystem::path(KELVANE_PE_FIXTURES) / name;
    if (std::filesystem::exists(p)) return p;
#endif
    (void)name;
    return std::nullopt;
}

}  // namespace kelvane::testsupport
