// Message texts, system folders, COM apartments and DPI awareness on the stand-in.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/stand-in/model.hpp"
#include "platform/system.hpp"

namespace kelvane::platform {

namespace {

// Windows' own texts for the codes the stand-in produces.
std::optional<std::string> known_message(DWORD code) {
    switch (code) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 87: return "The parameter is incorrect.";
    case 234: return "More data is available.";
    case 1223: return "The operation was canceled by the user.";
    case 1630: return "Data of this type is not supported.";
    case 1722: return "The RPC server is unavailable.";
    case 0x80004001u: return "Not implemented";
    case 0x80004005u: return "Unspecified error";
    case 0x80010106u: return "Cannot change thread mode after it is set.";
    default: return std::nullopt;
    }
}

enum class Apartment { None, Single, Multi };
thread_local Apartment t_apartment = Apartment::None;

std::string coinit_names(DWORD flags) {
    std::string out = flags & COINIT_APARTMENTTHREADED ? "COINIT_APARTMENTTHREADED" : "COINIT_MULTITHREADED";
    if (flags & COINIT_DISABLE_OLE1DDE) out += "|COINIT_DISABLE_OLE1DDE";
    if (flags & COINIT_SPEED_OVER_MEMORY) out += "|COINIT_SPEED_OVER_MEMORY";
    if (const DWORD rest = flags & ~(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "|0x%X", static_cast<unsigned>(rest));
        out += buf;
    }
    return out;
}

std::optional<std::string> system_root() {
    const char* root = std::getenv("SystemRoot");
    if (!root || !*root) return std::nullopt;
    return std::string(root);
}

}  // namespace

std::optional<std::string> FormatMessageW(DWORD code) {
    if (auto text = known_message(code)) return text;
    if ((code & 0xFFFF0000u) == 0x80070000u) return known_message(code & 0xFFFFu);
    return std::nullopt;
}

HRESULT CoInitializeEx(DWORD flags) {
    standin::record_call("CoInitializeEx", {coinit_names(flags)});
    const Apartment wanted = flags & COINIT_APARTMENTTHREADED ? Apartment::Single : Apartment::Multi;
    if (t_apartment == Apartment::None) {
        t_apartment = wanted;
        return S_OK;
    }
    return t_apartment == wanted ? S_FALSE : RPC_E_CHANGED_MODE;
}

std::optional<std::string> GetSystemDirectoryW() {
    auto root = system_root();
    if (!root) return std::nullopt;
    return (std::filesystem::path(*root) / "System32").string();
}

std::optional<std::string> GetWindowsDirectoryW() { return system_root(); }

bool enable_per_monitor_dpi_awareness() { return true; }

}  // namespace kelvane::platform
