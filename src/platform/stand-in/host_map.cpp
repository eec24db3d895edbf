// The stand-in's host map: <stand-in root>/hosts.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/files.hpp"
#include "platform/detail/host_map.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform::detail {

namespace {

bool host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool valid_name(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), host_name_char); }

bool valid_port(const std::string& s) {
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int port = std::stoi(s);
    return port > 0 && port < 65536;
}

}  // namespace

std::vector<std::string> connect_to_entries() {
    auto text = base::read_file(std::filesystem::path(standin::sim_root()) / "hosts");
    if (!text) return {};
    std::vector<std::string> out;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string host, target, extra;
        if (!(words >> host) || host.starts_with('#') || !(words >> target) || (words >> extra)) continue;
        const auto colon = target.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string address = target.substr(0, colon), port = target.substr(colon + 1);
        if (!valid_name(host) || !valid_name(address) || !valid_port(port)) continue;
        // Every port of the host goes to the one given.
        out.push_back(host + "::" + address + ":" + port);
    }
    return out;
}

}  // namespace kelvane::platform::detail
