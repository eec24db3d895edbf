#include "desk/layout_commands.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "desk/layout_store.hpp"
#include "state/hub.hpp"

namespace kelvane::desk {

using base::Json;

namespace {

bool is_string_equal(const Json& v, const std::string& s) {
    return v.is_string() && v.get_ref<const std::string&>() == s;
}

bool has_id(const Json& folder, const std::string& id) {
    if (!folder.is_object()) return false;
    auto it = folder.find("id");
    return it != folder.end() && is_string_equal(*it, id);
}

// A member of `target`, or null when it is missing or target is no object.
Json target_member(const Json& target, const char* key) {
    if (!target.is_object()) return Json();
    auto it = target.find(key);
    return it != target.end() ? *it : Json();
}

// The change frame of every command: the read-modify step under the store lock, then the
// save. `scope` names what the step may change (the saves catch up on that alone).
template <class F>
void change_layout(const shell::ShellHandle& app, const ChangeScope& scope, F&& change) {
    layout_store().with([&](DeskLayoutStore& s) {
        ensure_layout_loaded(s);
        change(layout_for_change(s, scope));
    });
    save_layout(app);
}

}  // namespace

void save_monitor_layout(Json& doc, const std::string& key, Json layout) {
    const std::set<std::string> mine = layout_ids(layout_monitor_entry(doc, key));
    std::set<std::string> others;
    for (const auto& [k, entry] : doc["monitors"].items()) {
        if (k == key) continue;
        others.merge(layout_ids(entry));
    }
    auto foreign = [&](const std::string& id) { return others.contains(id) && !mine.contains(id); };

    if (auto c = layout.find("cells"); c != layout.end() && c->is_object()) {
        for (auto it = c->begin(); it != c->end();) {
            if (foreign(it.key()))
                it = c->erase(it);
            else
                ++it;
        }
    }
    if (auto f = layout.find("folders"); f != layout.end() && f->is_array()) {
        Json kept = Json::array();
        for (Json& folder : *f) {
            if (folder.is_object()) {
                auto id = folder.find("id");
                if (id != folder.end() && id->is_string() && foreign(id->get<std::string>())) continue;
                if (auto items = folder.find("items"); items != folder.end() && items->is_array()) {
                    Json members = Json::array();
                    for (Json& item : *items)
                        if (!(item.is_string() && foreign(item.get<std::string>()))) members.push_back(std::move(item));
                    *items = std::move(members);
                }
            }
            kept.push_back(std::move(folder));
        }
        *f = std::move(kept);
    }
    dissolve_small_folders(layout);
    doc["monitors"][key] = std::move(layout);
}

void move_in_layout(Json& doc, const DeskMove& m, std::int64_t now_ms) {
    // An item dropped onto itself: added to the folder that it is, or merged with itself,
    // it would leave a folder holding itself or one id twice. Nothing changes.
    if (m.kind != "folder" && is_string_equal(target_member(m.target, "id"), m.id)) {
        const Json kind = target_member(m.target, "kind");
        if (is_string_equal(kind, "add") || is_string_equal(kind, "merge")) return;
    }
    std::optional<Json> moved_folder;
    {
        Json& src = layout_monitor_entry(doc, m.from);
        if (m.kind != "folder") {
            src["cells"].erase(m.id);
            if (m.from_folder) {
                for (Json& folder : src["folders"]) {
                    if (!has_id(folder, *m.from_folder)) continue;
                    auto items = folder.find("items");
                    if (items == folder.end() || !items->is_array()) continue;
                    Json rest = Json::array();
                    for (Json& item : *items)
                        if (!is_string_equal(item, m.id)) rest.push_back(std::move(item));
                    *items = std::move(rest);
                }
            }
            dissolve_small_folders(src);
        } else {
            Json& folders = src["folders"];
            auto it = std::find_if(folders.begin(), folders.end(), [&](const Json& f) { return has_id(f, m.id); });
            if (it == folders.end()) return;  // nothing to place
            moved_folder = std::move(*it);
            folders.erase(it);
        }
    }

    Json& dst = layout_monitor_entry(doc, m.to);
    const Json c = target_member(m.target, "c");
    const Json r = target_member(m.target, "r");
    if (moved_folder) {
        (*moved_folder)["c"] = c;
        (*moved_folder)["r"] = r;
        dst["folders"].push_back(std::move(*moved_folder));
        return;
    }
    const Json kind = target_member(m.target, "kind");
    const Json target_id_value = target_member(m.target, "id");
    const std::string target_id = target_id_value.is_string() ? target_id_value.get<std::string>() : std::string();
    if (is_string_equal(kind, "add")) {
        for (Json& folder : dst["folders"]) {
            if (!has_id(folder, target_id)) continue;
            Json& items = folder["items"];
            if (!items.is_array()) items = Json::array();
            if (std::none_of(items.begin(), items.end(), [&](const Json& v) { return is_string_equal(v, m.id); }))
                items.push_back(m.id);
        }
    } else if (is_string_equal(kind, "merge")) {
        dst["cells"].erase(target_id);
        // Two merges within one millisecond, or a clock set back, must not give one id twice.
        std::set<std::string> taken;
        for (auto& [key, entry] : doc["monitors"].items()) {
            if (!entry.is_object()) continue;
            if (auto f = entry.find("folders"); f != entry.end() && f->is_array())
                for (const Json& folder : *f)
                    if (auto id = folder.find("id"); folder.is_object() && id != folder.end() && id->is_string())
                        taken.insert(id->get<std::string>());
        }
        // Built by appending: "f" + a std::string trips g++ 12's -Wrestrict false positive.
        const auto id_of = [](std::int64_t n) {
            std::string id = "f";
            id += std::to_string(n);
            return id;
        };
        std::int64_t n = now_ms;
        while (taken.contains(id_of(n))) ++n;
        std::string folder_id = id_of(n);
        dst["folders"].push_back(Json{{"id", std::move(folder_id)},
                                      {"name", "Папка"},
                                      {"items", Json::array({target_id, m.id})},
                                      {"c", c},
                                      {"r", r}});
    } else {
        dst["cells"][m.id] = Json::array({c, r});
    }
}

void reset_folder_styles(Json& doc) {
    for (auto& [key, entry] : doc["monitors"].items()) {
        if (!entry.is_object()) continue;
        auto f = entry.find("folders");
        if (f == entry.end() || !f->is_array()) continue;
        for (Json& folder : *f)
            if (folder.is_object()) folder.erase("style");
    }
}

void rename_in_layout(Json& doc, const std::string& id, const std::string& new_id) {
    for (auto& [key, entry] : doc["monitors"].items()) {
        if (!entry.is_object()) continue;
        if (auto c = entry.find("cells"); c != entry.end() && c->is_object()) {
            if (auto cell = c->find(id); cell != c->end()) {
                Json value = std::move(*cell);
                c->erase(cell);
                (*c)[new_id] = std::move(value);
            }
        }
        auto f = entry.find("folders");
        if (f == entry.end() || !f->is_array()) continue;
        for (Json& folder : *f) {
            if (!folder.is_object()) continue;
            if (auto items = folder.find("items"); items != folder.end() && items->is_array())
                for (Json& item : *items)
                    if (is_string_equal(item, id)) item = new_id;
            auto style = folder.find("style");
            if (style == folder.end() || !style->is_object()) continue;
            auto face = style->find("face");
            if (face == style->end() || !face->is_object()) continue;
            if (auto value = face->find("value"); value != face->end() && is_string_equal(*value, id)) *value = new_id;
        }
    }
}

Json desk_layout(const shell::ShellHandle& app) {
    bool unwritten = false;
    base::SharedJson copy = layout_store().with([&](DeskLayoutStore& s) {
        ensure_layout_loaded(s);
        unwritten = s.write_pending;
        return *s.doc;
    });
    // The first use writes what it loaded, so an imported layout lands in the new file.
    if (unwritten)
        save_layout(app);
    else
        state::hub_publish(app, "desk-layout", copy.get());
    return copy.get();
}

void desk_layout_save(const shell::ShellHandle& app, const std::string& key, Json layout) {
    change_layout(app, ChangeScope::of({key}), [&](Json& doc) { save_monitor_layout(doc, key, std::move(layout)); });
}

void desk_move(const shell::ShellHandle& app, const DeskMove& move) {
    change_layout(app, ChangeScope::of({move.from, move.to}),
                  [&](Json& doc) { move_in_layout(doc, move, unix_time_ms()); });
}

void desk_reset_styles(const shell::ShellHandle& app) { change_layout(app, ChangeScope{}, reset_folder_styles); }

Json desk_rename(const shell::ShellHandle& app, const std::string& id, const std::string& name,
                 const ItemRenamer& rename) {
    std::optional<std::string> fresh;
    try {
        fresh = rename ? rename(id, name) : std::nullopt;
    } catch (...) {
        fresh.reset();
    }
    if (!fresh) return Json();
    if (*fresh != id) change_layout(app, ChangeScope{}, [&](Json& doc) { rename_in_layout(doc, id, *fresh); });
    return *fresh;
}

}  // namespace kelvane::desk
