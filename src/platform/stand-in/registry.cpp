// The stand-in registry: registry.json under the root, shaped
//   { "HKCU": { "<key path>": { "<value name>": { "type": "REG_SZ", "data": "...",
//                                                "bytes": 86 } } } }
// (REG_DWORD values hold a number in "data"; values of any other type, or bytes set as they
// are, hold {"code": <type>, "hex": "<bytes>"}). Every call re-reads the file under the
// file lock and writes it back atomically, so other processes see a change at once. The
// objects keep their members in written order: that is the order of enumeration.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "platform/detail/utf.hpp"
#include "platform/registry.hpp"
#include "platform/stand-in/admin_control.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using json = nlohmann::ordered_json;
using standin::detail::FileLock;
using standin::detail::Tx;

namespace {

// Serves registry calls from a JSON file. Reads and writes of single values build a Store, which
// takes the lock and loads the file while it is constructed; writers then change the tree in
// memory and save it whole before the Store goes away. Opening a key works differently:
// RegOpenKeyExW turns its values into a constant snapshot, shared with a cache in this process,
// and RegEnumValueW walks that snapshot by index without touching the file. A handle therefore
// shows the values as they were when it was opened, until RegCloseKey drops it.
std::string root_name(HKEY root) {
    if (root == HKEY_CURRENT_USER) return "HKCU";
    if (root == HKEY_LOCAL_MACHINE) return "HKLM";
    return {};
}

// Strips backslashes at the ends only, so "\Software\App\" and "Software\App" name the same key. A
// path of nothing but backslashes comes out empty.
std::string trim_key(std::string_view k) {
    while (!k.empty() && k.front() == '\\') k.remove_prefix(1);
    while (!k.empty() && k.back() == '\\') k.remove_suffix(1);
    return std::string(k);
}

// The order of the members matters, as they are initialised in it: lock and path need tx, and
// load() needs path and has to run under the lock. Keep one Store alive from the read to save(),
// or another process could write in between and lose its change.
struct Store {
    Tx tx;
    FileLock lock{tx.md, "registry"};
    std::string path = standin::detail::file_path(tx.md, "registry.json");
    json data = load();

    json load() {
        auto text = base::read_file(path);
        if (!text) return json::object();
        // With exceptions switched off, a parse error yields a discarded value, which fails
        // is_object() just as a file holding an array or a number does.
        json j = json::parse(*text, nullptr, false);
        if (j.is_object()) return j;
        // Keep the damaged file for inspection rather than overwrite what it held.
        std::error_code ec;
        std::filesystem::rename(path, path + ".bad", ec);
        base::diag("platform", "registry.json unreadable, moved aside");
        return json::object();
    }
    bool save() { return standin::detail::write_file_atomic(path, data.dump(2) + "\n"); }

    // Null means an unknown root or, without create, a hive not written yet. The pointer leads
    // into data, and ordered_json keeps its members in a vector, so adding another hive would
    // invalidate it.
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
        // Keys lie flat under their full path, so one scan finds a key without walking down from
        // its parents. The first match in file order wins.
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
    // Indexing with a different case would add a second entry, so the stored spelling is used if
    // there is one: a write to "software\app" lands in an existing "Software\App".
    const std::string stored_key = Store::find_key(*hive, key).value_or(key);
    json& values = (*hive)[stored_key];
    // A key that operator[] has just added is null and becomes an object here.
    if (!values.is_object()) values = json::object();
    const std::string stored_name = Store::find_value(values, name).value_or(std::string(name));
    values[stored_name] = std::move(value);
    return s.save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, std::string_view text) {
    // The size is counted in UTF-16 with the terminator, not in UTF-8: "abc" gives 2 * (3 + 1) = 8
    // bytes.
    const auto units = detail::utf8_to_utf16(text).size();
    return set_value(root, sub_key, value_name,
                     json{{"type", "REG_SZ"}, {"data", std::string(text)}, {"bytes", 2 * (units + 1)}});
}

LSTATUS RegSetKeyValueW(HKEY root, std::string_view sub_key, std::string_view value_name, DWORD value) {
    return set_value(root, sub_key, value_name, json{{"type", "REG_DWORD"}, {"data", value}, {"bytes", 4}});
}

// Removes the value only; a key that loses its last value stays in the file as an empty object.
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
    // Names are collected first because erasing inside the loop would invalidate its iterators.
    std::vector<std::string> doomed;
    for (auto it = hive->begin(); it != hive->end(); ++it) {
        const std::string k = detail::ascii_lower(it.key());
        // The added backslash keeps siblings apart: "software\app" takes "software\app\x" along
        // but leaves "software\apple". An empty path matches every key of the hive.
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
        // Taken from the record as written, not worked out from the text; 0 if the member is
        // absent.
        out.byte_count = v.value("bytes", DWORD{0});
        // The flags are checked only once the value is found, so a missing value is reported as
        // not found whatever type was asked for.
        if (!(flags & RRF_RT_REG_SZ)) return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    } else if (type == "REG_DWORD" && v.contains("data") && v["data"].is_number_unsigned()) {
        out.type = REG_DWORD;
        out.dword = v["data"].get<DWORD>();
        out.byte_count = 4;
        if (!(flags & RRF_RT_REG_DWORD)) return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    } else {
        // Values kept as code and hex have no "type" and end here; their bytes can be had through
        // RegEnumValueW.
        return std::unexpected(ERROR_UNSUPPORTED_TYPE);
    }
    return out;
}

