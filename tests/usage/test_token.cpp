#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/data_protection.hpp"
#include "claude_home.hpp"
#include "support/standin_world.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/claude_token.hpp"

namespace kelvane::usage {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using worldtest::read_text;
using worldtest::write_text;

class TokenWorld : public usagetest::ClaudeHomeTest {
protected:
    fs::path token_file() const { return world_.data_dir() / "claude.json"; }
};

TEST_F(TokenWorld, StoredTokenIsProtectedAndReadsBack) {
    const std::string token = "sk-secret-Токен-123";
    ASSERT_TRUE(claude_set_token("  \t" + token + "\xE3\x80\x80\n"));
    const std::string text = read_text(token_file());
    // Compact, one key, and the token nowhere in the clear.
    const json doc = json::parse(text);
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(text, doc.dump());
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(read_own_claude_token(), token);
    // The temporary file of the write is gone.
    EXPECT_FALSE(fs::exists(world_.data_dir() / "claude.tmp"));

    // The key that protects it is this user's alone.
    const fs::path key = fs::path(platform::standin::sim_root()) / "dpapi" / (std::to_string(::getuid()) + ".key");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TokenWorld, BlankTokenIsStoredButReadsAsNone) {
    ASSERT_TRUE(claude_set_token("  \t "));
    EXPECT_TRUE(fs::exists(token_file()));
    EXPECT_EQ(read_own_claude_token(), std::nullopt);
    EXPECT_EQ(claude_info().dump(), R"({"claude_code":false,"own_token":false})");
}

TEST_F(TokenWorld, TokenFilesThatAreFifosCountAsNone) {
    fs::create_directories(token_file().parent_path());
    ASSERT_EQ(::mkfifo(token_file().c_str(), 0600), 0);
    fs::create_directories(credentials().parent_path());
    ASSERT_EQ(::mkfifo(credentials().c_str(), 0600), 0);
    // On a thread of its own: a read that waits for a writer fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    std::thread([done] { done->set_value(claude_info().dump()); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a FIFO was waited on";
    EXPECT_EQ(answer.get(), R"({"claude_code":false,"own_token":false})");
}

TEST_F(TokenWorld, TokenCommandWakesThePollerOnlyAfterAGoodWrite) {
    // Before the poller started there is no sending end: setting a token still works.
    EXPECT_FALSE(claude_kick_set());
    ASSERT_TRUE(claude_set_token("first"));

    auto [sender, receiver] = wake_channel();
    ASSERT_TRUE(install_claude_kick(sender));
    ASSERT_TRUE(claude_set_token("second"));
    auto woken = receiver.wait_for(std::chrono::milliseconds(0));
    EXPECT_EQ(woken.kind, WakeResult::Woken);
    EXPECT_TRUE(woken.any_true);

    // A write that cannot replace the file keeps the old token, reports the error and
    // leaves the poller alone.
    fs::create_directories(world_.data_dir() / "claude.tmp" / "x");
    auto failed = claude_set_token("third");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(failed.error().find("third"), std::string::npos);
    EXPECT_EQ(read_own_claude_token(), "second");
    EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)).kind, WakeResult::TimedOut);
}

struct OwnFileCase {
    const char* name;
    std::string content;  // written to claude.json as is
    std::optional<std::string> token;
};

class OwnTokenFile : public TokenWorld, public ::testing::WithParamInterface<OwnFileCase> {};

TEST_P(OwnTokenFile, Reads) {
    write_text(token_file(), GetParam().content);
    EXPECT_EQ(read_own_claude_token(), GetParam().token);
    EXPECT_EQ(claude_info()["own_token"].get<bool>(), GetParam().token.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnTokenFile,
                         ::testing::Values(OwnFileCase{"PlainOldToken", R"({"token":"plain-tok"})", "plain-tok"},
                                           // Valid base64, but no blob of ours: the text is the token.
                                           OwnFileCase{"Base64ThatIsNoBlob", R"({"token":"YWJjZA=="})", "YWJjZA=="},
                                           OwnFileCase{"NotTrimmedOnRead", R"({"token":" tok "})", " tok "},
                                           OwnFileCase{"EmptyToken", R"({"token":""})", std::nullopt},
                                           OwnFileCase{"TokenNotAString", R"({"token":5})", std::nullopt},
                                           OwnFileCase{"NotAnObject", R"(["tok"])", std::nullopt},
                                           OwnFileCase{"HalfWritten", R"({"token":"abc)", std::nullopt},
                                           OwnFileCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenWorld, MissingOwnFileIsNoToken) { EXPECT_EQ(read_own_claude_token(), std::nullopt); }

TEST_F(TokenWorld, PlainOldTokenIsStoredAgainProtected) {
    write_text(token_file(), R"({"token":"old-plain"})");
    auto read = read_own_token();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->protected_form);
    protect_plain_token(*read);
    EXPECT_EQ(read_text(token_file()).find("old-plain"), std::string::npos);
    auto again = read_own_token();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->protected_form);
    EXPECT_EQ(again->token, "old-plain");
}

