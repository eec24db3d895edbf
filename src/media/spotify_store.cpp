#include "media/spotify_store.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "state/settings_file.hpp"
#include "state/token_file.hpp"

namespace kelvane::media {

namespace fs = std::filesystem;

namespace {

struct Cache {
    std::mutex mutex;
    std::optional<Store> store;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Held across each load-change-save (never across a network call); a first load inside
// one may re-save.
std::recursive_mutex& update_lock() {
    static std::recursive_mutex m;
    return m;
}

// Absent, null or a text; anything else breaks the file.
bool read_optional_text(const base::Json& doc, const char* key, std::optional<std::string>& out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

fs::path spotify_store_path() { return state::data_dir() / "spotify.json"; }

std::optional<Store> spotify_store_parse(std::string_view text, bool* plain_tokens) {
    auto doc = base::parse_json_text(text);  // refuses trailing text and a doubled key
    if (!doc || !doc->is_object()) return std::nullopt;
    Store s;
    auto id = doc->find("client_id");
    if (id == doc->end() || !id->is_string()) return std::nullopt;
    s.client_id = id->get<std::string>();
    std::optional<std::string> refresh, access;
    if (!read_optional_text(*doc, "refresh", refresh) || !read_optional_text(*doc, "access", access) ||
        !read_optional_text(*doc, "user_id", s.user_id) || !read_optional_text(*doc, "user_name", s.user_name))
        return std::nullopt;
    if (auto e = doc->find("expires"); e != doc->end()) {
        if (!e->is_number_integer() ||
            (e->is_number_integer() && !e->is_number_unsigned() && e->get<std::int64_t>() < 0))
            return std::nullopt;
        s.expires = e->is_number_unsigned() ? e->get<std::uint64_t>() : 0;
    }
    bool plain = false;
    // A protected value this user's key cannot open (a file from another account) reads
    // as absent; the rest of the record still loads.
    auto token = [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        if (!stored) return std::nullopt;
        auto v = state::read_marked_token_value(*stored);
        if (!v) return std::nullopt;
        if (!v->protected_form) plain = true;
        return std::move(v->token);
    };
    s.refresh = token(refresh);
    s.access = token(access);
    if (plain_tokens) *plain_tokens = plain;
    return s;
}

std::optional<std::string> spotify_store_text(const Store& s) {
    auto token = [](const std::optional<std::string>& t) -> std::optional<base::OrderedJson> {
        if (!t) return base::OrderedJson(nullptr);
        auto stored = state::protect_token_marked(*t);
        if (!stored) return std::nullopt;
        return base::OrderedJson(*stored);
    };
    auto text = [](const std::optional<std::string>& t) {
        return t ? base::OrderedJson(*t) : base::OrderedJson(nullptr);
    };
    auto refresh = token(s.refresh);
    auto access = token(s.access);
    if (!refresh || !access) return std::nullopt;
    base::OrderedJson doc = base::OrderedJson::object();
    doc["client_id"] = s.client_id;
    doc["refresh"] = std::move(*refresh);
    doc["access"] = std::move(*access);
    doc["expires"] = s.expires;
    doc["user_id"] = text(s.user_id);
    doc["user_name"] = text(s.user_name);
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Store spotify_store_load() {
    Cache& c = cache();
    bool resave = false;
    Store out;
    {
        std::lock_guard g(c.mutex);
        if (c.store) return *c.store;
        Store s;
        if (auto text = base::read_file(spotify_store_path()))
            if (auto parsed = spotify_store_parse(*text, &resave)) s = std::move(*parsed);
        c.store = s;
        out = std::move(s);
    }
    // A token left in plain text (an older file) goes back protected at once.
    if (resave) {
        std::lock_guard u(update_lock());
        if (spotify_store_load() == out) spotify_store_save(out);
    }
    return out;
}

void spotify_store_save(const Store& store) {
    if (auto text = spotify_store_text(store)) {
        const fs::path path = spotify_store_path();
        (void)state::write_token_file(path, *text, fs::path(path).replace_extension("json.tmp"));
    } else {
        // Never written in the clear; the running process keeps the record.
        base::diag("spotify", "the tokens could not be protected; spotify.json is not written");
    }
    Cache& c = cache();
    std::lock_guard g(c.mutex);
    c.store = store;
}

Store spotify_store_update(const std::function<bool(Store&)>& change) {
    std::lock_guard u(update_lock());
    Store s = spotify_store_load();
    if (!change(s)) return spotify_store_load();
    spotify_store_save(s);
    return s;
}

namespace detail {
void spotify_store_reset_for_tests() {
    Cache& c = cache();
    std::lock_guard g(c.mutex);
    c.store.reset();
}
}  // namespace detail

}  // namespace kelvane::media
