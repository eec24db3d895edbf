#include "desk/layout_store.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {

namespace fs = std::filesystem;
using base::Json;

namespace {

// A copy of the document waiting to be written and published, numbered in the order the
// copies were taken under the store lock.
struct QueuedCopy {
    base::SharedJson doc;
    std::uint64_t seq = 0;
    std::uint64_t loads = 0;
    bool unreadable = false;
};

// Saves are drained by one thread at a time, always the newest copy, outside every lock:
// whoever queues a copy while nobody drains becomes the drainer until nothing newer waits.
struct SaveQueue {
    std::optional<QueuedCopy> waiting;
    std::uint64_t done_seq = 0;  // newest copy written and published
    bool draining = false;
    std::optional<std::string> aside_name;  // tests only
    std::function<void()> pause;            // tests only
};

// Only the draining thread uses it.
base::Guarded<LayoutTextCache>& text_cache() {
    static base::Guarded<LayoutTextCache> cache;
    return cache;
}

base::Guarded<SaveQueue>& save_queue() {
    static base::Guarded<SaveQueue> q;
    return q;
}

bool is_missing(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// The text with ill-formed UTF-8 replaced by U+FFFD.
std::string well_formed(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t pos = 0; pos < raw.size();) {
        const std::size_t start = pos;
        bool valid = true;
        base::utf8_next(raw, pos, valid);
        if (valid)
            out.append(raw, start, pos - start);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

std::string display_name(const fs::path& p) { return well_formed(base::path_to_utf8(p.filename())); }

// Moves an unreadable desktop-layout.json out of the way inside the data folder. The name
// has no "_", so the legacy import never takes it for a monitor's file.
std::expected<void, std::string> set_aside(const fs::path& target, const std::string& reason,
                                           const std::optional<std::string>& forced) {
    if (is_missing(target)) return {};
    auto aside = platform::set_file_aside(target, "desktop-layout.bad", forced);
    if (!aside) return std::unexpected(aside.error());
    base::diag("layout", "desktop-layout.json could not be read (" + well_formed(reason) + "); kept it as " +
                             base::path_to_utf8(aside->filename()));
    return {};
}

// The stored document, or the reason it cannot be used.
std::expected<Json, std::string> read_layout_file(const fs::path& path) {
    auto bytes = base::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = base::parse_json_text(*bytes);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_null()) return Json::object();
    // Any other kind of value would leave nowhere to keep the monitors.
    if (!parsed->is_object()) return std::unexpected("the document is " + base::json_found(*parsed) + ", not a map");
    return std::move(*parsed);
}

void write_and_publish(const shell::ShellHandle& app, const QueuedCopy& copy) {
    const fs::path target = layout_path();
    const auto forced = save_queue().with([](SaveQueue& q) { return q.aside_name; });
    enum class Step { Write, Skip, Stale };
    // Under the store lock, so that no operation reads the file back while it moves.
    const Step step = layout_store().with([&](DeskLayoutStore& s) {
        // The file was read again after this copy (it had been unreadable): the copy is
        // older than the file, and the save of the operation that read it follows.
        if (copy.loads != s.loads) return Step::Stale;
        if (!s.unreadable) return Step::Write;
        auto moved = set_aside(target, s.unreadable_reason, forced);
        if (!moved) {
            base::diag("layout", "desktop-layout.json not replaced: " + well_formed(moved.error()));
            return Step::Skip;
        }
        s.unreadable = false;
        return Step::Write;
    });
    if (step == Step::Stale) return;
    const bool may_write = step == Step::Write;
    // A failed write is not reported: the cached document stays authoritative and the
    // next save writes it again.
    // Both texts are made in one pass over the document; the views get the same value as
    // the file, already written out.
    text_cache().with([&](LayoutTextCache& c) {
        c.update(copy.doc.get());
        if (may_write) (void)base::write_file_atomic(target, c.file_text());
        state::hub_publish_text(app, "desk-layout", copy.doc, c.event_text());
    });
}

}  // namespace

base::Guarded<DeskLayoutStore>& layout_store() {
    static base::Guarded<DeskLayoutStore> store;
    return store;
}

fs::path layout_path() { return state::data_dir() / "desktop-layout.json"; }

void ensure_layout_loaded(DeskLayoutStore& store) {
    if (!store.doc || store.unreadable) {
        const fs::path path = layout_path();
        auto read = read_layout_file(path);
        if (read) {
            store.doc = std::move(*read);
            store.unreadable = false;
            store.write_pending = true;
            ++store.loads;
        } else if (is_missing(path)) {
            // Only a file that is not there at all is replaced by the import; an unreadable
            // one that vanished meanwhile leaves the document in memory as it is.
            if (!store.doc) store.doc = import_legacy_layouts(path.parent_path());
            store.unreadable = false;
            store.write_pending = true;
            ++store.loads;
        } else {
            if (!store.unreadable || store.unreadable_reason != read.error())
                base::diag("layout", "desktop-layout.json could not be read: " + well_formed(read.error()));
            if (!store.doc) store.doc = Json::object();
            store.unreadable = true;
            store.unreadable_reason = std::move(read.error());
        }
    }
    const Json& doc = store.doc->get();
    auto it = doc.find("monitors");
    if (it == doc.end() || !it->is_object()) store.doc->mutate()["monitors"] = Json::object();
}

std::optional<std::string> legacy_monitor_key(std::string_view name) {
    constexpr std::string_view prefix = "desktop-";
    constexpr std::string_view suffix = ".json";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view m = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (m.empty() || m == "layout") return std::nullopt;
    const std::size_t split = m.find('_', 1);
    if (split == std::string_view::npos) return std::nullopt;
    std::string key(m.substr(0, split));
    key += ',';
    key += m.substr(split + 1);
    return key;
}

Json import_legacy_layouts(const fs::path& dir) {
    Json monitors = Json::object();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            auto key = legacy_monitor_key(display_name(it->path()));
            if (!key) continue;
            auto bytes = base::read_file(it->path());
            if (!bytes) continue;
            auto parsed = base::parse_json_text(*bytes);
            if (!parsed) continue;
            monitors[*key] = std::move(*parsed);
        }
    }
    return Json{{"monitors", std::move(monitors)}};
}

