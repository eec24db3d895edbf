#include "command/command_table.hpp"

#include <nlohmann/json.hpp>

#include "base/diag.hpp"

namespace kelvane::command {

bool CommandTable::add_entry(std::string name, CommandMode mode, CommandBinder bind) {
    if (!bind || contains(name)) {
        base::diag("dispatch", "command " + name + (bind ? " added twice; the first stays" : " has no handler"));
        return false;
    }
    const auto index = static_cast<std::uint32_t>(entries_.size());
    if (by_length_.size() <= name.size()) by_length_.resize(name.size() + 1);
    by_length_[name.size()].push_back(index);
    entries_.push_back(CommandEntry{std::move(name), mode, std::move(bind)});
    return true;
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    if (name.size() >= by_length_.size()) return nullptr;
    for (std::uint32_t i : by_length_[name.size()])
        if (entries_[i].name == name) return &entries_[i];
    return nullptr;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.emplace_back(e.name);
    return out;
}

}  // namespace kelvane::command
