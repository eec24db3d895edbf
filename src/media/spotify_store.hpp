#pragma once
// The connected Spotify account, kept in spotify.json of the data folder: read once per
// process into a cache, written whole at every change, its two tokens protected for the
// current user.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::media {

struct Store {
    std::string client_id;
    std::optional<std::string> refresh;
    std::optional<std::string> access;
    std::uint64_t expires = 0;  // seconds since 1970; 0: none
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    bool operator==(const Store&) const = default;
};

std::filesystem::path spotify_store_path();

// A copy of the cached record; the first call reads the file (missing or unreadable: the
// empty Store).
Store spotify_store_load();
// Writes the record and makes it the cached one, whatever the write gave.
void spotify_store_save(const Store& store);

// One load-change-save under the store's update lock, so two changes never undo each
// other; `change` must not reach the network, and saves by returning true. Gives the
// record as it stands afterwards.
Store spotify_store_update(const std::function<bool(Store&)>& change);

// The file's text for a record (tokens protected), or nothing when a token could not be
// protected.
std::optional<std::string> spotify_store_text(const Store& store);
// A file's text read back; nothing when it breaks the reading rules. `plain_tokens` tells
// whether a token stood in plain text.
std::optional<Store> spotify_store_parse(std::string_view text, bool* plain_tokens = nullptr);

namespace detail {
// Forgets the cache, as in a new process.
void spotify_store_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::media