Json& layout_monitor_entry(Json& doc, const std::string& key) {
    Json& monitors = doc["monitors"];
    auto it = monitors.find(key);
    if (it == monitors.end()) {
        Json& entry = monitors[key];
        entry = Json{{"cells", Json::object()}, {"folders", Json::array()}};
        return entry;
    }
    Json& entry = *it;
    // Null becomes an object here; any other stray value is replaced the same way, so the
    // caller always gets an object to change.
    if (!entry.is_object()) entry = Json::object();
    if (auto c = entry.find("cells"); c == entry.end() || !c->is_object()) entry["cells"] = Json::object();
    if (auto f = entry.find("folders"); f == entry.end() || !f->is_array()) entry["folders"] = Json::array();
    return entry;
}

std::set<std::string> layout_ids(const Json& monitor) {
    std::set<std::string> ids;
    if (!monitor.is_object()) return ids;
    if (auto c = monitor.find("cells"); c != monitor.end() && c->is_object())
        for (const auto& [k, v] : c->items()) ids.insert(k);
    if (auto f = monitor.find("folders"); f != monitor.end() && f->is_array()) {
        for (const Json& folder : *f) {
            if (!folder.is_object()) continue;
            if (auto id = folder.find("id"); id != folder.end() && id->is_string()) ids.insert(id->get<std::string>());
            if (auto items = folder.find("items"); items != folder.end() && items->is_array())
                for (const Json& item : *items)
                    if (item.is_string()) ids.insert(item.get<std::string>());
        }
    }
    return ids;
}

void dissolve_small_folders(Json& monitor) {
    Json kept = Json::array();
    if (auto f = monitor.find("folders"); f != monitor.end() && f->is_array()) {
        for (Json& folder : *f) {
            if (!folder.is_object()) continue;
            auto items = folder.find("items");
            if (items == folder.end() || !items->is_array()) continue;
            if (items->size() >= 2) {
                kept.push_back(std::move(folder));
                continue;
            }
            if (items->size() == 1 && (*items)[0].is_string()) {
                auto c = folder.find("c");
                auto r = folder.find("r");
                Json cell = Json::array({c != folder.end() ? *c : Json(), r != folder.end() ? *r : Json()});
                Json& cells = monitor["cells"];
                if (!cells.is_object()) cells = Json::object();
                cells[(*items)[0].get<std::string>()] = std::move(cell);
            }
        }
    }
    monitor["folders"] = std::move(kept);
}

std::string layout_file_text(const Json& doc) { return base::json_pretty(doc); }

