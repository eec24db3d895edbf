/*
 * Turns a later launch's arguments and folder into the length-prefixed JSON message for the
 * running copy, and reads it back. The encoder writes the prefix, while the decoder expects the
 * JSON text without it.
 */
#include "shell/single_instance.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kelvane::shell {

std::string encode_second_launch(const SecondLaunch& launch) {
    nlohmann::json j = {{"args", launch.args}, {"cwd", launch.cwd}};
    // Invalid UTF-8 is replaced, because dump would otherwise throw on it.
    std::string body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    // Lowest byte first: a body of 300 bytes gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += body;
    return out;
}

bool decode_second_launch(std::string_view json_text, SecondLaunch& out) {
    auto j = nlohmann::json::parse(json_text, nullptr, false);
    if (!j.is_object()) return false;
    auto args = j.find("args");
    auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return false;
    // Filled apart from `out`, so a bad element halfway leaves the caller's value untouched.
    SecondLaunch launch;
    for (const auto& a : *args) {
        if (!a.is_string()) return false;
        launch.args.push_back(a.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    out = std::move(launch);
    return true;
}

std::string current_working_folder() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) return {};
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace kelvane::shell
