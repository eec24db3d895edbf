// The packaged installer's bytes, taken into the program file at build time. The build
// names the file (KELVANE_INSTALLER_FILE) and the read-only section of the target's object
// format (KELVANE_INSTALLER_SECTION).
#include <cstddef>

#include "setup/install_flow.hpp"

__asm__(".section " KELVANE_INSTALLER_SECTION
        "\n"
        ".balign 16\n"
        ".globl kelvane_installer_begin\n"
        "kelvane_installer_begin:\n"
        ".incbin \"" KELVANE_INSTALLER_FILE
        "\"\n"
        ".globl kelvane_installer_end\n"
        "kelvane_installer_end:\n"
        ".byte 0\n"
        ".text\n");

extern "C" const std::byte kelvane_installer_begin[];
extern "C" const std::byte kelvane_installer_end[];

namespace kelvane::setup {

std::span<const std::byte> packaged_installer() {
    return {kelvane_installer_begin, static_cast<std::size_t>(kelvane_installer_end - kelvane_installer_begin)};
}

}  // namespace kelvane::setup
