// The Windows builds of the C libraries (scripts/mingw-deps) are what the programs need:
// curl over Schannel with HTTP(S) only, SQLite with FTS5 and JSON, libsodium, libpng and
// brotli working in the static program.
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <curl/curl.h>
#include <png.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(MingwLibs, CurlSpeaksHttpsThroughSchannelAndNothingElse) {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(v->ssl_version, nullptr);
    EXPECT_EQ(std::string(v->ssl_version).rfind("Schannel", 0), 0u) << v->ssl_version;
    EXPECT_TRUE(v->features & CURL_VERSION_SSL);
    std::set<std::string> protocols;
    for (auto p = v->protocols; *p; ++p) protocols.insert(*p);
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
    EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    curl_global_cleanup();
}

TEST(MingwLibs, SqliteHasFts5AndJson) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_TRUE(sqlite3_threadsafe());
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE VIRTUAL TABLE t USING fts5(x);"
                           "INSERT INTO t VALUES('привет мир');",
                           nullptr, nullptr, &err),
              SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT json_object('n', count(*)) FROM t WHERE t MATCH 'мир'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "{\"n\":1}");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(MingwLibs, SodiumHashesAsTheReferenceSays) {
    ASSERT_GE(sodium_init(), 0);
    // BLAKE2b-512("abc"), RFC 7693 appendix A: the first bytes.
    unsigned char out[64];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr, 0);
    const unsigned char head[] = {0xBA, 0x80, 0xA5, 0x3F, 0x98, 0x1C, 0x4D, 0x0D};
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
}

TEST(MingwLibs, PngAndBrotliAreTheVersionsBuilt) {
    EXPECT_EQ(png_access_version_number(), 10639u);
    EXPECT_EQ(BrotliDecoderVersion(), 0x1000009u);
    // A brotli stream of "hello" (quality 11, window 22).
    const unsigned char in[] = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
    unsigned char out[16];
    size_t n = sizeof out;
    ASSERT_EQ(BrotliDecoderDecompress(sizeof in, in, &n, out), BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "hello");
}

}  // namespace
