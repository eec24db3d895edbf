// Token files: values stored protected and read back in either form, and the whole file
// written through a temporary file into a folder made on demand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "state/token_file.hpp"
#include "support.hpp"

#ifndef _WIN32
#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::test {
namespace {

class TokenFile : public ::testing::Test {
protected:
#ifndef _WIN32
    // This user's protection key lives in the stand-in root.
    void SetUp() override {
        fs::create_directories(dir_.path() / "sim");
        sim_.set(base::path_to_utf8(dir_.path() / "sim"));
        platform::standin::reset();
    }
    void TearDown() override {
        sim_.set(std::nullopt);
        platform::standin::reset();
    }
    EnvGuard sim_{"KELVANE_SIM_ROOT"};
#endif
    TempDir dir_;
};

TEST_F(TokenFile, ValuesReadBackInTheProtectedAndThePlainForm) {
    const std::string token = "sk-secret-Токен";
    const auto stored = state::protect_token(token);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(stored->find("sk-secret"), std::string::npos);

    struct Case {
        const char* name;
        std::string stored;
        std::optional<std::string> token;
        bool protected_form;
    };
    const auto not_utf8_stored = state::protect_token("\xFF\xFE");
    ASSERT_TRUE(not_utf8_stored.has_value());
    const Case cases[] = {
        {"protected", *stored, token, true},
        {"an old file's plain token", "sk-plain", std::string("sk-plain"), false},
        // Base64 that no key of this user made is somebody's plain text, not a secret of ours.
        {"base64 of no blob", "c2stcGxhaW4=", std::string("c2stcGxhaW4="), false},
        {"empty", "", std::string(), false},
        {"protected bytes that are no UTF-8", *not_utf8_stored, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto read = state::read_token_value(c.stored);
        ASSERT_EQ(read.has_value(), c.token.has_value()) << c.name;
        if (!read) continue;
        EXPECT_EQ(read->token, *c.token) << c.name;
        EXPECT_EQ(read->protected_form, c.protected_form) << c.name;
    }
}

TEST_F(TokenFile, WholeFileWrittenAtomicallyIntoAFolderMadeOnDemand) {
    const fs::path file = dir_.path() / "data" / "secret.json";
    {
        std::lock_guard g(state::token_file_lock());
        ASSERT_TRUE(state::write_token_file(file, R"({"token":"x"})").has_value());
    }
    EXPECT_EQ(read_text(file), R"({"token":"x"})");
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "secret.tmp"));
    const auto doc = state::read_token_file(file);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["token"], "x");

    // What cannot be a token document reads as nothing.
    for (const std::string& bad : {std::string("{not json"), std::string("{\"token\":\"\xFF\"}")}) {
        write_text(file, bad);
        EXPECT_FALSE(state::read_token_file(file).has_value()) << bad;
    }
    EXPECT_FALSE(state::read_token_file(dir_.path() / "missing.json").has_value());
}

}  // namespace
}  // namespace kelvane::test
