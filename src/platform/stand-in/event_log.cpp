// The event log on the stand-in: channels as folders of the stand-in root, events as JSON
// lines, and the small query language that the program's own queries use.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "platform/detail/utf.hpp"
#include "platform/event_log.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/stand-in/net_control.hpp"

namespace kelvane::platform {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

EVT_VARIANT value_of(const json& v);

// Parsed once, when its line is first read.
struct StoredEvent {
    std::uint64_t record_id = 0;
    std::uint64_t event_id = 0;
    std::int64_t time_ms = 0;
    EVT_VARIANT pid;
    // In one piece with the names inside (they are short), so that rendering an event reads
    // one block of memory instead of walking a tree of scattered nodes.
    std::vector<std::pair<std::string, EVT_VARIANT>> data;
};

// The events of one read of a channel file, in file order. The cache, the result sets and
// the event handles share a block, so a later read never moves the events they point to.
struct Block {
    std::vector<StoredEvent> events;
};
using BlockPtr = std::shared_ptr<const Block>;
using EventPtr = std::shared_ptr<const StoredEvent>;  // shares its block's ownership

enum class Op { Eq, Gt, Ge, Lt, Le };

struct Query {
    std::optional<std::uint64_t> event_id;
    std::vector<std::pair<Op, std::uint64_t>> record;
    std::optional<std::uint64_t> max_age_ms;
};

struct ResultSet {
    std::vector<BlockPtr> blocks;
    std::vector<std::pair<std::uint32_t, const StoredEvent*>> events;  // (index in blocks, event)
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
using Object = std::variant<std::monostate, ResultSet, Context, EventPtr, ChannelConfig>;

// Handles are slots of one table: a query hands out one per event, so opening and closing
// one must cost no allocation. The upper half of a handle is its slot's generation, so a
// closed handle does not reach the object that reuses its slot.
struct Slot {
    std::uint32_t generation = 0;
    Object object;
};
struct Store {
    std::mutex m;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free;
    std::optional<std::int64_t> now_ms;
};
Store& store() {
    static Store* s = new Store;  // event handles may be closed from threads that outlive main()
    return *s;
}

EVT_HANDLE keep_locked(Store& s, Object&& o) {
    std::uint32_t index = 0;
    if (s.free.empty()) {
        index = static_cast<std::uint32_t>(s.slots.size());
        s.slots.emplace_back();
    } else {
        index = s.free.back();
        s.free.pop_back();
    }
    Slot& slot = s.slots[index];
    slot.object = std::move(o);
    ++slot.generation;
    return EVT_HANDLE{static_cast<std::uintptr_t>(slot.generation) << 32 | (index + 1u)};
}

EVT_HANDLE keep(Object o) {
    auto& s = store();
    std::lock_guard lock(s.m);
    return keep_locked(s, std::move(o));
}

Object* find_locked(Store& s, EVT_HANDLE h) {
    const std::uintptr_t index = h.value & 0xFFFFFFFFu;
    if (index == 0 || index > s.slots.size()) return nullptr;
    Slot& slot = s.slots[index - 1];
    if (slot.generation != (h.value >> 32) || std::holds_alternative<std::monostate>(slot.object)) return nullptr;
    return &slot.object;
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

// The record ids the conditions allow, as one closed range; empty when lo > hi.
std::pair<std::uint64_t, std::uint64_t> record_range(const Query& q) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t lo = 0, hi = kMax;
    for (const auto& [o, v] : q.record) {
        switch (o) {
        case Op::Eq:
            lo = std::max(lo, v);
            hi = std::min(hi, v);
            break;
        case Op::Gt:
            if (v == kMax) return {1, 0};
            lo = std::max(lo, v + 1);
            break;
        case Op::Ge: lo = std::max(lo, v); break;
        case Op::Lt:
            if (v == 0) return {1, 0};
            hi = std::min(hi, v - 1);
            break;
        case Op::Le: hi = std::min(hi, v); break;
        }
    }
    return {lo, hi};
}

// The oldest time that timediff(@SystemTime) <= max_age lets through: now - max_age, held
// at the smallest time when the age reaches back further.
std::int64_t oldest_time(std::int64_t now, std::uint64_t max_age) {
    const std::uint64_t room = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(INT64_MIN);
    if (max_age >= room) return INT64_MIN;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - max_age);
}

StoredEvent* parse_event_into(std::string_view line, std::vector<StoredEvent>& out);

// ---- the channel file and its index ----

// What has been read of a channel's events.jsonl. Channels are only appended to (or
// cleared and written afresh): the bytes read so far end with `tail`, and a file whose
// bytes at that place still are `tail` has only grown. Only whole lines are read, so a line
// that is still being written is read once it is complete.
struct ChannelFile {
    std::uintmax_t consumed = 0;
    std::string tail;
    std::vector<BlockPtr> blocks;
    // The index: while record ids rise and times do not fall through the file, a query
    // finds its first and last event by bisection instead of looking at every event.
    bool ids_rise = true, times_rise = true;
    std::uint64_t last_id = 0;
    std::int64_t last_time = INT64_MIN;
    bool any = false;
};
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kMostBlocks = 32;  // more are merged into one, so a query visits few

// The bytes of `file` from `from` to its end; empty when it cannot be read that far. (The
// base reader reads whole files; this one reads only what an append added.)
std::string read_from(const fs::path& file, std::uintmax_t from) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto end = static_cast<std::uintmax_t>(in.tellg());
    if (end <= from) return {};
    std::string text(end - from, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Brings the cache of `file` up to date and returns its blocks and index flags.
struct Snapshot {
    std::vector<BlockPtr> blocks;
    bool ids_rise = true, times_rise = true;
};

Snapshot channel_events(const fs::path& file) {
    static std::mutex m;
    static std::map<std::string, ChannelFile> files;
    std::lock_guard lock(m);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        files.erase(file.string());
        return {};
    }
    ChannelFile& f = files[file.string()];
    std::string text;
    if (f.consumed > 0 && size >= f.consumed) {
        text = read_from(file, f.consumed - f.tail.size());
        if (text.starts_with(f.tail))
            text.erase(0, f.tail.size());
        else
            f = ChannelFile{};  // rewritten: read afresh
    } else {
        f = ChannelFile{};
    }
    if (f.consumed == 0) {
        auto whole = base::read_file(file);
        text = whole ? std::move(*whole) : std::string();
    }
    const std::size_t whole_lines = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (whole_lines > 0) {
        auto block = std::make_shared<Block>();
        std::size_t pos = 0;
        while (pos < whole_lines) {
            const std::size_t end = text.find('\n', pos);
            if (const StoredEvent* e = parse_event_into(std::string_view(text).substr(pos, end - pos), block->events)) {
                if (f.any && e->record_id <= f.last_id) f.ids_rise = false;
                if (f.any && e->time_ms < f.last_time) f.times_rise = false;
                f.last_id = e->record_id;
                f.last_time = e->time_ms;
                f.any = true;
            }
            pos = end + 1;
        }
        if (!block->events.empty()) f.blocks.push_back(std::move(block));
        if (f.blocks.size() > kMostBlocks) {
            auto merged = std::make_shared<Block>();
            for (const auto& b : f.blocks)
                merged->events.insert(merged->events.end(), b->events.begin(), b->events.end());
            f.blocks.assign(1, std::move(merged));
        }
        f.tail += std::string_view(text).substr(0, whole_lines);
        if (f.tail.size() > kTailBytes) f.tail.erase(0, f.tail.size() - kTailBytes);
        f.consumed += whole_lines;
    }
    return Snapshot{f.blocks, f.ids_rise, f.times_rise};
}

StoredEvent* parse_event_into(std::string_view line, std::vector<StoredEvent>& out) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_object()) return nullptr;
    StoredEvent& e = out.emplace_back();
    auto number = [&](const char* key) -> std::uint64_t {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    e.record_id = number("record_id");
    e.event_id = number("event_id");
    if (auto it = j.find("time_ms"); it != j.end() && it->is_number_integer()) e.time_ms = it->get<std::int64_t>();
    if (auto it = j.find("pid"); it != j.end() && it->is_number_unsigned()) e.pid = value_of(*it);
    if (auto it = j.find("data"); it != j.end() && it->is_object())
        for (const auto& [key, value] : it->items()) e.data.emplace_back(key, value_of(value));
    return &e;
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

// The stored value a path renders for the process id and Data paths; null for the other
// paths and for a Data value the event does not have.
const EVT_VARIANT* stored_value(const ValuePath& path, const StoredEvent& e) {
    if (path.field == Field::ProcessId) return &e.pid;
    if (path.field == Field::Data)
        for (const auto& [name, value] : e.data)
            if (name == path.name) return &value;
    return nullptr;
}

// Fills `v` in place, so a caller's vector of values keeps the room of its texts.
void render_into(const ValuePath& path, const StoredEvent& e, const EVT_VARIANT* stored, EVT_VARIANT& v) {
    v.number = 0;
    v.text.clear();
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
    case Field::ProcessId:
    case Field::Data:
        v.Type = stored ? stored->Type : EvtVarTypeNull;
        if (stored) {
            v.number = stored->number;
            v.text.assign(stored->text);
        }
        break;
    }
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

// Channels every Windows has from the start, whether or not anything was ever written to
// them (the DNS client's is there and switched off); any other channel exists once its
// folder does.
constexpr std::string_view kSystemChannels[] = {"Microsoft-Windows-DNS-Client/Operational"};

bool channel_exists(std::string_view channel) {
    std::error_code ec;
    if (fs::is_directory(standin::event_channel_dir(channel), ec)) return true;
    return std::ranges::find(kSystemChannels, channel) != std::end(kSystemChannels);
}

}  // namespace

