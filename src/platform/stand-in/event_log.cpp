// The event log on the stand-in: channels as folders of the stand-in root, events as JSON
// lines, and the small query language that the program's own queries use.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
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

// The texts of a block's events, in pieces that never move once written: the events hold
// views of them, so a read makes a few large allocations instead of several per event.
class Arena {
public:
    template <class T>
    T* take(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        if (pieces_.empty() || used_ + bytes > size_) {
            size_ = std::max(kPiece, bytes);
            pieces_.push_back(std::make_unique_for_overwrite<std::byte[]>(size_));
            used_ = 0;
        }
        T* at = reinterpret_cast<T*>(pieces_.back().get() + used_);
        used_ += bytes;
        return at;
    }
    template <class Char>
    std::basic_string_view<Char> copy(std::basic_string_view<Char> text) {
        if (text.empty()) return {};
        Char* at = take<Char>(text.size());
        std::copy(text.begin(), text.end(), at);
        return {at, text.size()};
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> pieces_;
    std::size_t used_ = 0, size_ = 0;
};

// A number or a text (in its block's arena) in 16 bytes: a large read keeps one per value.
// A text of ASCII alone, as nearly all are, is kept a byte a character and widened when it is
// rendered: a first read of many events touches half the memory.
class StoredValue {
public:
    StoredValue() = default;
    static StoredValue of_number(std::uint64_t n) {
        StoredValue v;
        v.kind_ = Kind::Number;
        v.number_ = n;
        return v;
    }
    static StoredValue of_text(std::u16string_view t) {
        StoredValue v;
        v.kind_ = Kind::Wide;
        v.size_ = static_cast<std::uint32_t>(t.size());
        v.wide_ = t.data();
        return v;
    }
    static StoredValue of_ascii(std::string_view t) {
        StoredValue v;
        v.kind_ = Kind::Narrow;
        v.size_ = static_cast<std::uint32_t>(t.size());
        v.narrow_ = t.data();
        return v;
    }
    EVT_VARIANT_TYPE type() const {
        return kind_ == Kind::Null ? EvtVarTypeNull : kind_ == Kind::Number ? EvtVarTypeUInt32 : EvtVarTypeString;
    }
    std::uint64_t number() const { return kind_ == Kind::Number ? number_ : 0; }
    std::size_t text_size() const { return kind_ == Kind::Wide || kind_ == Kind::Narrow ? size_ : 0; }
    // Its bytes in an event's record (see BlockBuilder::record): a kind byte, then a number in
    // 4 bytes or a text's length in 4 and its characters (UTF-16 ones at an even address).
    std::size_t record_size() const {
        return 1 + (kind_ == Kind::Null     ? 0
                    : kind_ == Kind::Number ? 4
                    : kind_ == Kind::Narrow ? 4 + std::size_t{size_}
                                            : 5 + 2 * std::size_t{size_});
    }
    std::byte* write(std::byte* at) const {
        *at++ = static_cast<std::byte>(kind_);
        if (kind_ == Kind::Null) return at;
        const std::uint32_t head = kind_ == Kind::Number ? static_cast<std::uint32_t>(number_) : size_;
        std::memcpy(at, &head, 4);
        at += 4;
        if (kind_ == Kind::Narrow) {
            if (size_ > 0) std::memcpy(at, narrow_, size_);
            at += size_;
        } else if (kind_ == Kind::Wide) {
            at += reinterpret_cast<std::uintptr_t>(at) & 1;
            if (size_ > 0) std::memcpy(at, wide_, 2 * std::size_t{size_});
            at += 2 * std::size_t{size_};
        }
        return at;
    }
    static StoredValue read(const std::byte*& at) {
        StoredValue v;
        v.kind_ = static_cast<Kind>(*at++);
        if (v.kind_ == Kind::Null) return v;
        std::uint32_t head = 0;
        std::memcpy(&head, at, 4);
        at += 4;
        if (v.kind_ == Kind::Number) {
            v.number_ = head;
        } else if (v.kind_ == Kind::Narrow) {
            v.size_ = head;
            v.narrow_ = reinterpret_cast<const char*>(at);
            at += head;
        } else {
            at += reinterpret_cast<std::uintptr_t>(at) & 1;
            v.size_ = head;
            v.wide_ = reinterpret_cast<const char16_t*>(at);
            at += 2 * std::size_t{head};
        }
        return v;
    }
    void text_into(std::u16string& out) const {
        if (kind_ == Kind::Wide) {
            out.assign(wide_, size_);
        } else if (kind_ == Kind::Narrow) {
            out.resize(size_);
            for (std::uint32_t i = 0; i < size_; ++i) out[i] = static_cast<char16_t>(narrow_[i]);
        } else {
            out.clear();
        }
    }

private:
    enum class Kind : std::uint8_t { Null, Number, Wide, Narrow };
    Kind kind_ = Kind::Null;
    std::uint32_t size_ = 0;  // of a text
    union {
        std::uint64_t number_ = 0;
        const char16_t* wide_;
        const char* narrow_;
    };
};
static_assert(sizeof(StoredValue) == 16);

struct BlockBuilder;
StoredValue value_of(const json& v, BlockBuilder& out);

// Parsed once, when its line is first read.
struct StoredEvent {
    std::uint64_t record_id = 0;
    std::uint64_t event_id = 0;
    std::int64_t time_ms = 0;
    const std::byte* data = nullptr;  // its record of `count` Data values, in its block's arena
    std::uint32_t count : 31 = 0;
    std::uint32_t has_pid : 1 = 0;
    std::uint32_t pid = 0;
};
static_assert(sizeof(StoredEvent) == 40);

// The events of one read of a channel file, in file order. The cache, the result sets and
// the event handles share a block, so a later read never moves the events they point to.
struct Block {
    std::vector<StoredEvent> events;
    std::vector<std::shared_ptr<const Arena>> arenas;  // what the events' texts are in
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
    std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // (index in blocks, index in its block)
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

// What one event line adds to a block: the names of its data values are kept once per block,
// and the list of them once for all the events that have the same.
struct BlockBuilder {
    std::vector<StoredEvent> events;
    std::shared_ptr<Arena> arena = std::make_shared<Arena>();
    std::vector<std::string_view> names;
    std::vector<std::span<const std::string_view>> lists;  // the latest first

