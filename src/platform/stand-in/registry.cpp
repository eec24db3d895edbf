// The stand-in registry: registry.json under the root, shaped
//   { "HKCU": { "<key path>": { "<value name>": { "type": "REG_SZ", "data": "...",
//                                                "bytes": 86 } } } }
// (REG_DWORD values hold a number in "data"). Every call re-reads the file under the file
// lock and writes it back atomically, so other processes see a change at once.
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "platform/detail/utf.hpp"
#include "platform/registry.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using nlohmann::json;
using standin::detail::FileLock;
using standin::detail::Tx;

namespace {

std::string root_name(HKEY root) {
    if (root == HKEY_CURRENT_USER) return "HKCU";
    if (root == HKEY_LOCAL_MACHINE) return "HKLM";
    return {};
}

std::string trim_key(std::string_view k) {
    while (!k.empty() && k.front() == '\\') k.remove_prefix(1);
    while (!k.empty() && k.back() == '\\') k.remove_suffix(1);
    return std::string(k);
}

struct Store {
    Tx tx;
    FileLock lock{tx.md, "registry"};
    std::string path = standin::detail::file_path(tx.md, "registry.json");
    json data = load();

    json load() {
        auto text = base::read_file(path);
        if (!text) return json::object();
        json j = json::parse(*text, nullptr, false);
        if (j.is_object()) return j;
        // Keep the damaged file for inspection rather than overwrite what it held.
        std::error_code ec;
        std::filesystem::rename(path, path + ".bad", ec);
        base::diag("platform", "registry.json unreadable, moved aside");
        return json::object();
    }
    bool save() { return standin::detail::write_file_atomic(path, data.dump(2) + "\n"); }

    json* hive(HKEY root, bool create) {
        const std::string name = root_name(root);
        if (name.empty()) return nullptr;
        if (!data.contains(name)) {
            if (!create) return nullptr;
            data[name] = json::object();
        }
        return &data[name];
    }
    // The stored spelling of a key path, compared without case.
    static std::optional<std::string> find_key(const json& hive, const std::string& key) {
        for (auto it = hive.begin(); it != hive.end(); ++it)
            if (detail::iequals(it.key(), key)) return it.key();
        return std::nullopt;
    }
    static std::optional<std::string> find_value(const json& values, std::string_view name) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (detail::iequals(it.key(), name)) return it.key();
        return std::nullopt;
    }
};

LSTATUS set_value(HKEY root, std::string_view sub_key, std::string_view name, json value) {
    Store s;
    json* hive = s.hive(root, true);
    if (!hive) return ERROR_INVALID_PARAMETER;
    const std::string key = trim_key(sub_key);
    const std::string stored_key = Store::find_key(*hive, key).value_or(key);
    json& values = (*hive)[stored_key];
    if (!values.is_object()) values = json::object();
    const std::string stored_name = Store::find_value(values, name).value_or(std::string(name));
    values[stored_name] = std::move(value);
    return s.save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, std::string_view text) {
    const auto units = detail::utf8_to_utf16(text).size();
    return set_value(root, sub_key, value_name,
                     json{{"type", "REG_SZ"}, {"data", std::string(text)}, {"bytes", 2 * (units + 1)}});
}

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, DWORD value) {
    return set_value(root, sub_key, value_name, json{{"type", "REG_DWORD"}, {"data", value}, {"bytes", 4}});
}

LSTATUS RegDeleteKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name) {
    Store s;
    json* hive = s.hive(root, false);
    if (!hive) return ERROR_FILE_NOT_FOUND;
    auto key = Store::find_key(*hive, trim_key(sub_key));
    if (!key) return ERROR_FILE_NOT_FOUND;
    json& values = (*hive)[*key];
    auto name = Store::find_value(values, value_name);
    if (!name) return ERROR_FILE_NOT_FOUND;
    values.erase(*name);
    return s.save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteTreeW(HKEY root, std::string_view sub_key) {
    Store s;
    json* hive = s.hive(root, false);
    if (!hive) return ERROR_FILE_NOT_FOUND;
    const std::string key = detail::ascii_lower(trim_key(sub_key));
    std::vector<std::string> doomed;
    for (auto it = hive->begin(); it != hive->end(); ++it) {
        const std::string k = detail::ascii_lower(it.key());
        if (key.empty() || k == key || k.starts_with(key + "\\")) doomed.push_back(it.key());
    }
    if (doomed.empty()) return ERROR_FILE_NOT_FOUND;
    for (const auto& k : doomed) hive->erase(k);
    return s.save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::expected<RegValue, LSTATUS> RegGetValueW(HKEY root, std::string_view sub_key, std::string_view value_name,
                                              DWORD flags) {
    Store s;
    json* hive = s.hive(root, false);
    if (!hive) return std::unexpected(ERROR_FILE_NOT_FOUND);
    auto key = Store::find_key(*hive, trim_key(sub_key));
    if (!key) return std::unexpected(ERROR_FILE_NOT_FOUND);
    const json& values = (*hive)[*key];
    auto name = Store::find_value(values, value_name);
    if (!name) return std::unexpected(ERROR_FILE_NOT_FOUND);
    const json& v = values[*name];
    RegValue out;
    const std::string type = v.value("type", "");
    if (type == "REG_SZ" && v.contains("data") && v["data"].is_string()) {
        out.type = REG_SZ;
        out.text = v["data"].get<std::string>();
        out.byte_count = v.value("bytes", DWORD{0});
        if (!(flags & RRF_RT_REG_SZ)) return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    } else if (type == "REG_DWORD" && v.contains("data") && v["data"].is_number_unsigned()) {
        out.type = REG_DWORD;
        out.dword = v["data"].get<DWORD>();
        out.byte_count = 4;
        if (!(flags & RRF_RT_REG_DWORD)) return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    } else {
        return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    }
    return out;
}

}  // namespace kelvane::platform
