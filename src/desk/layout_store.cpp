#include "desk/layout_store.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "desk/desk_state.hpp"
#include "state/document_file.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {

namespace fs = std::filesystem;
using base::Json;

namespace {

base::Guarded<LayoutSaveTexts>& text_cache() { return desk_state().layout_texts; }

base::Guarded<LayoutSaveQueue>& save_queue() { return desk_state().layout_saves; }

std::string display_name(const fs::path& p) { return state::printable_text(base::path_to_utf8(p.filename())); }

// The name of an unreadable file set aside has no "_", so the legacy import never takes it
// for a monitor's file.
state::DocumentFile layout_document() { return {layout_path(), "layout", "desktop-layout.bad"}; }

// The stored document, or the reason it cannot be used.
std::expected<Json, std::string> parse_layout(const std::string& bytes) {
    auto parsed = base::parse_json_text(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_null()) return Json::object();
    // Any other kind of value would leave nowhere to keep the monitors.
    if (!parsed->is_object()) return std::unexpected("the document is " + base::json_found(*parsed) + ", not a map");
    return std::move(*parsed);
}

void write_and_publish(const shell::ShellHandle& app, const LayoutCopy& copy) {
    const fs::path target = layout_path();
    const auto forced = save_queue().with([](LayoutSaveQueue& q) { return q.aside_name; });
    enum class Step { Write, Skip, Stale };
    text_cache().with([&](LayoutSaveTexts& t) {
        std::optional<std::set<std::string>> changed;
        // Under the store lock, so that no operation reads the file back while it moves.
        const Step step = layout_store().with([&](DeskLayoutStore& s) {
            // The file was read again after this copy (it had been unreadable): the copy is
            // older than the file, and the save of the operation that read it follows.
            if (copy.loads != s.loads) return Step::Stale;
            // Every monitor the changes since the last texts touched; the copy may be older
            // than the store by now, so this can name more monitors than the copy changed.
            if (t.made_at) changed = monitors_changed_since(s, *t.made_at);
            if (!s.unreadable) return Step::Write;
            auto moved = state::set_document_aside(layout_document(), s.unreadable_reason, forced);
            if (!moved) {
                base::diag("layout", "desktop-layout.json not replaced: " + state::printable_text(moved.error()));
                return Step::Skip;
            }
            s.unreadable = false;
            return Step::Write;
        });
        if (step == Step::Stale) return;
        // Both texts are made in one pass over the document; the views get the same value as
        // the file, already written out.
        t.cache.update(copy.doc.get(), changed ? &*changed : nullptr);
        t.made_at = copy.change;
        // A failed write is not reported: the cached document stays authoritative and the
        // next save writes it again.
        if (step == Step::Write) {
            if (!t.file || t.file->target() != target) t.file.emplace(target);
            (void)t.file->write(t.cache.file_pieces());
        }
        state::hub_publish_text(app, "desk-layout", copy.doc, t.cache.event_text());
    });
}

}  // namespace

base::Guarded<DeskLayoutStore>& layout_store() { return desk_state().layout; }

fs::path layout_path() { return state::data_dir() / "desktop-layout.json"; }

namespace {

constexpr std::size_t kTouchedKept = 64;

void record_change(DeskLayoutStore& store, const ChangeScope& scope) {
    store.touched.push_back({++store.changes, scope});
    while (store.touched.size() > kTouchedKept) store.touched.pop_front();
}

// Brings `stale` up to date with `fresh` in the entry of one monitor key.
void catch_up_monitor(Json& stale, const Json& fresh, const std::string& key) {
    const Json& from = fresh["monitors"];
    Json& to = stale["monitors"];
    auto f = from.find(key);
    if (f == from.end()) {
        to.erase(key);
        return;
    }
    auto t = to.find(key);
    if (t == to.end())
        to[key] = *f;
    else
        base::json_assign_changed(*t, *f);
}

bool has_monitors_object(const Json& doc) {
    if (!doc.is_object()) return false;
    auto it = doc.find("monitors");
    return it != doc.end() && it->is_object();
}

}  // namespace

void ensure_layout_loaded(DeskLayoutStore& store) {
    if (!store.doc || store.unreadable) {
        const state::DocumentFile file = layout_document();
        auto read = state::load_document(file, parse_layout);
        if (read.value) {
            store.doc = std::move(*read.value);
            store.unreadable = false;
            store.write_pending = true;
            ++store.loads;
            record_change(store, {});
        } else if (read.missing) {
            // Only a file that is not there at all is replaced by the import; an unreadable
            // one that vanished meanwhile leaves the document in memory as it is.
            if (!store.doc) store.doc = import_legacy_layouts(file.path.parent_path());
            store.unreadable = false;
            store.write_pending = true;
            ++store.loads;
            record_change(store, {});
        } else {
            if (!store.unreadable || store.unreadable_reason != read.reason)
                base::diag("layout", "desktop-layout.json could not be read: " + state::printable_text(read.reason));
            if (!store.doc) {
                store.doc = Json::object();
                record_change(store, {});
            }
            store.unreadable = true;
            store.unreadable_reason = std::move(read.reason);
        }
    }
    const Json& doc = store.doc->get();
    auto it = doc.find("monitors");
    if (it == doc.end() || !it->is_object()) {
        store.doc->mutate()["monitors"] = Json::object();
        record_change(store, {});
    }
}

