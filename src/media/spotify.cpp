/*
 * Keeps the account's connection state visible to the shell and carries out the music commands
 * against the Web API. Account changes edit the token store, raise a shared generation counter
 * inside that same update and then publish the status topic again. Network calls get the playing
 * track or a token through the API layer and hand failures back as text. The commands check the
 * service switch before any network work; the functions beneath them do not, so a new caller has
 * to check it first.
 */
#include "media/spotify.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "media/spotify_api.hpp"
#include "media/spotify_login.hpp"
#include "media/spotify_store.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::media {

namespace {

using base::Json;
using base::OrderedJson;

// The error of the commands that change something while the switch is off; the reading ones answer
// null or an empty array instead.
const std::string kOff = "Spotify выключен в настройках";
const std::string kNothingPlays = "Сейчас ничего не играет";

// Built on first use, so initialisation order between source files does not matter. Atomic because
// reads happen outside the store update that raises it.
std::atomic<std::uint64_t>& generation() {
    static std::atomic<std::uint64_t> g{0};
    return g;
}

// Takes a fresh settings snapshot per call, so the answer is not held over from one command to the
// next.
bool service_on_now() { return spotify_service_on(state::settings_snapshot()->services.get()); }

// saved from a library-contains answer: its first element when that is a bool.
std::expected<bool, std::string> library_contains(const std::string& uri) {
    // One uri is asked about, so the first element is its answer. No document, an empty array or a
    // non-boolean element reads as not saved; a failed request stays an error.
    auto answer = spotify_get("/me/library/contains", {{"uris", uri}});
    if (!answer) return std::unexpected(answer.error());
    if (!*answer || !(*answer)->is_array() || (*answer)->empty() || !(**answer)[0].is_boolean()) return false;
    return (**answer)[0].get<bool>();
}

// Turns "nothing is playing" into an error for callers that cannot go on without a track;
// spotify_track answers null in the same case.
std::expected<SpotifyTrackRef, std::string> playing_track() {
    auto track = spotify_currently_playing();
    if (!track) return std::unexpected(track.error());
    if (!*track) return std::unexpected(kNothingPlays);
    return std::move(**track);
}

// A text member, or "".
std::string text_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// A missing entry, null, 0 or the text "false" leaves the service on, and so does a services value
// that is no object.
bool spotify_service_on(const Json& services) {
    if (!services.is_object()) return true;
    auto it = services.find("spotify");
    return it == services.end() || !(it->is_boolean() && !it->get<bool>());
}

std::uint64_t spotify_account_generation() { return generation().load(); }

OrderedJson spotify_status() {
    const Store s = spotify_store_load();
    OrderedJson out = OrderedJson::object();
    out["client_id"] = s.client_id;
    // Rests on the refresh token, not the access token: an access token runs out and is replaced,
    // while the refresh token is what the next one is requested with.
    out["connected"] = s.refresh.has_value();
    out["user"] = s.user_name ? OrderedJson(*s.user_name) : OrderedJson(nullptr);
    out["redirect"] = std::string(kSpotifyRedirectUri);
    return out;
}

void publish_spotify_status(const shell::ShellHandle& app) {
    state::hub_publish_ordered(app, "spotify", spotify_status());
}

// The comparison comes after trimming, so " abc " over a stored "abc" keeps the account. A
// different id replaces the whole store, tokens and user included. The status is published in both
// cases.
void spotify_set_client(const shell::ShellHandle& app, std::string_view client_id) {
    const std::string id(base::unicode_trim(client_id));
    spotify_store_update([&](Store& s) {
        if (s.client_id == id) return false;
        s = Store{};
        s.client_id = id;
        // A sign-in under way was for the old Client ID: it must not save its tokens here.
        generation().fetch_add(1);
        return true;
    });
    publish_spotify_status(app);
}

// Clears the account fields singly so that client_id survives and a new sign-in can use it. The
// counter rises even when nobody was connected, which also overtakes a sign-in still under way.
void spotify_logout(const shell::ShellHandle& app) {
    spotify_store_update([](Store& s) {
        s.refresh.reset();
        s.access.reset();
        s.user_id.reset();
        s.user_name.reset();
        s.expires = 0;
        generation().fetch_add(1);
        return true;
    });
    publish_spotify_status(app);
}

// Null means nothing is playing. The saved flag costs a second request, and its failure fails the
// whole call although the track is already known.
std::expected<OrderedJson, std::string> spotify_track() {
    auto track = spotify_currently_playing();
    if (!track) return std::unexpected(track.error());
    if (!*track) return OrderedJson(nullptr);
    auto saved = library_contains((*track)->uri);
    if (!saved) return std::unexpected(saved.error());
    OrderedJson out = OrderedJson::object();
    out["uri"] = (*track)->uri;
    out["name"] = (*track)->name;
    out["saved"] = *saved;
    return out;
}

// The track is looked up once and its uri serves both the change and the read-back, so a song
// change in between cannot mix two tracks.
std::expected<bool, std::string> spotify_like(bool on) {
    auto track = playing_track();
    if (!track) return std::unexpected(track.error());
    auto token = spotify_access_token();
    if (!token) return std::unexpected(token.error());
    platform::HttpsRequest r;
    r.method = on ? "PUT" : "DELETE";
    r.url = spotify_api_base() + "/me/library" + spotify_query({{"uris", track->uri}});
    r.headers = {{"Authorization", "Bearer " + *token}};
    // The uri travels in the query, so PUT carries an empty body; for DELETE the body is left as
    // constructed.
    if (on) r.body = std::string();
    auto answer = spotify_send(r);
    if (auto failed = spotify_failure(answer)) return std::unexpected("library: " + *failed);
    // The change is made; when the state cannot be read back it is the one asked for.
    auto saved = library_contains(track->uri);
    return saved ? *saved : on;
}

// Reads pages of 50 until one is short or empty. With 120 playlists the offsets are 0, 50 and 100,
// and the third page, holding 20, ends the loop without a fourth request. An error on a later page
// discards what was gathered before it.
std::expected<std::vector<SpotifyPlaylist>, std::string> spotify_playlists() {
    const std::optional<std::string> me = spotify_store_load().user_id;
    std::vector<SpotifyPlaylist> out;
    std::size_t offset = 0;
    for (;;) {
        auto page = spotify_get("/me/playlists", {{"limit", "50"}, {"offset", std::to_string(offset)}});
        if (!page) return std::unexpected(page.error());
        if (!*page || !(*page)->is_object()) break;
        auto items = (*page)->find("items");
        if (items == (*page)->end() || !items->is_array() || items->empty()) break;
        for (const Json& p : *items) {
            if (!p.is_object()) continue;
            std::optional<std::string> owner;
            if (auto o = p.find("owner"); o != p.end() && o->is_object())
                if (auto id = o->find("id"); id != o->end() && id->is_string()) owner = id->get<std::string>();
            // contains has to come first: operator[] on a const object must not be given a missing
            // key.
            const bool collaborative =
                p.contains("collaborative") && p["collaborative"].is_boolean() && p["collaborative"].get<bool>();
            // Without a stored user id there is nothing to compare with, so just the playlists
            // that name no owner count as owned.
            const bool owned = me ? owner == me : !owner.has_value();
            if (!owned && !collaborative) continue;
            SpotifyPlaylist entry{text_of(p, "id"), text_of(p, "name"), std::nullopt};
            if (auto images = p.find("images"); images != p.end() && images->is_array() && !images->empty()) {
                const Json& first = (*images)[0];
                if (first.is_object())
                    if (auto url = first.find("url"); url != first.end() && url->is_string())
                        entry.image = url->get<std::string>();
            }
            out.push_back(std::move(entry));
        }
        // Counts the items received, not those kept, since a full page may have been filtered down
        // to a few entries.
        if (items->size() < 50) break;
        offset += items->size();
        // Full pages bring the offset to 500 after the tenth, which stops here, so at most 500
        // playlists are looked at in that case.
        if (offset > 499) break;
    }
    return out;
}

// Encoding the id keeps it within one path segment: "a/b" becomes "a%2Fb". As in spotify_like, the
// track is settled before the token is fetched for the change.
std::expected<void, std::string> spotify_add_to_playlist(std::string_view playlist) {
    auto track = playing_track();
    if (!track) return std::unexpected(track.error());
    auto token = spotify_access_token();
    if (!token) return std::unexpected(token.error());
    platform::HttpsRequest r;
    r.method = "POST";
    r.url = spotify_api_base() + "/playlists/" + percent_encode(playlist) + "/items";
    r.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json; charset=utf-8"}};
    OrderedJson body = OrderedJson::object();
    body["uris"] = OrderedJson::array({track->uri});
    r.body = body.dump(2);
    auto answer = spotify_send(r);
    if (auto failed = spotify_failure(answer)) return std::unexpected("playlist: " + *failed);
    return {};
}

namespace {

// A playlist without an image still gets the key, with null as its value.
OrderedJson playlists_json(const std::vector<SpotifyPlaylist>& list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& p : list) {
        OrderedJson e = OrderedJson::object();
        e["id"] = p.id;
        e["name"] = p.name;
        e["image"] = p.image ? OrderedJson(*p.image) : OrderedJson(nullptr);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Commands that only touch the store run in Main mode; those that block on the network go to the
// task pool. Status, Client ID and logout skip the switch, so the account can be managed while the
// service is off.
void register_spotify_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;
    t.add("spotify_status", CommandMode::Main, [](const CommandContext&) { return spotify_status(); });
    t.add("spotify_set_client", CommandMode::Main, command::args(arg::text("clientId")),
          [](const CommandContext& c, std::string id) { spotify_set_client(c.shell, id); });
    t.add("spotify_logout", CommandMode::Main, [](const CommandContext& c) { spotify_logout(c.shell); });
    t.add("spotify_track", CommandMode::TaskPool, [](const CommandContext&) -> std::expected<OrderedJson, std::string> {
        if (!service_on_now()) return OrderedJson(nullptr);
        return spotify_track();
    });
    t.add("spotify_like", CommandMode::TaskPool, command::args(arg::boolean("on")),
          [](const CommandContext&, bool on) -> std::expected<bool, std::string> {
              if (!service_on_now()) return std::unexpected(kOff);
              return spotify_like(on);
          });
    t.add("spotify_playlists", CommandMode::TaskPool,
          [](const CommandContext&) -> std::expected<OrderedJson, std::string> {
              if (!service_on_now()) return OrderedJson::array();
              auto list = spotify_playlists();
              if (!list) return std::unexpected(list.error());
              return playlists_json(*list);
          });
    t.add("spotify_add_to_playlist", CommandMode::TaskPool, command::args(arg::text("playlist")),
          [](const CommandContext&, std::string playlist) -> std::expected<void, std::string> {
              if (!service_on_now()) return std::unexpected(kOff);
              return spotify_add_to_playlist(playlist);
          });
    register_spotify_login_command(t);
}

namespace detail {
void spotify_reset_for_tests() {
    spotify_store_reset_for_tests();
    spotify_api_reset_for_tests();
    spotify_login_reset_for_tests();
}
}  // namespace detail

}  // namespace kelvane::media
