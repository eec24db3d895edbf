/*
 * Reads the settings record from file text or from a JSON value, and writes it as JSON or as file
 * text. Both readers look a member's name up in kFields and pass its value through read_field to
 * the reader for its type. Unknown names are skipped, absent members keep the defaults of a new
 * record, and the first bad value ends the read with an error and no record. The text reader moves
 * values out of the tree it has just parsed, while the JSON reader copies from its caller's value.
 * No state is kept between calls.
 */
#include "state/settings.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace kelvane::state {

using base::Json;

namespace {

// The members a reader accepts, the two legacy ones included. A new member of the record needs an
// entry here and in kFields, a case in read_field, a term in operator== and, if it is to be saved,
// a line in each of the three writers.
enum class Field {
    desk_icons,
    autostart,
    folder_look,
    bar_mode,
    bar_autohide,
    bar_off,
    widgets,
    widget_opts,
    widget_look,
    bar_items,
    accent,
    bar_style,
    bar_theme,
    bar_presets,
    custom_items,
    codex,
    opencode,
    services,
    claude,
};

// The size has to match the list. If it were larger, the spare pairs would have an empty name and
// the first enumerator, so a member named "" would be read as desk_icons.
constexpr std::array<std::pair<std::string_view, Field>, 19> kFields{{
    {"desk_icons", Field::desk_icons},
    {"autostart", Field::autostart},
    {"folder_look", Field::folder_look},
    {"bar_mode", Field::bar_mode},
    {"bar_autohide", Field::bar_autohide},
    {"bar_off", Field::bar_off},
    {"widgets", Field::widgets},
    {"widget_opts", Field::widget_opts},
    {"widget_look", Field::widget_look},
    {"bar_items", Field::bar_items},
    {"accent", Field::accent},
    {"bar_style", Field::bar_style},
    {"bar_theme", Field::bar_theme},
    {"bar_presets", Field::bar_presets},
    {"custom_items", Field::custom_items},
    {"codex", Field::codex},
    {"opencode", Field::opencode},
    {"services", Field::services},
    {"claude", Field::claude},
}};

std::optional<Field> field_of(std::string_view key) {
    for (const auto& [name, field] : kFields) {
        if (name == key) return field;
    }
    return std::nullopt;
}

using Result = std::expected<void, std::string>;

// `owned` is the same value as `v` when the reader may take it apart (text input).
Result take_json(base::SharedJson& dst, const Json& v, Json* owned) {
    // Any kind of JSON value is accepted, null too, so this never fails. `v` refers to the object
    // that is moved from here and must not be read afterwards.
    dst = owned ? base::SharedJson(std::move(*owned)) : base::SharedJson(v);
    return {};
}

Result take_bool(bool& dst, const Json& v) {
    auto b = base::json_read_bool(v);
    if (!b) return std::unexpected(std::move(b.error()));
    dst = *b;
    return {};
}

Result take_string(std::string& dst, const Json& v) {
    auto s = base::json_read_string(v);
    if (!s) return std::unexpected(std::move(s.error()));
    dst = std::move(*s);
    return {};
}

// The map is built aside and replaces `dst` only when every mode was a string, so a failure leaves
// `dst` as it was. The text of a mode is not checked.
Result take_bar_mode(std::map<std::string, std::string>& dst, const Json& v) {
    if (!v.is_object()) return std::unexpected(base::json_invalid_type(v, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [key, mode] : v.get_ref<const Json::object_t&>()) {
        auto s = base::json_read_string(mode);
        if (!s) return std::unexpected(std::move(s.error()));
        out.emplace(key, std::move(*s));
    }
    dst = std::move(out);
    return {};
}

using Widgets = std::map<std::string, std::vector<base::SharedJson>>;

// All the lists are checked before the first element is moved, so a mistyped one is found while
// the tree is still whole. For {"0,0": [1], "1920,0": 3} the second entry refuses the value and
// nothing has been taken from the first.
Result take_widgets(Widgets& dst, const Json& v, Json* owned) {
    if (!v.is_object()) return std::unexpected(base::json_invalid_type(v, "a map"));
    for (const auto& [key, list] : v.get_ref<const Json::object_t&>()) {
        if (!list.is_array()) return std::unexpected(base::json_invalid_type(list, "a sequence"));
    }
    Widgets out;
    if (owned) {
        for (auto& [key, list] : owned->get_ref<Json::object_t&>()) {
            // Creates the entry even when the list is empty, so both branches keep a monitor that
            // has no widgets.
            auto& elements = out[key];
            for (Json& e : list.get_ref<Json::array_t&>()) elements.emplace_back(std::move(e));
        }
    } else {
        for (const auto& [key, list] : v.get_ref<const Json::object_t&>()) {
            const auto& array = list.get_ref<const Json::array_t&>();
            out.emplace(key, std::vector<base::SharedJson>(array.begin(), array.end()));
        }
    }
    dst = std::move(out);
    return {};
}

// Null means not set, which stays distinct from a stored false.
Result take_bar_autohide(std::optional<bool>& dst, const Json& v) {
    if (v.is_null()) {
        dst.reset();
        return {};
    }
    bool b = false;
    if (auto r = take_bool(b, v); !r) return r;
    dst = b;
    return {};
}

// Null means not set, which stays distinct from an empty list. One element that is not a string
// refuses the whole list.
Result take_bar_off(std::optional<std::vector<std::string>>& dst, const Json& v) {
    if (v.is_null()) {
        dst.reset();
        return {};
    }
    if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    for (const Json& e : v.get_ref<const Json::array_t&>()) {
        auto s = base::json_read_string(e);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    dst = std::move(out);
    return {};
}

// `owned` is passed on only to the readers that keep JSON values; the typed ones read from `v`.
// There is no default label, so a compiler that checks switches over enums can point out a member
// without a case.
Result read_field(Settings& s, Field f, const Json& v, Json* owned) {
    switch (f) {
    case Field::desk_icons: return take_bool(s.desk_icons, v);
    case Field::autostart: return take_bool(s.autostart, v);
    case Field::folder_look: return take_json(s.folder_look, v, owned);
    case Field::bar_mode: return take_bar_mode(s.bar_mode, v);
    case Field::bar_autohide: return take_bar_autohide(s.bar_autohide, v);
    case Field::bar_off: return take_bar_off(s.bar_off, v);
    case Field::widgets: return take_widgets(s.widgets, v, owned);
    case Field::widget_opts: return take_json(s.widget_opts, v, owned);
    case Field::widget_look: return take_string(s.widget_look, v);
    case Field::bar_items: return take_json(s.bar_items, v, owned);
    case Field::accent: return take_string(s.accent, v);
    case Field::bar_style: return take_string(s.bar_style, v);
    case Field::bar_theme: return take_json(s.bar_theme, v, owned);
    case Field::bar_presets: return take_json(s.bar_presets, v, owned);
    case Field::custom_items: return take_json(s.custom_items, v, owned);
    case Field::codex: return take_json(s.codex, v, owned);
    case Field::opencode: return take_json(s.opencode, v, owned);
    case Field::services: return take_json(s.services, v, owned);
    case Field::claude: return take_json(s.claude, v, owned);
    }
    return {};
}

std::string not_a_record(const Json& v) { return base::json_invalid_type(v, "struct Settings"); }

}  // namespace

bool operator==(const Settings& a, const Settings& b) {
    // SharedJson compares structurally (as json_equal), skipping values still shared.
    return a.desk_icons == b.desk_icons && a.autostart == b.autostart && a.folder_look == b.folder_look &&
           a.bar_mode == b.bar_mode && a.bar_autohide == b.bar_autohide && a.bar_off == b.bar_off &&
           a.widgets == b.widgets && a.widget_opts == b.widget_opts && a.widget_look == b.widget_look &&
           a.bar_items == b.bar_items && a.accent == b.accent && a.bar_style == b.bar_style &&
           a.bar_theme == b.bar_theme && a.bar_presets == b.bar_presets && a.custom_items == b.custom_items &&
           a.codex == b.codex && a.opencode == b.opencode && a.services == b.services && a.claude == b.claude;
}

Settings settings_default() { return Settings{}; }

std::string settings_too_deep_text() { return "recursion limit exceeded"; }

std::expected<Settings, std::string> settings_from_text(std::string_view bytes) {
    std::vector<base::JsonMemberEnd> members;
    auto parsed = base::parse_json_text_members(bytes, members);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Json& root = *parsed;
    if (!root.is_object()) {
        // Reading stopped at the end of the value, before any trailing white space.
        const auto end = bytes.find_last_not_of(" \t\n\r");
        // The text has been parsed, so it holds at least one character that is not white space and
        // `end` is valid. For "[1]" followed by a line break, `end` is 2 and the place is that of
        // offset 3.
        return std::unexpected(not_a_record(root) + base::json_text_place(bytes, end + 1));
    }
    Settings s;
    auto& obj = root.get_ref<Json::object_t&>();
    // In text order, so the first bad member of the file is the one reported.
    for (const auto& member : members) {
        const auto field = field_of(member.key);
        if (!field) continue;
        Json& v = obj.at(member.key);
        // The value is passed twice, to be checked and to be taken apart. The parsed tree belongs
        // to this call, so large values move into the record without a copy.
        if (auto r = read_field(s, *field, v, &v); !r) {
            return std::unexpected(std::move(r.error()) + base::json_text_place(bytes, member.end));
        }
    }
    return s;
}

std::expected<Settings, std::string> settings_from_json(const Json& value) {
    if (!value.is_object()) return std::unexpected(not_a_record(value));
    // The file keeps the same nesting, and what the file reader would refuse must never
    // be written: the next start would fall back to the defaults.
    if (base::json_deeper_than(value, base::json_max_level - 1)) return std::unexpected(settings_too_deep_text());
    // Starts from the defaults, so a member absent from `value` goes back to its default and not
    // to the setting in effect. A caller with only a few changed members has to merge them into
    // the full form first.
    Settings s;
    for (const auto& [key, v] : value.get_ref<const Json::object_t&>()) {
        const auto field = field_of(key);
        if (!field) continue;
        // The value is the caller's, so nothing may be moved out of it. Members come in the order
        // of their names here: if accent and autostart are both mistyped, the error is the one for
        // accent.
        if (auto r = read_field(s, *field, v, nullptr); !r) return std::unexpected(std::move(r.error()));
    }
    return s;
}

namespace {

Json bar_mode_json(const Settings& s) {
    // Begins as an object so that an empty map gives {}. A null would be refused by take_bar_mode
    // at the next read.
    Json j = Json::object();
    for (const auto& [key, mode] : s.bar_mode) j[key] = mode;
    return j;
}

Json widgets_json(const Settings& s) {
    Json j = Json::object();
    for (const auto& [key, list] : s.widgets) {
        // The array is assigned before the loop, so a monitor with no widgets is written as [] and
        // take_widgets accepts it again.
        Json& array = j[key] = Json::array();
        for (const base::SharedJson& e : list) array.push_back(*e);
    }
    return j;
}

}  // namespace

// Copies every JSON value out of the record, so the caller may change the result without touching
// `s`. The member names must be ones that kFields knows, or the value would be lost when
// settings_from_json reads it back.
Json settings_to_json(const Settings& s) {
    Json j = Json::object();
    j["desk_icons"] = s.desk_icons;
    j["autostart"] = s.autostart;
    j["folder_look"] = *s.folder_look;
    j["bar_mode"] = bar_mode_json(s);
    j["widgets"] = widgets_json(s);
    j["widget_opts"] = *s.widget_opts;
    j["widget_look"] = s.widget_look;
    j["bar_items"] = *s.bar_items;
    j["accent"] = s.accent;
    j["bar_style"] = s.bar_style;
    j["bar_theme"] = *s.bar_theme;
    j["bar_presets"] = *s.bar_presets;
    j["custom_items"] = *s.custom_items;
    j["codex"] = *s.codex;
    j["opencode"] = *s.opencode;
    j["services"] = *s.services;
    j["claude"] = *s.claude;
    return j;
}

base::OrderedJson settings_to_ordered_json(const Settings& s) {
    using base::OrderedJson;
    // The members come out in the order they are added, so these lines have to keep the order of
    // the list in settings_file_text.
    OrderedJson j = OrderedJson::object();
    j["desk_icons"] = s.desk_icons;
    j["autostart"] = s.autostart;
    j["folder_look"] = OrderedJson(*s.folder_look);
    j["bar_mode"] = OrderedJson(bar_mode_json(s));
    j["widgets"] = OrderedJson(widgets_json(s));
    j["widget_opts"] = OrderedJson(*s.widget_opts);
    j["widget_look"] = s.widget_look;
    j["bar_items"] = OrderedJson(*s.bar_items);
    j["accent"] = s.accent;
    j["bar_style"] = s.bar_style;
    j["bar_theme"] = OrderedJson(*s.bar_theme);
    j["bar_presets"] = OrderedJson(*s.bar_presets);
    j["custom_items"] = OrderedJson(*s.custom_items);
    j["codex"] = OrderedJson(*s.codex);
    j["opencode"] = OrderedJson(*s.opencode);
    j["services"] = OrderedJson(*s.services);
    j["claude"] = OrderedJson(*s.claude);
    return j;
}

// The member list holds pointers only, so the large JSON values are written straight from the
// record without a copy. The typed members are first turned into named locals, because what is
// pointed to must live until json_pretty_members returns.
std::string settings_file_text(const Settings& s) {
    const Json desk_icons(s.desk_icons);
    const Json autostart(s.autostart);
    const Json bar_mode = bar_mode_json(s);
    const Json widgets = widgets_json(s);
    const Json widget_look(s.widget_look);
    const Json accent(s.accent);
    const Json bar_style(s.bar_style);
    // The legacy members are never written.
    const base::JsonMemberRef members[] = {
        {"desk_icons", &desk_icons},
        {"autostart", &autostart},
        {"folder_look", &s.folder_look.get()},
        {"bar_mode", &bar_mode},
        {"widgets", &widgets},
        {"widget_opts", &s.widget_opts.get()},
        {"widget_look", &widget_look},
        {"bar_items", &s.bar_items.get()},
        {"accent", &accent},
        {"bar_style", &bar_style},
        {"bar_theme", &s.bar_theme.get()},
        {"bar_presets", &s.bar_presets.get()},
        {"custom_items", &s.custom_items.get()},
        {"codex", &s.codex.get()},
        {"opencode", &s.opencode.get()},
        {"services", &s.services.get()},
        {"claude", &s.claude.get()},
    };
    return base::json_pretty_members(members);
}

}  // namespace kelvane::state