EVT_HANDLE EvtQuery(EVT_HANDLE, std::string_view path, std::string_view query, DWORD flags, DWORD* error) {
    auto fail = [&](DWORD code) {
        if (error) *error = code;
        return EVT_HANDLE{};
    };
    if (!(flags & EvtQueryChannelPath)) return fail(static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (!channel_exists(path)) return fail(ERROR_EVT_CHANNEL_NOT_FOUND);
    const fs::path dir = standin::event_channel_dir(path);
    auto q = parse_query(query);
    if (!q) return fail(ERROR_EVT_INVALID_QUERY);
    const auto [lo, hi] = record_range(*q);
    const std::int64_t oldest = q->max_age_ms ? oldest_time(system_now_ms(), *q->max_age_ms) : INT64_MIN;
    Snapshot snap = channel_events(dir / "events.jsonl");
    ResultSet set;
    if (lo <= hi) {
        for (std::size_t b = 0; b < snap.blocks.size(); ++b) {
            const auto& events = snap.blocks[b]->events;
            auto first = events.begin(), last = events.end();
            if (snap.ids_rise) {
                first = std::lower_bound(first, last, lo,
                                         [](const StoredEvent& e, std::uint64_t v) { return e.record_id < v; });
                last = std::upper_bound(first, last, hi,
                                        [](std::uint64_t v, const StoredEvent& e) { return v < e.record_id; });
            }
            if (snap.times_rise)
                first = std::lower_bound(first, last, oldest,
                                         [](const StoredEvent& e, std::int64_t t) { return e.time_ms < t; });
            for (auto it = first; it != last; ++it) {
                const StoredEvent& e = *it;
                if (e.record_id < lo || e.record_id > hi || e.time_ms < oldest) continue;
                if (q->event_id && e.event_id != *q->event_id) continue;
                set.events.emplace_back(static_cast<std::uint32_t>(set.blocks.size()), &e);
            }
            if (!set.events.empty() && set.events.back().first == set.blocks.size())
                set.blocks.push_back(snap.blocks[b]);
        }
    }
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
    auto& s = store();
    std::lock_guard lock(s.m);
    Object* o = find_locked(s, result_set);
    auto* set = o ? std::get_if<ResultSet>(o) : nullptr;
    if (!set) return false;
    const std::size_t take = std::min<std::size_t>(wanted, set->events.size() - set->next);
    // Taken out first: a new handle may move the slot that holds the set.
    std::vector<EventPtr> taken;
    taken.reserve(take);
    for (std::size_t i = 0; i < take; ++i) {
        const auto& [block, event] = set->events[set->next++];
        taken.emplace_back(set->blocks[block], event);
    }
    for (auto& e : taken) events.push_back(keep_locked(s, std::move(e)));
    return !events.empty();
}

DWORD EvtRender(EVT_HANDLE context, EVT_HANDLE event, DWORD, DWORD buffer_size, std::vector<EVT_VARIANT>& values,
                DWORD* buffer_used, DWORD* property_count) {
    auto& s = store();
    std::lock_guard lock(s.m);
    Object* c = find_locked(s, context);
    Object* e = find_locked(s, event);
    const auto* ctx = c ? std::get_if<Context>(c) : nullptr;
    const auto* ev = e ? std::get_if<EventPtr>(e) : nullptr;
    if (!ctx || !ev || !*ev) {
        values.clear();
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    }
    thread_local std::vector<const EVT_VARIANT*> stored;
    stored.clear();
    std::size_t need = 16 * ctx->paths.size();
    for (const auto& p : ctx->paths) {
        stored.push_back(stored_value(p, **ev));
        if (stored.back() && stored.back()->Type == EvtVarTypeString) need += 2 * (stored.back()->text.size() + 1);
    }
    if (buffer_used) *buffer_used = static_cast<DWORD>(need);
    if (property_count) *property_count = static_cast<DWORD>(ctx->paths.size());
    if (need > buffer_size) {
        values.clear();
        return ERROR_INSUFFICIENT_BUFFER;
    }
    values.resize(ctx->paths.size());
    for (std::size_t i = 0; i < ctx->paths.size(); ++i) render_into(ctx->paths[i], **ev, stored[i], values[i]);
    return static_cast<DWORD>(ERROR_SUCCESS);
}

bool EvtClose(EVT_HANDLE handle) {
    auto& s = store();
    std::lock_guard lock(s.m);
    Object* o = find_locked(s, handle);
    if (!o) return false;
    *o = std::monostate{};
    s.free.push_back(static_cast<std::uint32_t>((handle.value & 0xFFFFFFFFu) - 1));
    return true;
}

EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE, std::string_view channel, DWORD) {
    if (!channel_exists(channel)) return EVT_HANDLE{};
    const fs::path dir = standin::event_channel_dir(channel);
    ChannelConfig cfg;
    const auto text = base::read_file(dir / "channel.json");
    const json j = text ? json::parse(*text, nullptr, false) : json();
    if (j.is_object() && j.contains("enabled") && j["enabled"].is_boolean()) cfg.enabled = j["enabled"].get<bool>();
    return keep(cfg);
}

