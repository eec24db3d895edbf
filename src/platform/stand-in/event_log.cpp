// The event log on the stand-in: channels as folders of the stand-in root, events as JSON
// lines, and the small query language that the program's own queries use.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/detail/utf.hpp"
#include "platform/event_log.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/net_control.hpp"

namespace kelvane::platform {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

EVT_VARIANT value_of(const json& v);

// Parsed once and shared by the result sets and event handles that hold it.
struct StoredEvent {
    std::uint64_t record_id = 0;
    std::uint64_t event_id = 0;
    std::int64_t time_ms = 0;
    EVT_VARIANT pid;
    std::map<std::string, EVT_VARIANT, std::less<>> data;
};
using EventPtr = std::shared_ptr<const StoredEvent>;

enum class Op { Eq, Gt, Ge, Lt, Le };

struct Query {
    std::optional<std::uint64_t> event_id;
    std::vector<std::pair<Op, std::uint64_t>> record;
    std::optional<std::uint64_t> max_age_ms;
};

struct ResultSet {
    std::vector<EventPtr> events;
    std::size_t next = 0;
};
enum class Field { EventId, RecordId, SystemTime, ProcessId, Data };
struct ValuePath {
    Field field;
    std::string name;  // of a Data value
};
struct Context {
    std::vector<ValuePath> paths;
};
struct ChannelConfig {
    bool enabled = false;
};
using Object = std::variant<ResultSet, Context, EventPtr, ChannelConfig>;

struct Store {
    std::mutex m;
    std::map<std::uintptr_t, Object> handles;
    std::uintptr_t next = 0x7000;
    std::optional<std::int64_t> now_ms;
};
Store& store() {
    static Store* s = new Store;  // event handles may be closed from threads that outlive main()
    return *s;
}

EVT_HANDLE keep(Object o) {
    auto& s = store();
    std::lock_guard lock(s.m);
    const std::uintptr_t h = ++s.next;
    s.handles.emplace(h, std::move(o));
    return EVT_HANDLE{h};
}

std::int64_t system_now_ms() {
    auto& s = store();
    {
        std::lock_guard lock(s.m);
        if (s.now_ms) return *s.now_ms;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- the query subset ----

struct Parser {
    std::string_view s;
    std::size_t pos = 0;
    void blanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    }
    bool eat(std::string_view word) {
        blanks();
        if (s.substr(pos, word.size()) != word) return false;
        pos += word.size();
        return true;
    }
    bool number(std::uint64_t& v) {
        blanks();
        auto [p, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v);
        if (ec != std::errc()) return false;
        pos = static_cast<std::size_t>(p - s.data());
        return true;
    }
    bool op(Op& o) {
        blanks();
        if (eat(">="))
            o = Op::Ge;
        else if (eat("<="))
            o = Op::Le;
        else if (eat(">"))
            o = Op::Gt;
        else if (eat("<"))
            o = Op::Lt;
        else if (eat("="))
            o = Op::Eq;
        else
            return false;
        return true;
    }
    bool condition(Query& q) {
        std::uint64_t v = 0;
        Op o{};
        if (eat("EventRecordID")) {
            if (!op(o) || !number(v)) return false;
            q.record.emplace_back(o, v);
            return true;
        }
        if (eat("EventID")) {
            if (!eat("=") || !number(v)) return false;
            q.event_id = v;
            return true;
        }
        if (eat("TimeCreated")) {
            if (!eat("[") || !eat("timediff(@SystemTime)") || !eat("<=") || !number(v) || !eat("]")) return false;
            q.max_age_ms = v;
            return true;
        }
        return false;
    }
};

std::optional<Query> parse_query(std::string_view text) {
    Parser p{text};
    Query q;
    if (!p.eat("*") || !p.eat("[") || !p.eat("System") || !p.eat("[")) return std::nullopt;
    do {
        if (!p.condition(q)) return std::nullopt;
    } while (p.eat("and"));
    if (!p.eat("]") || !p.eat("]")) return std::nullopt;
    p.blanks();
    if (p.pos != text.size()) return std::nullopt;
    return q;
}

bool compare(Op o, std::uint64_t a, std::uint64_t b) {
    switch (o) {
    case Op::Eq: return a == b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    }
    return false;
}

EventPtr parse_event(std::string_view line) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_object()) return nullptr;
    auto ptr = std::make_shared<StoredEvent>();
    StoredEvent& e = *ptr;
    auto number = [&](const char* key) -> std::uint64_t {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    e.record_id = number("record_id");
    e.event_id = number("event_id");
    if (auto it = j.find("time_ms"); it != j.end() && it->is_number_integer()) e.time_ms = it->get<std::int64_t>();
    if (auto it = j.find("pid"); it != j.end() && it->is_number_unsigned()) e.pid = value_of(*it);
    if (auto it = j.find("data"); it != j.end() && it->is_object())
        for (const auto& [key, value] : it->items()) e.data.emplace(key, value_of(value));
    return ptr;
}

std::string read_all(const fs::path& p, std::uintmax_t from = 0) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto end = static_cast<std::uintmax_t>(in.tellg());
    if (end <= from) return {};
    std::string text(end - from, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

void parse_lines(std::string_view text, std::vector<EventPtr>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        if (auto e = parse_event(text.substr(pos, end - pos))) out.push_back(std::move(e));
        pos = end + 1;
    }
}

// The parsed events of each channel file. Channels are only appended to (or cleared and
// written afresh), so a file that grew is read from where the last read stopped.
struct ParsedFile {
    std::uintmax_t size = 0;
    fs::file_time_type mtime{};
    std::vector<EventPtr> events;
};

// Calls `visit` with every event of the file, in file order.
template <class Visit>
void for_each_event(const fs::path& file, Visit&& visit) {
    static std::mutex m;
    static std::map<std::string, ParsedFile> parsed;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    std::lock_guard lock(m);
    if (ec) {
        parsed.erase(file.string());
        return;
    }
    const auto mtime = fs::last_write_time(file, ec);
    ParsedFile& f = parsed[file.string()];
    if (size == f.size && mtime == f.mtime) {
        for (const auto& e : f.events) visit(e);
        return;
    }
    if (size < f.size || f.size == 0) {
        f = ParsedFile{};
    } else {
        // Only a whole line at the old end is a sure sign the file grew by appending.
        const std::string last = read_all(file, f.size - 1);
        if (last.empty() || last.front() != '\n') f = ParsedFile{};
    }
    const std::string text = read_all(file, f.size);
    parse_lines(text, f.events);
    f.size += text.size();
    f.mtime = mtime;
    for (const auto& e : f.events) visit(e);
}

std::optional<ValuePath> parse_path(std::string_view p) {
    if (p == "Event/System/EventID") return ValuePath{Field::EventId, {}};
    if (p == "Event/System/EventRecordID") return ValuePath{Field::RecordId, {}};
    if (p == "Event/System/TimeCreated/@SystemTime") return ValuePath{Field::SystemTime, {}};
    if (p == "Event/System/Execution/@ProcessID") return ValuePath{Field::ProcessId, {}};
    constexpr std::string_view head = "Event/EventData/Data[@Name='", tail = "']";
    if (p.size() > head.size() + tail.size() && p.starts_with(head) && p.ends_with(tail))
        return ValuePath{Field::Data, std::string(p.substr(head.size(), p.size() - head.size() - tail.size()))};
    return std::nullopt;
}

EVT_VARIANT value_of(const json& v) {
    EVT_VARIANT out;
    if (v.is_string()) {
        out.Type = EvtVarTypeString;
        out.text = detail::utf8_to_utf16(v.get<std::string>());
    } else if (v.is_number_unsigned()) {
        out.Type = EvtVarTypeUInt32;
        out.number = v.get<std::uint64_t>() & 0xFFFFFFFFu;
    } else if (v.is_object() && v.contains("utf16") && v["utf16"].is_array()) {
        out.Type = EvtVarTypeString;
        for (const auto& u : v["utf16"])
            if (u.is_number_unsigned()) out.text += static_cast<char16_t>(u.get<std::uint32_t>());
    }
    return out;
}

EVT_VARIANT render_one(const ValuePath& path, const StoredEvent& e) {
    EVT_VARIANT v;
    switch (path.field) {
    case Field::EventId:
        v.Type = EvtVarTypeUInt16;
        v.number = e.event_id;
        break;
    case Field::RecordId:
        v.Type = EvtVarTypeUInt64;
        v.number = e.record_id;
        break;
    case Field::SystemTime:
        v.Type = EvtVarTypeFileTime;
        v.number = kUnixEpochAsFileTime + static_cast<std::uint64_t>(e.time_ms) * 10000u;
        break;
    case Field::ProcessId: v = e.pid; break;
    case Field::Data:
        if (auto it = e.data.find(path.name); it != e.data.end()) v = it->second;
        break;
    }
    return v;
}

std::string channel_folder_name(std::string_view channel) {
    std::string out;
    for (char c : channel) {
        if (c == '/')
            out += "%2F";
        else if (c == '\\')
            out += "%5C";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

}  // namespace

EVT_HANDLE EvtQuery(EVT_HANDLE, std::string_view path, std::string_view query, DWORD flags, DWORD* error) {
    auto fail = [&](DWORD code) {
        if (error) *error = code;
        return EVT_HANDLE{};
    };
    if (!(flags & EvtQueryChannelPath)) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const fs::path dir = standin::event_channel_dir(path);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail(ERROR_EVT_CHANNEL_NOT_FOUND);
    auto q = parse_query(query);
    if (!q) return fail(ERROR_EVT_INVALID_QUERY);
    const std::int64_t now = system_now_ms();
    ResultSet set;
    for_each_event(dir / "events.jsonl", [&](const EventPtr& e) {
        if (q->event_id && e->event_id != *q->event_id) return;
        for (const auto& [o, v] : q->record)
            if (!compare(o, e->record_id, v)) return;
        if (q->max_age_ms && now - e->time_ms > static_cast<std::int64_t>(*q->max_age_ms)) return;
        set.events.push_back(e);
    });
    if (!(flags & EvtQueryForwardDirection)) std::reverse(set.events.begin(), set.events.end());
    return keep(std::move(set));
}

EVT_HANDLE EvtCreateRenderContext(const std::vector<std::string>& value_paths, DWORD) {
    Context c;
    for (const auto& p : value_paths) {
        auto path = parse_path(p);
        if (!path) return EVT_HANDLE{};
        c.paths.push_back(std::move(*path));
    }
    return keep(std::move(c));
}

bool EvtNext(EVT_HANDLE result_set, DWORD wanted, std::vector<EVT_HANDLE>& events, DWORD, DWORD) {
    events.clear();
    std::vector<EventPtr> taken;
    {
        auto& s = store();
        std::lock_guard lock(s.m);
        auto it = s.handles.find(result_set.value);
        if (it == s.handles.end()) return false;
        auto* set = std::get_if<ResultSet>(&it->second);
        if (!set) return false;
        while (set->next < set->events.size() && taken.size() < wanted) taken.push_back(set->events[set->next++]);
    }
    for (auto& e : taken) events.push_back(keep(std::move(e)));
    return !events.empty();
}

DWORD EvtRender(EVT_HANDLE context, EVT_HANDLE event, DWORD, DWORD buffer_size, std::vector<EVT_VARIANT>& values,
                DWORD* buffer_used, DWORD* property_count) {
    values.clear();
    auto& s = store();
    std::lock_guard lock(s.m);
    auto c = s.handles.find(context.value);
    auto e = s.handles.find(event.value);
    if (c == s.handles.end() || e == s.handles.end()) return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    const auto* ctx = std::get_if<Context>(&c->second);
    const auto* ev = std::get_if<EventPtr>(&e->second);
    if (!ctx || !ev || !*ev) return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    std::vector<EVT_VARIANT> out;
    std::size_t need = 16 * ctx->paths.size();
    for (const auto& p : ctx->paths) {
        out.push_back(render_one(p, **ev));
        if (out.back().Type == EvtVarTypeString) need += 2 * (out.back().text.size() + 1);
    }
    if (buffer_used) *buffer_used = static_cast<DWORD>(need);
    if (property_count) *property_count = static_cast<DWORD>(out.size());
    if (need > buffer_size) return ERROR_INSUFFICIENT_BUFFER;
    values = std::move(out);
    return static_cast<DWORD>(ERROR_SUCCESS);
}

bool EvtClose(EVT_HANDLE handle) {
    auto& s = store();
    std::lock_guard lock(s.m);
    return s.handles.erase(handle.value) > 0;
}

EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE, std::string_view channel, DWORD) {
    const fs::path dir = standin::event_channel_dir(channel);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return EVT_HANDLE{};
    ChannelConfig cfg;
    json j = json::parse(read_all(dir / "channel.json"), nullptr, false);
    if (j.is_object() && j.contains("enabled") && j["enabled"].is_boolean()) cfg.enabled = j["enabled"].get<bool>();
    return keep(cfg);
}

bool EvtGetChannelConfigProperty(EVT_HANDLE config, DWORD property_id, DWORD, DWORD buffer_size, EVT_VARIANT* value,
                                 DWORD* buffer_used) {
    auto& s = store();
    std::lock_guard lock(s.m);
    auto it = s.handles.find(config.value);
    if (it == s.handles.end() || property_id != EvtChannelConfigEnabled || !value) return false;
    const auto* cfg = std::get_if<ChannelConfig>(&it->second);
    if (!cfg) return false;
    if (buffer_used) *buffer_used = 16;
    if (buffer_size < 16) return false;
    value->Type = EvtVarTypeBoolean;
    value->number = cfg->enabled ? 1 : 0;
    value->text.clear();
    return true;
}

namespace standin {

std::string event_channel_dir(std::string_view channel) {
    return sim_root() + "/eventlog/" + channel_folder_name(channel);
}

void set_event_channel(std::string_view channel, bool enabled) {
    const fs::path dir = event_channel_dir(channel);
    fs::create_directories(dir);
    std::ofstream(dir / "channel.json", std::ios::binary | std::ios::trunc) << json{{"enabled", enabled}}.dump();
}

void append_event(std::string_view channel, const nlohmann::json& event) {
    const fs::path dir = event_channel_dir(channel);
    fs::create_directories(dir);
    std::ofstream(dir / "events.jsonl", std::ios::binary | std::ios::app) << event.dump() << '\n';
}

void clear_events(std::string_view channel) {
    const fs::path dir = event_channel_dir(channel);
    std::error_code ec;
    fs::remove(dir / "events.jsonl", ec);
}

void set_event_log_now(std::optional<std::int64_t> ms) {
    auto& s = store();
    std::lock_guard lock(s.m);
    s.now_ms = ms;
}

}  // namespace standin

}  // namespace kelvane::platform