    std::string_view name(std::string_view n) {
        for (std::string_view known : names)
            if (known == n) return known;
        const std::string_view kept = arena->copy(n);
        if (names.size() < 64) names.push_back(kept);
        return kept;
    }
    // The kept list of these names, in this order.
    const std::string_view* list(std::span<const std::string_view> wanted) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const auto known = lists[i];
            if (std::ranges::equal(known, wanted)) {
                if (i > 0) std::swap(lists[i], lists[0]);
                return known.data();
            }
        }
        std::string_view* kept = arena->take<std::string_view>(wanted.size());
        for (std::size_t i = 0; i < wanted.size(); ++i) new (kept + i) std::string_view(name(wanted[i]));
        if (lists.size() == 8) lists.pop_back();
        lists.insert(lists.begin(), std::span<const std::string_view>(kept, wanted.size()));
        return kept;
    }
    // The Data values of an event as one record: the kept list of their names, then the values
    // packed, a text's characters with them (a large read keeps one record per event).
    const std::byte* record(std::span<const std::string_view> names, std::span<const StoredValue> values) {
        const std::string_view* kept = list(names);
        std::size_t size = sizeof kept;
        for (const StoredValue& v : values) size += v.record_size();
        std::byte* const start = arena->take<std::byte>(size);
        std::memcpy(start, &kept, sizeof kept);
        std::byte* at = start + sizeof kept;
        for (const StoredValue& v : values) at = v.write(at);
        return start;
    }
};

const StoredEvent* parse_event_into(std::string_view line, BlockBuilder& out);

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
// What a read takes of the file at a time: a large read goes through one buffer of this size
// instead of holding the whole file in memory.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Brings the cache of `file` up to date and returns its blocks and index flags.
struct Snapshot {
    std::vector<BlockPtr> blocks;
    bool ids_rise = true, times_rise = true;
};

// Reads [from, to) of `in` a chunk at a time, handing `chunk` each piece; false when the file
// ends early.
template <class Chunk>
bool read_range(std::ifstream& in, std::uintmax_t from, std::uintmax_t to, std::string& buffer, Chunk chunk) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(to - from, kChunkBytes));
        buffer.resize(n);
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n) return false;
        chunk(std::string_view(buffer));
        from += n;
    }
    return true;
}