std::optional<std::set<std::string>> monitors_changed_since(const DeskLayoutStore& store, std::uint64_t since) {
    std::set<std::string> keys;
    if (since >= store.changes) return keys;
    // One record per change: the oldest one kept must follow `since` directly.
    if (store.touched.empty() || store.touched.front().change > since + 1) return std::nullopt;
    for (const auto& t : store.touched) {
        if (t.change <= since) continue;
        if (t.scope.whole) return std::nullopt;
        keys.insert(t.scope.monitors.begin(), t.scope.monitors.end());
    }
    return keys;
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

Json& layout_for_change(DeskLayoutStore& store, const ChangeScope& scope) {
    base::SharedJson& doc = *store.doc;
    if (!doc.unique()) {
        if (store.spare.unique()) {
            // Usually one or two changes behind: catching up copies only what differs, and
            // where the records say which monitors changed, only those are even compared.
            Json& spare = store.spare.mutate();
            const auto changed = monitors_changed_since(store, store.spare_at);
            if (changed && has_monitors_object(spare) && has_monitors_object(doc.get())) {
                for (const std::string& key : *changed) catch_up_monitor(spare, doc.get(), key);
            } else {
                base::json_assign_changed(spare, doc.get());
            }
            std::swap(doc, store.spare);
        } else {
            // Copied below; the value the others hold becomes the spare once they let go.
            store.spare = doc;
        }
        store.spare_at = store.changes;
    }
    record_change(store, scope);
    return doc.mutate();
}

namespace {

void append_key(std::string& out, const std::string& key) { base::json_append_compact(out, Json(key)); }

}  // namespace

void LayoutTextCache::glue(std::string_view text) {
    if (text.empty()) return;
    if (spans_.empty() || spans_.back().text != &glue_) spans_.push_back({&glue_, glue_.size(), 0});
    glue_ += text;
    spans_.back().size += text.size();
}

void LayoutTextCache::piece(const std::string& text) {
    if (!text.empty()) spans_.push_back({&text, 0, text.size()});
}

void LayoutTextCache::update(const Json& doc, const std::set<std::string>* changed) {
    glue_.clear();
    spans_.clear();
    pieces_.clear();
    file_joined_ = false;
    event_.clear();
    std::string scratch;
    const auto monitors = doc.is_object() ? doc.find("monitors") : doc.end();
    if (!doc.is_object() || monitors == doc.end() || !monitors->is_object() || monitors->empty()) {
        monitors_.clear();
        base::json_append_pretty(scratch, doc);
        glue(scratch);
        base::json_append_compact(event_, doc);
    } else {
        decltype(monitors_) next;
        glue("{\n");
        event_ += '{';
        bool first = true;
        for (const auto& [key, value] : doc.items()) {
            if (!first) {
                glue(",\n");
                event_ += ',';
            }
            first = false;
            scratch = "  ";
            append_key(scratch, key);
            scratch += ": ";
            append_key(event_, key);
            event_ += ':';
            if (key != "monitors") {
                base::json_append_pretty(scratch, value, 1);
                glue(scratch);
                base::json_append_compact(event_, value);
                continue;
            }
            scratch += "{\n";
            glue(scratch);
            event_ += '{';
            bool first_monitor = true;
            for (const auto& [mkey, entry] : value.items()) {
                if (!first_monitor) {
                    glue(",\n");
                    event_ += ',';
                }
                first_monitor = false;
                auto node = monitors_.extract(mkey);
                if (node.empty()) {
                    node = next.extract(next.emplace(mkey, Entry{entry, {}, {}}).first);
                } else if ((!changed || changed->contains(mkey)) && !base::json_same(node.mapped().value, entry)) {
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
                // The node keeps its place in memory from map to map, so the piece stays valid.
                piece(e.file);
                event_ += e.event;
                next.insert(std::move(node));
            }
            glue("\n  }");
            event_ += '}';
        }
        glue("\n}");
        event_ += '}';
        monitors_ = std::move(next);
    }
    pieces_.reserve(spans_.size());
    for (const Span& sp : spans_) pieces_.emplace_back(sp.text->data() + sp.offset, sp.size);
}

const std::string& LayoutTextCache::file_text() const {
    if (!file_joined_) {
        file_.clear();
        for (std::string_view p : pieces_) file_ += p;
        file_joined_ = true;
    }
    return file_;
}

std::string LayoutTextCache::text(const Json& doc) {
    update(doc);
    return file_text();
}

void save_layout(const shell::ShellHandle& app) {
    LayoutCopy copy = layout_store().with([](DeskLayoutStore& s) {
        ensure_layout_loaded(s);
        s.write_pending = false;
        // Numbered while the store is locked, so a higher number is never an older document.
        return LayoutCopy{*s.doc, ++s.copies, s.changes, s.loads, s.unreadable};
    });
    if (auto pause = save_queue().with([](LayoutSaveQueue& q) { return q.pause; })) pause();
    bool drain = save_queue().with([&](LayoutSaveQueue& q) {
        if (!q.waiting || q.waiting->seq < copy.seq) q.waiting = std::move(copy);
        if (q.draining) return false;
        q.draining = true;
        return true;
    });
    while (drain) {
        auto next = save_queue().with([](LayoutSaveQueue& q) -> std::optional<LayoutCopy> {
            if (q.waiting && q.waiting->seq > q.done_seq) {
                std::optional<LayoutCopy> out = std::move(q.waiting);
                q.waiting.reset();
                return out;
            }
            q.waiting.reset();
            q.draining = false;
            return std::nullopt;
        });
        if (!next) break;
        write_and_publish(app, *next);
        save_queue().with([&](LayoutSaveQueue& q) { q.done_seq = next->seq; });
    }
}

std::int64_t unix_time_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace detail {

void layout_save_pause_for_tests(std::function<void()> pause) {
    save_queue().with([&](LayoutSaveQueue& q) { q.pause = std::move(pause); });
}

void layout_set_aside_name_for_tests(std::optional<std::string> name) {
    save_queue().with([&](LayoutSaveQueue& q) { q.aside_name = std::move(name); });
}

}  // namespace detail

}  // namespace kelvane::desk