bool EvtGetChannelConfigProperty(EVT_HANDLE config, DWORD property_id, DWORD, DWORD buffer_size, EVT_VARIANT* value,
                                 DWORD* buffer_used) {
    auto& s = store();
    std::lock_guard lock(s.m);
    Object* o = find_locked(s, config);
    if (!o || property_id != EvtChannelConfigEnabled || !value) return false;
    const auto* cfg = std::get_if<ChannelConfig>(o);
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

bool event_channel_exists(std::string_view channel) { return channel_exists(channel); }

bool set_event_channel(std::string_view channel, bool enabled) {
    const fs::path dir = event_channel_dir(channel);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !detail::write_file_atomic((dir / "channel.json").string(), json{{"enabled", enabled}}.dump())) {
        base::diag("platform", "cannot write the event channel " + std::string(channel));
        return false;
    }
    return true;
}

void append_event(std::string_view channel, const nlohmann::json& event) {
    static std::mutex m;  // one read-append-replace at a time
    std::lock_guard lock(m);
    const fs::path dir = event_channel_dir(channel);
    fs::create_directories(dir);
    const fs::path file = dir / "events.jsonl";
    std::string text;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto old = base::read_file(file);
        if (!old) {  // replacing what cannot be read would lose it
            base::diag("platform", "event not appended: " + old.error());
            return;
        }
        text = std::move(*old);
    }
    // An unfinished last line stays apart from the new event.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += event.dump();
    text += '\n';
    if (!detail::write_file_atomic(file.string(), text))
        base::diag("platform", "cannot write the events of " + std::string(channel));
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