Snapshot channel_events(const fs::path& file) {
    static std::mutex m;
    static std::map<std::string, ChannelFile> files;
    std::lock_guard lock(m);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    std::ifstream in;
    if (!ec) in.open(file, std::ios::binary);
    if (ec || !in) {
        files.erase(file.string());
        return {};
    }
    ChannelFile& f = files[file.string()];
    std::string buffer;
    if (f.consumed > 0 && size >= f.consumed) {
        // Still the same bytes where the last read ended: only grown.
        std::string at(f.tail.size(), '\0');
        in.seekg(static_cast<std::streamoff>(f.consumed - f.tail.size()));
        in.read(at.data(), static_cast<std::streamsize>(at.size()));
        if (static_cast<std::size_t>(in.gcount()) != at.size() || at != f.tail) f = ChannelFile{};  // rewritten
    } else {
        f = ChannelFile{};
    }
    // The new whole lines, parsed as they are read. The events take their room once: as many
    // as the first piece's lines promise for the whole, a file's lines being much alike.
    BlockBuilder block;
    bool ids_rise = f.ids_rise, times_rise = f.times_rise, any = f.any;
    std::uint64_t last_id = f.last_id;
    std::int64_t last_time = f.last_time;
    std::string tail = f.tail;  // what the next read compares: the last bytes of whole lines
    const auto keep_tail = [&](std::string_view more) {
        if (more.size() >= kTailBytes) {
            tail.assign(more.substr(more.size() - kTailBytes));
            return;
        }
        tail += more;
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
    };
    std::string line;  // what follows the last line end read: a line still to be finished
    std::uintmax_t end = f.consumed, pos = f.consumed;
    const bool whole = read_range(in, f.consumed, size, buffer, [&](std::string_view chunk) {
        if (pos == f.consumed) {
            const auto lines = static_cast<double>(std::count(chunk.begin(), chunk.end(), '\n'));
            block.events.reserve(static_cast<std::size_t>(
                lines * static_cast<double>(size - f.consumed) / static_cast<double>(chunk.size()) * 1.05 + 1));
        }
        const std::size_t last_end = chunk.rfind('\n');
        if (last_end == std::string_view::npos) {
            line += chunk;
            pos += chunk.size();
            return;
        }
        keep_tail(line);
        keep_tail(chunk.substr(0, last_end + 1));
        std::size_t start = 0;
        for (std::size_t at = chunk.find('\n'); start <= last_end; at = chunk.find('\n', start)) {
            std::string_view text = chunk.substr(start, at - start);
            if (!line.empty()) {
                line += text;
                text = line;
            }
            if (const StoredEvent* e = parse_event_into(text, block)) {
                if (any && e->record_id <= last_id) ids_rise = false;
                if (any && e->time_ms < last_time) times_rise = false;
                last_id = e->record_id;
                last_time = e->time_ms;
                any = true;
            }
            line.clear();
            start = at + 1;
        }
        line.assign(chunk.substr(last_end + 1));
        end = pos + last_end + 1;
        pos += chunk.size();
    });
    if (!whole || end == f.consumed) return Snapshot{f.blocks, f.ids_rise, f.times_rise};
    f.ids_rise = ids_rise;
    f.times_rise = times_rise;
    f.any = any;
    f.last_id = last_id;
    f.last_time = last_time;
    f.tail = std::move(tail);
    f.consumed = end;
    if (!block.events.empty()) {
        auto b = std::make_shared<Block>();
        b->events = std::move(block.events);
        b->arenas.push_back(std::move(block.arena));
        f.blocks.push_back(std::move(b));
    }
    if (f.blocks.size() > kMostBlocks) {
        auto merged = std::make_shared<Block>();
        std::size_t count = 0;
        for (const auto& b : f.blocks) count += b->events.size();
        merged->events.reserve(count);
        for (const auto& b : f.blocks) {
            merged->events.insert(merged->events.end(), b->events.begin(), b->events.end());
            merged->arenas.insert(merged->arenas.end(), b->arenas.begin(), b->arenas.end());
        }
        f.blocks.assign(1, std::move(merged));
    }
    return Snapshot{f.blocks, f.ids_rise, f.times_rise};
}

