// The web view loader the programs carry, taken into the program file at build time
// (KELVANE_WEBVIEW2_LOADER_FILE names the SDK's WebView2Loader.dll), so that no program
// needs a file beside it.
#include <cstddef>
#include <span>

__asm__(
    ".section .rdata,\"dr\"\n"
    ".balign 16\n"
    ".globl kelvane_webview2_loader_begin\n"
    "kelvane_webview2_loader_begin:\n"
    ".incbin \"" KELVANE_WEBVIEW2_LOADER_FILE
    "\"\n"
    ".globl kelvane_webview2_loader_end\n"
    "kelvane_webview2_loader_end:\n"
    ".byte 0\n"
    ".text\n");

extern "C" const std::byte kelvane_webview2_loader_begin[];
extern "C" const std::byte kelvane_webview2_loader_end[];

namespace kelvane::shell::host::webview2 {

std::span<const std::byte> carried_loader() {
    return {kelvane_webview2_loader_begin,
            static_cast<std::size_t>(kelvane_webview2_loader_end - kelvane_webview2_loader_begin)};
}

}  // namespace kelvane::shell::host::webview2
