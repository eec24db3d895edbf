/*
 * Gets the widget's OAuth token from one of two JSON files and keeps the program's own one in
 * protected form. Claude Code's file is only read, by walking down to the token; the own file goes
 * through the state layer, which tells a protected value from a plain one. Plain reads take no
 * lock, while both public writers hold token_file_lock around the write.
 */
#include "usage/claude_token.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "state/settings_file.hpp"
#include "state/token_file.hpp"

namespace kelvane::usage {

namespace fs = std::filesystem;

namespace {

// The reader's message without what it quotes from the text ("; last read: '...'" and
// what follows, up to the place), since the text around a broken token is the token.
std::string unquoted_reader_message(const std::string& message) {
    const auto quote = message.find("; last read");
    if (quote == std::string::npos) return message;
    const auto at = message.rfind(" at line ");
    std::string out = message.substr(0, quote);
    if (at != std::string::npos && at > quote) out += message.substr(at);
    return out;
}

// The caller must hold token_file_lock; taking it here would lock a non-recursive mutex twice.
// Protection comes first, so when it fails the file on disk is untouched.
std::expected<void, std::string> write_token_file(std::string_view token) {
    auto stored = state::protect_token(token);
    if (!stored) return std::unexpected(stored.error());
    const base::Json doc = {{"token", std::move(*stored)}};
    return state::write_token_file(own_token_path(), doc.dump());
}

std::optional<OwnToken> parse_own_token(const std::optional<base::Json>& doc) {
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto it = doc->find("token");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    auto value = state::read_token_value(it->get_ref<const std::string&>());
    if (!value || value->token.empty()) return std::nullopt;
    return OwnToken{std::move(value->token), value->protected_form};
}

}  // namespace

fs::path claude_credentials_path() {
    const fs::path rel = fs::path(".claude") / ".credentials.json";
    const auto home = base::env_get("USERPROFILE");
    if (!home) return rel;
    return base::path_from_utf8(*home) / rel;
}

fs::path own_token_path() { return state::data_dir() / "claude.json"; }

std::expected<std::string, std::string> claude_code_token() {
    auto text = base::read_file(claude_credentials_path());
    if (!text || !base::is_valid_utf8(*text))
        return std::unexpected(std::string("нет входа в Claude Code на этом компьютере"));
    auto doc = base::parse_json_text(*text);
    if (!doc) return std::unexpected(unquoted_reader_message(doc.error()));
    const base::Json* node = &*doc;
    // Each step needs an object to search in, so a claudeAiOauth that is missing or is a string
    // ends in the no-token error. `node` points into `doc`, so the token is copied out before
    // `doc` goes.
    for (const char* key : {"claudeAiOauth", "accessToken"}) {
        if (!node->is_object()) return std::unexpected(std::string("в файле Claude Code нет токена"));
        const auto it = node->find(key);
        if (it == node->end()) return std::unexpected(std::string("в файле Claude Code нет токена"));
        node = &*it;
    }
    if (!node->is_string()) return std::unexpected(std::string("в файле Claude Code нет токена"));
    return node->get<std::string>();
}

std::optional<OwnToken> read_own_token() { return parse_own_token(state::read_token_file(own_token_path())); }

std::optional<std::string> read_own_claude_token() {
    auto t = read_own_token();
    if (!t) return std::nullopt;
    return std::move(t->token);
}

std::expected<void, std::string> store_own_claude_token(std::string_view token) {
    std::lock_guard g(state::token_file_lock());
    return write_token_file(token);
}

void protect_plain_token(const OwnToken& read) {
    if (read.protected_form) return;
    std::lock_guard g(state::token_file_lock());
    auto now = read_own_token();
    // `read` was taken without the lock, so the file is read again under it: a token that was
    // replaced, removed or already protected meanwhile is left alone. A failed write is ignored,
    // and a later call can try again.
    if (!now || now->protected_form || now->token != read.token) return;
    (void)write_token_file(read.token);
}

}  // namespace kelvane::usage
