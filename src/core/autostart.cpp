#include "core/autostart.hpp"

#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace kelvane::core {

namespace pf = kelvane::platform;

void sync_autostart_with(bool enabled, const std::function<std::optional<std::string>()>& exe_path) {
    if (!enabled) {
        pf::RegDeleteKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue);
        return;
    }
    const auto path = exe_path();
    if (!path) return;
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, kAutostartValue, "\"" + *path + "\"");
}

void sync_autostart(bool enabled) {
    sync_autostart_with(enabled, []() -> std::optional<std::string> {
        auto exe = pf::own_executable_path();
        if (!exe) return std::nullopt;
        return *exe;
    });
}

}  // namespace kelvane::core