namespace {

// What a value's data is as Windows would hand it out.
std::vector<BYTE> value_bytes(const json& v, DWORD& type) {
    std::vector<BYTE> out;
    const std::string name = v.value("type", "");
    if (name == "REG_SZ" && v.contains("data") && v["data"].is_string()) {
        type = REG_SZ;
        // Low byte first, whatever the host's order: "A" becomes 41 00, and the terminator below
        // makes it four bytes.
        for (char16_t u : detail::utf8_to_utf16(v["data"].get_ref<const std::string&>())) {
            out.push_back(static_cast<BYTE>(u & 0xFF));
            out.push_back(static_cast<BYTE>(u >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    } else if (name == "REG_DWORD" && v.contains("data") && v["data"].is_number_unsigned()) {
        type = REG_DWORD;
        const DWORD d = v["data"].get<DWORD>();
        // Little-endian as well: 0x12345678 comes out as 78 56 34 12.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(d >> (8 * i)));
    } else {
        type = v.value("code", REG_BINARY);
        const std::string hex = v.value("hex", "");
        // Setting bit 0x20 folds upper case into lower, so 'B' and 'b' both give 11.
        auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        // Takes digits in pairs; an odd one at the end is ignored.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<BYTE>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return out;
}

struct OpenValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
using Snapshot = std::shared_ptr<const std::vector<OpenValue>>;
// The mutex guards the handles, the counter and the cache. Snapshots are constant and
// reference-counted, so a cache entry can be replaced while open handles still hold the older one.
struct OpenKeys {
    std::mutex m;
    std::map<std::uintptr_t, Snapshot> keys;
    std::uintptr_t next = 0x5000;
    // The values of each key as last read, with the version of registry.json they came from,
    // so opening a key again without a change in between parses nothing.
    struct Cached {
        struct stat st {};
        Snapshot values;
    };
    std::map<std::string, Cached> cache;
};
OpenKeys& open_keys() {
    static OpenKeys* k = new OpenKeys;  // keys may be closed after main() returned
    return *k;
}

bool same_file(const struct stat& a, const struct stat& b) {
    // Size and whole seconds would miss a rewrite of equal length within the same second, so the
    // inode and the nanoseconds are compared too.
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY root, std::string_view sub_key, DWORD options, DWORD sam, HKEY* key) {
    (void)options;
    (void)sam;
    *key = HKEY{};
    const std::string hive_name = root_name(root);
    if (hive_name.empty()) return ERROR_FILE_NOT_FOUND;
    auto& k = open_keys();
    Snapshot values;
    {
        Tx tx;
        // Held from stat() to the end of the read, so that the version noted in the cache is the
        // one the values came from.
        FileLock lock{tx.md, "registry"};
        const std::string path = standin::detail::file_path(tx.md, "registry.json");
        // The path keeps different registry files apart, and lower case lets every spelling of a
        // key share one entry.
        const std::string cache_key = path + "|" + hive_name + "\\" + detail::ascii_lower(trim_key(sub_key));
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
        {
            // The file lock comes before this mutex; keep that order. The mutex is let go before
            // parsing, so other handles can be enumerated meanwhile.
            std::lock_guard g(k.m);
            auto hit = k.cache.find(cache_key);
            if (hit != k.cache.end() && same_file(hit->second.st, st)) values = hit->second.values;
        }
        if (!values) {
            auto text = base::read_file(path);
            const json data = text ? json::parse(*text, nullptr, false) : json();
            // Failures are not cached, so the next call looks at the file again.
            if (!data.is_object() || !data.contains(hive_name)) return ERROR_FILE_NOT_FOUND;
            const json& hive = data[hive_name];
            auto name = Store::find_key(hive, trim_key(sub_key));
            if (!name) return ERROR_FILE_NOT_FOUND;
            const json& stored = hive[*name];
            auto list = std::make_shared<std::vector<OpenValue>>();
            // A key whose stored value is no object still opens, with nothing to enumerate.
            if (stored.is_object()) {
                list->reserve(stored.size());
                for (auto it = stored.begin(); it != stored.end(); ++it) {
                    OpenValue v;
                    v.name = detail::utf8_to_utf16(it.key());
                    v.data = value_bytes(it.value(), v.type);
                    list->push_back(std::move(v));
                }
            }
            values = std::move(list);
            std::lock_guard g(k.m);
            k.cache[cache_key] = {st, values};
        }
    }
    std::lock_guard g(k.m);
    // Counts up by 4 from the start value, so the first handle is 0x5004 and a closed handle's
    // number is not handed out to the next key.
    const std::uintptr_t value = (k.next += 4);
    k.keys.emplace(value, std::move(values));
    *key = HKEY{value};
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    auto& k = open_keys();
    std::lock_guard g(k.m);
    // erase() returns 0 for a handle that is unknown or already closed.
    return k.keys.erase(key.value) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_units, DWORD* type, BYTE* data,
                      DWORD* data_bytes) {
    auto& k = open_keys();
    std::lock_guard g(k.m);
    auto it = k.keys.find(key.value);
    if (it == k.keys.end()) return ERROR_INVALID_HANDLE;
    // Callers count index up from 0 until this answer ends the enumeration.
    if (index >= it->second->size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    const OpenValue& v = (*it->second)[index];
    const auto size = static_cast<DWORD>(v.data.size());
    // Room is given in UTF-16 units including the terminator, while the length handed back leaves
    // it out: "Run" needs 4 and reports 3.
    const bool name_fits = v.name.size() + 1 <= *name_units;
    const bool data_fits = !data || size <= *data_bytes;
    if (type) *type = v.type;
    if (data_bytes) {
        // The room is saved before the needed size overwrites it. With room for 4, a 10-byte value
        // reports 10 and ERROR_MORE_DATA and copies nothing; without a data buffer the call just
        // reports the size.
        const DWORD room = *data_bytes;
        *data_bytes = size;
        if (data && size > room) return ERROR_MORE_DATA;
    }
    // Nothing has been copied at this point and *name_units is unchanged, though type and data
    // size may be set already.
    if (!name_fits || !data_fits) return ERROR_MORE_DATA;
    std::copy(v.name.begin(), v.name.end(), name);
    name[v.name.size()] = u'\0';
    *name_units = static_cast<DWORD>(v.name.size());
    if (data) std::copy(v.data.begin(), v.data.end(), data);
    return ERROR_SUCCESS;
}

}  // namespace kelvane::platform

namespace kelvane::platform::standin {

// Builds the same layout as value_bytes() does for a REG_SZ, terminator included.
std::vector<BYTE> utf16_bytes(std::string_view text) {
    std::vector<BYTE> out;
    for (char16_t u : platform::detail::utf8_to_utf16(text)) {
        out.push_back(static_cast<BYTE>(u & 0xFF));
        out.push_back(static_cast<BYTE>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// All values go through one Store and one save, so others reading under the lock see the whole set
// at once.
void set_registry_values(HKEY root, std::string_view sub_key, const std::vector<RegistryValue>& values) {
    Store s;
    json* hive = s.hive(root, true);
    if (!hive) return;
    const std::string key = trim_key(sub_key);
    const std::string stored_key = Store::find_key(*hive, key).value_or(key);
    json& stored = (*hive)[stored_key];
    if (!stored.is_object()) stored = json::object();
    static constexpr char kHex[] = "0123456789abcdef";
    for (const auto& v : values) {
        const std::string name = Store::find_value(stored, v.name).value_or(v.name);
        // A well-formed REG_SZ is kept as text, as RegSetKeyValueW keeps it (and reads faster).
        if (v.type == REG_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0 && v.data.end()[-1] == 0 &&
            v.data.end()[-2] == 0) {
            std::u16string units;
            // Stops before the last unit to leave out the terminator: 8 bytes give three units.
            for (std::size_t i = 0; i + 2 < v.data.size(); i += 2)
                units.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
            std::string text = platform::detail::utf16_to_utf8(units);
            // Kept as text only if it converts back to the same units; otherwise the exact bytes
            // are stored as hex below.
            if (platform::detail::utf8_to_utf16(text) == units) {
                stored[name] = json{{"type", "REG_SZ"}, {"data", std::move(text)}, {"bytes", v.data.size()}};
                continue;
            }
        }
        std::string hex;
        hex.reserve(2 * v.data.size());
        for (BYTE b : v.data) {
            // High half first, as value_bytes() reads it: 0xA5 becomes "a5".
            hex += kHex[b >> 4];
            hex += kHex[b & 0xF];
        }
        stored[name] = json{{"code", v.type}, {"hex", std::move(hex)}, {"bytes", v.data.size()}};
    }
    // The caller gets no result, so a failed write shows only in the diagnostics.
    if (!s.save()) base::diag("platform", "cannot write registry.json");
}

}  // namespace kelvane::platform::standin
