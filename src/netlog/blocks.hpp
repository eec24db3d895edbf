#pragma once
// Blocking what a program talks to (the program itself, an address or a domain) and lifting
// such a block: the checks that keep the machine and its network working, then the block
// script. The list of blocks is read back by block_list.hpp.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_table.hpp"

namespace kelvane::netlog {

// Processes that are never blocked, lower-case, without ".exe".
inline constexpr std::string_view kProtectedProcesses[] = {
    "dwm",     "idle",       "smss",     "lsass",    "csrss",    "system",     "svchost",
    "wininit", "services",   "winlogon", "explorer", "warp-svc", "amneziavpn", "amneziavpn-service",
    "corvalt", "powershell",
};

// The name after the last "\" or "/", lower-cased, without a final ".exe".
std::string block_process_name(std::string_view target);
// Whether the text is a full path of a program: a drive ("C:\"), a UNC share ("\\server\"),
// or an absolute path of the system the program runs on.
bool is_absolute_program_path(std::string_view target);
// Whether the text is a host name: labels of letters, digits, "-" and "_", each 1 to 63
// bytes, 253 bytes at most in all.
bool is_domain_name(std::string_view text);

// Why netlog_block refuses a block (before anything starts), or nothing.
std::optional<std::string> refuse_block(std::string_view kind, std::string_view target);

// The script's arguments of a block and of an unblock.
std::vector<std::string> block_arguments(std::string_view kind, std::string_view target, std::string_view until);
std::vector<std::string> unblock_arguments(std::string_view kind, std::string_view target);

// The commands: the script's answer, or the refusal or error text.
std::expected<std::string, std::string> netlog_block(const std::string& kind, const std::string& target,
                                                     const std::string& until);
std::expected<std::string, std::string> netlog_unblock(const std::string& kind, const std::string& target);

// netlog_block, netlog_unblock, netlog_blocked and netlog_enable_dns.
void register_block_commands(command::CommandTable& table);

}  // namespace kelvane::netlog