TEST_F(TokenWorld, ReStoringNeverOverwritesATokenSetMeanwhile) {
    write_text(token_file(), R"({"token":"old-plain"})");
    auto read = read_own_token();
    ASSERT_TRUE(read);
    ASSERT_TRUE(claude_set_token("new-one"));
    protect_plain_token(*read);
    EXPECT_EQ(read_own_claude_token(), "new-one");
}

TEST_F(TokenWorld, BlobOfAnotherKeyDoesNotUnprotect) {
    auto blob = platform::CryptProtectData("secret");
    ASSERT_TRUE(blob);
    EXPECT_EQ(platform::CryptUnprotectData(*blob), "secret");
    std::string altered = *blob;
    altered.back() = static_cast<char>(altered.back() ^ 1);
    EXPECT_EQ(platform::CryptUnprotectData(altered), std::nullopt);
    fs::remove_all(fs::path(platform::standin::sim_root()) / "dpapi");
    EXPECT_EQ(platform::CryptUnprotectData(*blob), std::nullopt);
}

struct CredentialsCase {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> token;
    std::string error;  // the cycle's error text when there is no token ("*": the reader's message)
};

class CredentialsFile : public TokenWorld, public ::testing::WithParamInterface<CredentialsCase> {};

TEST_P(CredentialsFile, GivesTheTokenOrTheCyclesError) {
    const auto& c = GetParam();
    if (c.content) write_text(credentials(), *c.content);
    auto t = claude_code_token();
    EXPECT_EQ(claude_info()["claude_code"].get<bool>(), c.token.has_value());
    if (c.token) {
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, *c.token);
        return;
    }
    ASSERT_FALSE(t);
    if (c.error == "*") {
        EXPECT_FALSE(t.error().empty());
        // A file caught half-written holds the token's first bytes: they never reach the text.
        EXPECT_EQ(t.error().find("sk-ant"), std::string::npos) << t.error();
        EXPECT_EQ(t.error().find("oat01"), std::string::npos) << t.error();
    } else {
        EXPECT_EQ(t.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsFile,
    ::testing::Values(
        CredentialsCase{"Token", R"({"claudeAiOauth":{"accessToken":"tok","refreshToken":"r"}})", "tok", ""},
        CredentialsCase{"EmptyTokenStillCounts", R"({"claudeAiOauth":{"accessToken":""}})", "", ""},
        CredentialsCase{"Missing", std::nullopt, std::nullopt, "нет входа в Claude Code на этом компьютере"},
        CredentialsCase{"NotUtf8", std::string("{\"claudeAiOauth\":{\"accessToken\":\"\xff\"}}"), std::nullopt,
                        "нет входа в Claude Code на этом компьютере"},
        CredentialsCase{"TruncatedWhileRewritten", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-abcdef)",
                        std::nullopt, "*"},
        CredentialsCase{"HalfWrittenAfterTheToken", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-abc", "exp)",
                        std::nullopt, "*"},
        CredentialsCase{"BrokenRightAfterTheToken", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-abc" x})",
                        std::nullopt, "*"},
        CredentialsCase{"EmptyFile", "", std::nullopt, "*"},
        CredentialsCase{"TokenNotAString", R"({"claudeAiOauth":{"accessToken":5}})", std::nullopt,
                        "в файле Claude Code нет токена"},
        CredentialsCase{"NoOauthObject", R"({"other":1})", std::nullopt, "в файле Claude Code нет токена"},
        CredentialsCase{"NotAnObject", R"("tok")", std::nullopt, "в файле Claude Code нет токена"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane::usage
