#include "usage/claude_token.hpp"

#include <sodium.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/data_protection.hpp"
#include "state/settings_file.hpp"

namespace kelvane::usage {

namespace fs = std::filesystem;

namespace {

// Writers of claude.json: the token command on the main thread and the poller's re-store.
std::mutex& token_file_mutex() {
    static std::mutex m;
    return m;
}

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

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::expected<void, std::string> write_token_file(std::string_view token) {
    auto blob = platform::CryptProtectData(token);
    if (!blob) return std::unexpected(blob.error());
    const base::Json doc = {{"token", base64(*blob)}};
    const std::string text = doc.dump();
    const fs::path path = own_token_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return base::write_file_atomic(path, text, base::tmp_path_for(path));
}

std::optional<OwnToken> parse_own_token(const std::string& text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    auto doc = base::parse_json_text(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto it = doc->find("token");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    const std::string& stored = it->get_ref<const std::string&>();
    OwnToken out;
    if (auto blob = unbase64(stored)) {
        if (auto plain = platform::CryptUnprotectData(*blob)) {
            if (!base::is_valid_utf8(*plain)) return std::nullopt;
            out.token = std::move(*plain);
            out.protected_form = true;
        }
    }
    if (!out.protected_form) out.token = stored;
    if (out.token.empty()) return std::nullopt;
    return out;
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
    if (!text || !base::is_valid_utf8(*text)) return std::unexpected(std::string("нет входа в Claude Code на этом компьютере"));
    auto doc = base::parse_json_text(*text);
    if (!doc) return std::unexpected(unquoted_reader_message(doc.error()));
    const base::Json* node = &*doc;
    for (const char* key : {"claudeAiOauth", "accessToken"}) {
        if (!node->is_object()) return std::unexpected(std::string("в файле Claude Code нет токена"));
        const auto it = node->find(key);
        if (it == node->end()) return std::unexpected(std::string("в файле Claude Code нет токена"));
        node = &*it;
    }
    if (!node->is_string()) return std::unexpected(std::string("в файле Claude Code нет токена"));
    return node->get<std::string>();
}

std::optional<OwnToken> read_own_token() {
    auto text = base::read_file(own_token_path());
    if (!text) return std::nullopt;
    return parse_own_token(*text);
}

std::optional<std::string> read_own_claude_token() {
    auto t = read_own_token();
    if (!t) return std::nullopt;
    return std::move(t->token);
}

std::expected<void, std::string> store_own_claude_token(std::string_view token) {
    std::lock_guard g(token_file_mutex());
    return write_token_file(token);
}

void protect_plain_token(const OwnToken& read) {
    if (read.protected_form) return;
    std::lock_guard g(token_file_mutex());
    auto now = read_own_token();
    if (!now || now->protected_form || now->token != read.token) return;
    (void)write_token_file(read.token);
}

}  // namespace kelvane::usage
