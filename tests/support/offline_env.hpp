#pragma once
// What keeps a program under test on this machine: every proxy variable points at a closed
// loopback port (port 9, discard, which nothing here serves), so a request for any address
// but loopback fails at once, while loopback peers are reached directly; the update manifest
// is asked of loopback too, unless this process's environment names one already.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::testsupport {

inline constexpr const char* kClosedProxy = "http://127.0.0.1:9";

inline std::vector<std::pair<std::string, std::string>> offline_env() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        env.emplace_back(name, kClosedProxy);
    env.emplace_back("NO_PROXY", "127.0.0.1,localhost,::1");
    env.emplace_back("no_proxy", "127.0.0.1,localhost,::1");
    const char* update = std::getenv("KELVANE_UPDATE_URL");
    env.emplace_back("KELVANE_UPDATE_URL", update && *update ? update : "https://127.0.0.1:9/");
    return env;
}

}  // namespace kelvane::testsupport
