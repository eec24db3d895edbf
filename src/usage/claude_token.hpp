#pragma once
// Where the Claude widget's OAuth token comes from: Claude Code's own credentials file
// (read only), or the program's token file claude.json, which holds the token protected for
// the current user. No function here writes a token into a diagnostic or an error text.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::usage {

// %USERPROFILE%\.claude\.credentials.json (relative when USERPROFILE is unset).
std::filesystem::path claude_credentials_path();
// claude.json in the data folder.
std::filesystem::path own_token_path();

// The string at claudeAiOauth / accessToken of Claude Code's credentials file, or the
// error text of the poller's table: "нет входа в Claude Code на этом компьютере" (cannot be
// read, or not UTF-8), the JSON reader's message (not JSON; the message never quotes the
// file), "в файле Claude Code нет токена" (no such string).
std::expected<std::string, std::string> claude_code_token();

struct OwnToken {
    std::string token;
    bool protected_form = false;  // false: an old file that holds the token in plain text
};
// The own token; nothing for a missing or unreadable file, text that is not JSON, no string
// `token`, or an empty token.
std::optional<OwnToken> read_own_token();
std::optional<std::string> read_own_claude_token();

// Stores the token protected: {"token": base64 of the protected bytes}, written to a
// temporary file and renamed over claude.json, so a crash never leaves it empty. The error
// is the protector's or the file system's text.
std::expected<void, std::string> store_own_claude_token(std::string_view token);

// An old plain-text token file is stored again in the protected form, unless the file has
// changed since it was read (a token the user set meanwhile is never overwritten).
void protect_plain_token(const OwnToken& read);

}  // namespace kelvane::usage
