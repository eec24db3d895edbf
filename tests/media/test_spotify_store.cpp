// The token store: the file's exact form, its reading rules, the cache and the protection of
// the tokens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "media/spotify.hpp"
#include "media/spotify_store.hpp"
#include "state/token_file.hpp"
#include "support/standin_world.hpp"

namespace kelvane::media {
namespace {

namespace fs = std::filesystem;
using worldtest::read_text;
using worldtest::write_text;

class SpotifyStore : public ::testing::Test {
protected:
    void SetUp() override { detail::spotify_reset_for_tests(); }
    void TearDown() override { detail::spotify_reset_for_tests(); }
    fs::path file() const { return world_.data_dir() / "spotify.json"; }
    void write(const std::string& text) const { write_text(file(), text); }
    worldtest::StandinWorld world_;
};

TEST_F(SpotifyStore, SavesInFieldOrderWithProtectedTokensAndOwnerOnlyMode) {
    // Both token values contain the word "secret", so one search of the whole file shows whether
    // either was written in the clear.
    Store s{"cid", "refresh-secret", "access-secret", 1234, "uid", "Имя"};
    spotify_store_save(s);
    const std::string text = read_text(file());
    const auto refresh = text.find("\"refresh\": \"dpapi:");
    const auto access = text.find("\"access\": \"dpapi:");
    ASSERT_NE(refresh, std::string::npos) << text;
    ASSERT_NE(access, std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << "a token in the clear";
    EXPECT_TRUE(text.starts_with("{\n  \"client_id\": \"cid\",\n  \"refresh\": \"")) << text;
    EXPECT_TRUE(text.ends_with("\",\n  \"expires\": 1234,\n  \"user_id\": \"uid\",\n  \"user_name\": \"Имя\"\n}"))
        << text;
    EXPECT_LT(refresh, access);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(world_.data_dir() / "spotify.json.tmp"));

    // A new process reads the same record back.
    detail::spotify_reset_for_tests();
    EXPECT_EQ(spotify_store_load(), s);
}

TEST_F(SpotifyStore, TheEmptyStoreIsWrittenWithFourNulls) {
    spotify_store_save(Store{});
    // Absent optionals are written as null instead of being left out, and an absent token gets no
    // dpapi marker. client_id and expires are not optional, so they appear as "" and 0.
    EXPECT_EQ(read_text(file()),
              "{\n  \"client_id\": \"\",\n  \"refresh\": null,\n  \"access\": null,\n  \"expires\": 0,\n"
              "  \"user_id\": null,\n  \"user_name\": null\n}");
}

TEST(SpotifyStoreParse, ReadingRules) {
    struct Case {
        const char* text;
        bool readable;
        const char* client_id = "";
        std::uint64_t expires = 0;
        bool connected = false;
    };
    // A record needs a string client_id. Unknown keys are skipped and null counts as absent, but a
    // wrong type, a repeated key or text after the object makes the whole record unreadable.
    // expires must be a plain non-negative integer: 1e3 is refused although its value is whole.
    const Case cases[] = {
        {R"({"client_id":"abc"})", true, "abc"},
        {" \n{\"client_id\":\"abc\",\"expires\":7}\n\t", true, "abc", 7},
        {R"({"client_id":"abc","refresh":"r","access":null,"user_id":null,"other":[1]})", true, "abc", 0, true},
        {R"({"refresh":"r","access":"a"})", false},
        {R"({"client_id":5})", false},
        {R"({"client_id":"abc","expires":1.5})", false},
        {R"({"client_id":"abc","expires":-1})", false},
        {R"({"client_id":"abc","expires":1e3})", false},
        {R"({"client_id":"abc","expires":"7"})", false},
        {R"({"client_id":"abc","user_name":3})", false},
        {R"({"client_id":"abc"} x)", false},
        {R"({"client_id":"abc","client_id":"def"})", false},
        {R"(["client_id"])", false},
    };
    for (const auto& c : cases) {
        auto s = spotify_store_parse(c.text);
        EXPECT_EQ(s.has_value(), c.readable) << c.text;
        // A mismatch has already been reported above; this only keeps the checks below from
        // dereferencing an empty result.
        if (!s || !c.readable) continue;
        EXPECT_EQ(s->client_id, c.client_id) << c.text;
        EXPECT_EQ(s->expires, c.expires) << c.text;
        EXPECT_EQ(s->refresh.has_value(), c.connected) << c.text;
        EXPECT_FALSE(s->user_id) << c.text;
    }
}

TEST_F(SpotifyStore, AnUnreadableFileLoadsEmptyAndStaysSoForTheProcess) {
    // The client_id and refresh here are valid, yet the one bad expires discards the whole record,
    // so nothing is salvaged from it.
    write(R"({"client_id":"abc","expires":-1,"refresh":"r"})");
    EXPECT_EQ(spotify_store_load(), Store{});
    write(R"({"client_id":"abc"})");
    EXPECT_EQ(spotify_store_load(), Store{});                // the cache, not the file
    EXPECT_EQ(read_text(file()), R"({"client_id":"abc"})");  // untouched until a save
}

TEST_F(SpotifyStore, ASecondLoadIgnoresTheFile) {
    write(R"({"client_id":"abc"})");
    EXPECT_EQ(spotify_store_load().client_id, "abc");
    fs::remove(file());
    EXPECT_EQ(spotify_store_load().client_id, "abc");
}

TEST_F(SpotifyStore, PlainTokensLoadAndAreWrittenBackProtected) {
    write(R"({"client_id":"abc","refresh":"plain-r","access":"plain-a","expires":5})");
    const Store s = spotify_store_load();
    EXPECT_EQ(s.refresh, "plain-r");
    EXPECT_EQ(s.access, "plain-a");
    // No save was called, so the load itself has rewritten the file with protected tokens.
    const std::string text = read_text(file());
    EXPECT_EQ(text.find("plain-"), std::string::npos) << text;
    detail::spotify_reset_for_tests();
    // With the cache dropped, this load has to open the protected values, and they must give back
    // the same plain tokens.
    EXPECT_EQ(spotify_store_load(), s);
}

TEST_F(SpotifyStore, AValueTheKeyCannotOpenReadsAsAbsent) {
    auto other = state::protect_token_marked("theirs");
    ASSERT_TRUE(other);
    // Another user's key: the blob no longer opens.
    fs::remove_all(world_.sim() / "dpapi");
    // The two tokens fail differently: refresh is a well-formed blob whose key is gone, access has
    // the marker but no valid base64 after it. Either way only that token is lost, and the other
    // fields still load.
    write(R"({"client_id":"abc","refresh":")" + *other +
          R"(","access":"dpapi:not base64!","expires":9,"user_id":"u","user_name":"n"})");
    const Store s = spotify_store_load();
    EXPECT_EQ(s.client_id, "abc");
    EXPECT_FALSE(s.refresh);
    EXPECT_FALSE(s.access);
    EXPECT_EQ(s.expires, 9u);
    EXPECT_EQ(s.user_name, "n");
}

TEST_F(SpotifyStore, AFailedWriteKeepsTheFileButTheProcessUsesTheNewRecord) {
    spotify_store_save(Store{.client_id = "old"});
    // A folder in the temporary file's place: the write fails.
    fs::create_directories(world_.data_dir() / "spotify.json.tmp" / "x");
    // The folder is not empty, so it cannot be removed or replaced as a single file could.
    spotify_store_save(Store{.client_id = "new"});
    // The cache takes the new record even though the write failed, while the file below still
    // holds the old one.
    EXPECT_EQ(spotify_store_load().client_id, "new");
    EXPECT_NE(read_text(file()).find("\"old\""), std::string::npos);
    // A leftover temporary file is simply overwritten.
    fs::remove_all(world_.data_dir() / "spotify.json.tmp");
    write_text(world_.data_dir() / "spotify.json.tmp", "junk");
    spotify_store_save(Store{.client_id = "third"});
    EXPECT_NE(read_text(file()).find("\"third\""), std::string::npos);
    EXPECT_FALSE(fs::exists(world_.data_dir() / "spotify.json.tmp"));
}

}  // namespace
}  // namespace kelvane::media