// The lines this store writes are flat objects of whole numbers and plain texts, with one
// such object under "data". They are read here without a JSON tree: no allocation per value,
// texts copied from the line into the event's record. Anything else (escapes, non-ASCII text, fractions,
// arrays, keys given twice, ...) makes it give up, and the JSON parser reads that line, so a
// line means the same whichever reads it.
class FlatLine {
public:
    explicit FlatLine(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

    const StoredEvent* read(BlockBuilder& out) {
        constexpr unsigned kRecord = 1, kEventId = 2, kTime = 4, kPid = 8, kData = 16;
        unsigned seen = 0;
        Scalar record{}, event_id{}, time{}, pid{};
        std::size_t items = 0;
        blanks();
        if (!eat('{')) return nullptr;
        blanks();
        if (!eat('}')) {
            do {
                blanks();
                std::string_view key;
                if (!text(key)) return nullptr;
                blanks();
                if (!eat(':')) return nullptr;
                blanks();
                if (key == "data") {
                    if ((seen & kData) || !data(items)) return nullptr;
                    seen |= kData;
                } else {
                    Scalar v;
                    if (!scalar(v)) return nullptr;
                    // Other members are passed over, as the JSON reading does.
                    const std::pair<unsigned, Scalar*> field = key == "record_id"  ? std::pair{kRecord, &record}
                                                               : key == "event_id" ? std::pair{kEventId, &event_id}
                                                               : key == "time_ms"  ? std::pair{kTime, &time}
                                                               : key == "pid"      ? std::pair{kPid, &pid}
                                                                                   : std::pair{0u, &v};
                    if (seen & field.first) return nullptr;
                    seen |= field.first;
                    *field.second = v;
                }
                blanks();
            } while (eat(','));
            if (!eat('}')) return nullptr;
        }
        blanks();
        if (p_ != end_) return nullptr;

        StoredEvent& e = out.events.emplace_back();
        e.record_id = record.kind == Scalar::Unsigned ? record.number : 0;
        e.event_id = event_id.kind == Scalar::Unsigned ? event_id.number : 0;
        if (time.kind == Scalar::Unsigned || time.kind == Scalar::Negative)
            e.time_ms = static_cast<std::int64_t>(time.number);
        if (pid.kind == Scalar::Unsigned) {
            e.has_pid = 1;
            e.pid = static_cast<std::uint32_t>(pid.number);
        }
        if (items > 0) {
            std::string_view names[kMostItems];
            StoredValue values[kMostItems];
            for (std::size_t i = 0; i < items; ++i) {
                names[i] = items_[i].name;
                values[i] = stored(items_[i].value);
            }
            e.data = out.record({names, items}, {values, items});
            e.count = static_cast<std::uint32_t>(items);
        }
        return &e;
    }

private:
    struct Scalar {
        enum Kind { None, Unsigned, Negative, Text } kind = None;
        std::uint64_t number = 0;  // a negative one as its two's complement
        std::string_view text;
    };
    struct Item {
        std::string_view name;
        Scalar value;
    };
    static constexpr std::size_t kMostItems = 16;

    void blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool eat(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    // A text of printable ASCII without escapes.
    bool text(std::string_view& out) {
        if (!eat('"')) return false;
        const char* start = p_;
        for (; p_ != end_; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20 || c >= 0x80 || c == '\\') return false;
        }
        return false;
    }
    // A text or a whole number that fits 64 bits (negative: 63), as JSON writes them.
    bool scalar(Scalar& v) {
        if (p_ != end_ && *p_ == '"') {
            v.kind = Scalar::Text;
            return text(v.text);
        }
        const bool negative = eat('-');
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        // A fraction or exponent that follows is no member's end: the line is given up then.
        if (p_ == start || (*start == '0' && p_ - start > 1)) return false;
        std::uint64_t n = 0;
        if (std::from_chars(start, p_, n).ec != std::errc()) return false;
        if (negative) {
            if (n > std::uint64_t{1} << 63) return false;
            v.kind = Scalar::Negative;
            v.number = 0 - n;
        } else {
            v.kind = Scalar::Unsigned;
            v.number = n;
        }
        return true;
    }
    bool data(std::size_t& count) {
        if (!eat('{')) return false;
        blanks();
        if (eat('}')) return true;
        do {
            blanks();
            if (count == kMostItems) return false;
            Item& item = items_[count];
            if (!text(item.name)) return false;
            for (std::size_t i = 0; i < count; ++i)
                if (items_[i].name == item.name) return false;
            blanks();
            if (!eat(':')) return false;
            blanks();
            if (!scalar(item.value)) return false;
            ++count;
            blanks();
        } while (eat(','));
        return eat('}');
    }
    // A text still in the line: the event's record copies it.
    static StoredValue stored(const Scalar& v) {
        if (v.kind == Scalar::Unsigned) return StoredValue::of_number(v.number & 0xFFFFFFFFu);
        if (v.kind != Scalar::Text) return {};
        return StoredValue::of_ascii(v.text);
    }

    const char* p_;
    const char* end_;
    Item items_[kMostItems];
};

const StoredEvent* parse_event_into(std::string_view line, BlockBuilder& out) {
    if (const StoredEvent* e = FlatLine(line).read(out)) return e;
    json j = json::parse(line, nullptr, false);
    if (!j.is_object()) return nullptr;
    StoredEvent& e = out.events.emplace_back();
    auto number = [&](const char* key) -> std::uint64_t {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    e.record_id = number("record_id");
    e.event_id = number("event_id");
    if (auto it = j.find("time_ms"); it != j.end() && it->is_number_integer()) e.time_ms = it->get<std::int64_t>();
    if (auto it = j.find("pid"); it != j.end() && it->is_number_unsigned()) {
        e.has_pid = 1;
        e.pid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (auto it = j.find("data"); it != j.end() && it->is_object() && !it->empty()) {
        const auto& members = it->get_ref<const json::object_t&>();
        std::vector<std::string_view> names;
        std::vector<StoredValue> values;
        names.reserve(members.size());
        values.reserve(members.size());
        for (const auto& [key, value] : members) {
            names.push_back(key);
            values.push_back(value_of(value, out));
        }
        e.data = out.record(names, values);
        e.count = static_cast<std::uint32_t>(names.size());
    }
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

StoredValue value_of(const json& v, BlockBuilder& out) {
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return StoredValue::of_ascii(text);  // in the parsed line: the record copies it
        return StoredValue::of_text(out.arena->copy(std::u16string_view(detail::utf8_to_utf16(text))));
    }
    if (v.is_number_unsigned()) return StoredValue::of_number(v.get<std::uint64_t>() & 0xFFFFFFFFu);
    if (v.is_object() && v.contains("utf16") && v["utf16"].is_array()) {
        std::u16string text;
        for (const auto& u : v["utf16"])
            if (u.is_number_unsigned()) text += static_cast<char16_t>(u.get<std::uint32_t>());
        return StoredValue::of_text(out.arena->copy(std::u16string_view(text)));
    }
    return {};
}

// The stored value a path renders for the process id and Data paths; null for the other
// paths and for a Data value the event does not have.
StoredValue stored_value(const ValuePath& path, const StoredEvent& e) {
    if (path.field == Field::ProcessId) return e.has_pid ? StoredValue::of_number(e.pid) : StoredValue();
    if (path.field == Field::Data && e.data) {
        const std::string_view* names = nullptr;
        std::memcpy(&names, e.data, sizeof names);
        const std::byte* at = e.data + sizeof names;
        for (std::uint32_t i = 0; i < e.count; ++i) {
            const StoredValue v = StoredValue::read(at);
            if (names[i] == path.name) return v;
        }
    }
    return {};
}

// Fills `v` in place, so a caller's vector of values keeps the room of its texts.
void render_into(const ValuePath& path, const StoredEvent& e, const StoredValue& stored, EVT_VARIANT& v) {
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
        v.Type = stored.type();
        v.number = stored.number();
        stored.text_into(v.text);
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
        // Where each block's candidates are, so the set takes its room once.
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::size_t most = 0;
        for (const BlockPtr& block : snap.blocks) {
            const auto& events = block->events;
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
            ranges.emplace_back(first - events.begin(), last - events.begin());
            most += static_cast<std::size_t>(last - first);
        }
        set.events.reserve(most);
        for (std::size_t b = 0; b < snap.blocks.size(); ++b) {
            const auto& events = snap.blocks[b]->events;
            for (std::size_t i = ranges[b].first; i < ranges[b].second; ++i) {
                const StoredEvent& e = events[i];
                if (e.record_id < lo || e.record_id > hi || e.time_ms < oldest) continue;
                if (q->event_id && e.event_id != *q->event_id) continue;
                set.events.emplace_back(static_cast<std::uint32_t>(set.blocks.size()), static_cast<std::uint32_t>(i));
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
        taken.emplace_back(set->blocks[block], &set->blocks[block]->events[event]);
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
    thread_local std::vector<StoredValue> stored;
    stored.clear();
    std::size_t need = 16 * ctx->paths.size();
    for (const auto& p : ctx->paths) {
        stored.push_back(stored_value(p, **ev));
        if (stored.back().type() == EvtVarTypeString) need += 2 * (stored.back().text_size() + 1);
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
