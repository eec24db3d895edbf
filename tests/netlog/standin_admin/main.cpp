// What an administrator's tool does to the stand-in desktop, for scripts that tests run
// elevated (the block script's stand-in):
//   kelvane_standin_admin reg-set HKLM|HKCU <key> <value name> <text>    (REG_SZ)
//   kelvane_standin_admin reg-delete HKLM|HKCU <key> <value name>
// The stand-in root is KELVANE_SIM_ROOT, as for the program. Exit code 0, 2 for a wrong
// command line, 1 when the registry refused.
#include <cstdio>
#include <string_view>

#include "platform/registry.hpp"

namespace pf = kelvane::platform;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s reg-set|reg-delete HKLM|HKCU key name [text]\n", argv[0]);
        return 2;
    }
    const std::string_view verb = argv[1], hive = argv[2];
    const pf::HKEY root = hive == "HKLM" ? pf::HKEY_LOCAL_MACHINE : pf::HKEY_CURRENT_USER;
    if (hive != "HKLM" && hive != "HKCU") return 2;
    if (verb == "reg-set" && argc == 6) return pf::RegSetKeyValueW(root, argv[3], argv[4], argv[5]) == 0 ? 0 : 1;
    if (verb == "reg-delete" && argc == 5) return pf::RegDeleteKeyValueW(root, argv[3], argv[4]) == 0 ? 0 : 1;
    return 2;
}