Json& layout_for_change(DeskLayoutStore& store) {
    base::SharedJson& doc = *store.doc;
    if (!doc.unique()) {
        if (store.spare.unique()) {
            // Usually one or two changes behind: catching up copies only what differs.
            base::json_assign_changed(store.spare.mutate(), doc.get());
            std::swap(doc, store.spare);
        } else {
            // Copied below; the value the others hold becomes the spare once they let go.
            store.spare = doc;
        }
    }
    return doc.mutate();
}

namespace {

void append_key(std::string& out, const std::string& key) { base::json_append_compact(out, Json(key)); }

}  // namespace

void LayoutTextCache::update(const Json& doc) {
    file_.clear();
    event_.clear();
    const auto monitors = doc.is_object() ? doc.find("monitors") : doc.end();
    if (!doc.is_object() || monitors == doc.end() || !monitors->is_object() || monitors->empty()) {
        monitors_.clear();
        base::json_append_pretty(file_, doc);
        base::json_append_compact(event_, doc);
        return;
    }
    decltype(monitors_) next;
    file_ += "{\n";
    event_ += '{';
    bool first = true;
    for (const auto& [key, value] : doc.items()) {
        if (!first) {
            file_ += ",\n";
            event_ += ',';
        }
        first = false;
        file_ += "  ";
        append_key(file_, key);
        file_ += ": ";
        append_key(event_, key);
        event_ += ':';
        if (key != "monitors") {
            base::json_append_pretty(file_, value, 1);
            base::json_append_compact(event_, value);
            continue;
        }
        file_ += "{\n";
        event_ += '{';
        bool first_monitor = true;
        for (const auto& [mkey, entry] : value.items()) {
            if (!first_monitor) {
                file_ += ",\n";
                event_ += ',';
            }
            first_monitor = false;
            auto node = monitors_.extract(mkey);
            if (node.empty()) {
                node = next.extract(next.emplace(mkey, Entry{entry, {}, {}}).first);
            } else if (!base::json_same(node.mapped().value, entry)) {
                base::json_assign_changed(node.mapped().value, entry);
                node.mapped().file.clear();
            }
            Entry& e = node.mapped();
            if (e.file.empty()) {
                e.event.clear();
                e.file += "    ";
                append_key(e.file, mkey);
                e.file += ": ";
                base::json_append_pretty(e.file, e.value, 2);
                append_key(e.event, mkey);
                e.event += ':';
                base::json_append_compact(e.event, e.value);
            }
            file_ += e.file;
            event_ += e.event;
            next.insert(std::move(node));
        }
        file_ += "\n  }";
        event_ += '}';
    }
    file_ += "\n}";
    event_ += '}';
    monitors_ = std::move(next);
}

std::string LayoutTextCache::text(const Json& doc) {
    update(doc);
    return file_;
}

void save_layout(const shell::ShellHandle& app) {
    QueuedCopy copy = layout_store().with([](DeskLayoutStore& s) {
        ensure_layout_loaded(s);
        s.write_pending = false;
        // Numbered while the store is locked, so a higher number is never an older document.
        return QueuedCopy{*s.doc, ++s.copies, s.loads, s.unreadable};
    });
    if (auto pause = save_queue().with([](SaveQueue& q) { return q.pause; })) pause();
    bool drain = save_queue().with([&](SaveQueue& q) {
        if (!q.waiting || q.waiting->seq < copy.seq) q.waiting = std::move(copy);
        if (q.draining) return false;
        q.draining = true;
        return true;
    });
    while (drain) {
        auto next = save_queue().with([](SaveQueue& q) -> std::optional<QueuedCopy> {
            if (q.waiting && q.waiting->seq > q.done_seq) {
                std::optional<QueuedCopy> out = std::move(q.waiting);
                q.waiting.reset();
                return out;
            }
            q.waiting.reset();
            q.draining = false;
            return std::nullopt;
        });
        if (!next) break;
        write_and_publish(app, *next);
        save_queue().with([&](SaveQueue& q) { q.done_seq = next->seq; });
    }
}

std::int64_t unix_time_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace detail {

void layout_store_reset_for_tests() {
    layout_store().set(DeskLayoutStore{});
    save_queue().set(SaveQueue{});
    text_cache().set(LayoutTextCache{});
}

void layout_save_pause_for_tests(std::function<void()> pause) {
    save_queue().with([&](SaveQueue& q) { q.pause = std::move(pause); });
}

void layout_set_aside_name_for_tests(std::optional<std::string> name) {
    save_queue().with([&](SaveQueue& q) { q.aside_name = std::move(name); });
}

}  // namespace detail

}  // namespace kelvane::desk
