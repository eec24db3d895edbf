/*
 * Checks a requested block, turns it into script arguments and runs the block script with them.
 * netlog_block asks refuse_block first, so a refused block never starts the script, and the
 * refusal travels back on the same error side as a failure of the script. The listing command
 * reads the blocks back through block_list.hpp. No state is kept here.
 */
#include "netlog/blocks.hpp"

#include <algorithm>
#include <exception>

#include "base/text.hpp"
#include "netlog/block_list.hpp"
#include "netlog/connections.hpp"
#include "netlog/elevated.hpp"

namespace kelvane::netlog {

namespace {

// Unlike std::isalpha this does not depend on the locale and accepts negative char values.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string block_process_name(std::string_view target) {
    const auto cut = target.find_last_of("\\/");
    std::string name = base::unicode_lower(cut == std::string_view::npos ? target : target.substr(cut + 1));
    // The name is lower-cased before this test, so "C:\Apps\Foo.EXE" also becomes "foo".
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

bool is_absolute_program_path(std::string_view target) {
    // The separator after the colon is required: "C:foo" is relative to the drive's current
    // folder.
    const bool drive =
        target.size() >= 3 && ascii_alpha(target[0]) && target[1] == ':' && (target[2] == '\\' || target[2] == '/');
    const bool unc = target.size() > 2 && target.starts_with("\\\\") && target[2] != '\\';
    return drive || unc || (!target.empty() && base::path_from_utf8(target).is_absolute());
}

bool is_domain_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    // Bytes in the current label. A dot while it is 0 refuses ".a" and "a..b"; the final test
    // refuses the empty text after the dot in "a.".
    std::size_t label = 0;
    for (char c : text) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        // Letters beyond ASCII are refused, so an international name passes only in its "xn--"
        // form.
        if (!ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
        if (++label > 63) return false;
    }
    return label > 0;
}

std::optional<std::string> refuse_block(std::string_view kind, std::string_view target) {
    const std::string t(target);
    if (kind == "ip") {
        // is_local_ip is false for text that is no address, so malformed text falls through to the
        // next test and gets its own message.
        if (is_local_ip(target)) return t + " — локальный адрес; его блокировка может отключить сеть или VPN";
        if (!is_ip_address(target)) return "«" + t + "» — не IP-адрес";
        return std::nullopt;
    }
    if (kind == "domain") {
        if (!is_domain_name(target)) return "«" + t + "» — не имя домена";
        return std::nullopt;
    }
    if (kind == "process") {
        // The list is compared by bare lower-case name, whatever the folder: "D:\x\SVCHOST.exe" is
        // refused as "svchost". This comes before the path test, so a protected name without a
        // path gets the reason that matters.
        const std::string name = block_process_name(target);
        if (std::ranges::find(kProtectedProcesses, name) != std::end(kProtectedProcesses))
            return "«" + name + "» блокировать нельзя: это сломает сеть, VPN или систему";
        if (!is_absolute_program_path(target)) return "не удалось определить путь к «" + name + "»";
        return std::nullopt;
    }
    // A kind without a branch above is refused; a new one needs its checks here before
    // netlog_block will pass it on.
    return std::string("неизвестный тип");
}

std::vector<std::string> block_arguments(std::string_view kind, std::string_view target, std::string_view until) {
    // Each value is an element of its own next to its flag; nothing is joined or quoted here.
    return {"-Action",           "block",  "-Kind",           std::string(kind), "-Target",
            std::string(target), "-Until", std::string(until)};
}

std::vector<std::string> unblock_arguments(std::string_view kind, std::string_view target) {
    return {"-Action", "unblock", "-Kind", std::string(kind), "-Target", std::string(target)};
}

std::expected<std::string, std::string> netlog_block(const std::string& kind, const std::string& target,
                                                     const std::string& until) {
    if (auto refused = refuse_block(kind, target)) return std::unexpected(std::move(*refused));
    return run_net_block_script(block_arguments(kind, target, until));
}

std::expected<std::string, std::string> netlog_unblock(const std::string& kind, const std::string& target) {
    return run_net_block_script(unblock_arguments(kind, target));
}

void register_block_commands(command::CommandTable& table) {
    using namespace command;
    // The handler's parameters follow the order of the names in args.
    table.add("netlog_block", CommandMode::TaskPool, args(arg::text("kind"), arg::text("target"), arg::text("until")),
              [](const CommandContext&, std::string kind, std::string target, std::string until) {
                  return netlog_block(kind, target, until);
              });
    table.add("netlog_unblock", CommandMode::TaskPool, args(arg::text("kind"), arg::text("target")),
              [](const CommandContext&, std::string kind, std::string target) { return netlog_unblock(kind, target); });
    table.add("netlog_blocked", CommandMode::TaskPool, [](const CommandContext&) {
        // The Blocked tab shows an empty list rather than an error.
        try {
            return blocks_json(list_blocks());
        } catch (const std::exception&) {
            return base::OrderedJson::array();
        }
    });
    table.add("netlog_enable_dns", CommandMode::TaskPool, [](const CommandContext&) { return netlog_enable_dns(); });
}

}  // namespace kelvane::netlog
