#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "context/assets.hpp"

namespace kelvane::context {
const AssetTable& fixture_asset_table();  // generated from tests/context/fixture

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every byte but unreserved characters and '/' as %XX, as a browser may send it.
std::string percent_encode(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Files of a folder as table paths ("/x/y") with their content.
std::vector<std::pair<std::string, std::string>> files_of(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        out.emplace_back("/" + fs::relative(e.path(), root).generic_string(), read_file(e.path()));
    }
    return out;
}

const fs::path kFixture = fs::path(KELVANE_TEST_DIR) / "fixture";

TEST(ContextAssetKey, FollowsTheLookupRule) {
    struct Case {
        std::string request;
        std::string key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/settings"},
        {"/settings/", "/settings"},    // one trailing slash goes
        {"/settings//", "/settings/"},  // only one
        {"//", "/"},
        {"settings", "/settings"},  // no leading slash: one is put in front
        {"//x", "//x"},             // one leading slash goes, then one is put back
        {"/x?v=1", "/x"},
        {"/x/?v=1#top", "/x"},
        {"/x#frag/", "/x"},
        {"http://127.0.0.1:1430/app.js?v=2", "/app.js"},
        {"http://127.0.0.1:1430", "/index.html"},
        {"http://127.0.0.1:1430/", "/index.html"},
        {"/a%20b.js", "/a b.js"},
        {"/a%2Fb", "/a/b"},
        {"/a%2fb", "/a/b"},
        {"/%D0%B4.json", "/\xD0\xB4.json"},
        {"/a\\b", "/a/b"},  // backslashes count as slashes
        {"/a%5Cb", "/a/b"},
        {"/%zz", "/%zz"},  // not an escape: kept as it is
        {"/%4", "/%4"},
        {"/100%", "/100%"},
        {"/%FF", "/\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
        {"/%C3%28", "/\xEF\xBF\xBD("},
        {"/%E0%A4x", "/\xEF\xBF\xBDx"},                           // a cut-off sequence is one replacement
        {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
        {"/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
        {"/%00", std::string("/\0", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(asset_key(c.request), c.key) << c.request;
}

TEST(ContextAssetLookup, FindsFilesAndFallsBackToTheEntryPage) {
    const AssetTable& t = fixture_asset_table();
    struct Case {
        std::string request;
        std::string found;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/deep/path", "/index.html"},
        {"/app.js", "/app.js"},
        {"/_app/immutable/nodes/2.D5RXAkrh.js/", "/_app/immutable/nodes/2.D5RXAkrh.js"},
        {"/a%20b.js", "/a b.js"},
        {"/a b.js", "/a b.js"},
        {"/about", "/about.html"},      // + ".html"
        {"/docs", "/docs/index.html"},  // + "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/img/dot.png", "/img/dot.png"},
        {"/img", "/index.html"},
        {"/%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5.json", "/\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.json"},
        {"/APP.JS", "/index.html"},  // exact match only
        {"/../index.html", "/index.html"},
        {"/..%2Fapp.js", "/index.html"},
        {"/%FF", "/index.html"},
    };
    for (const Case& c : cases) {
        const AssetEntry* e = find_asset(t, c.request);
        ASSERT_NE(e, nullptr) << c.request;
        EXPECT_EQ(e->path, c.found) << c.request;
    }
}

TEST(ContextAssetLookup, AnswersEveryFileWithItsContentAndType) {
    const auto files = files_of(kFixture);
    ASSERT_EQ(files.size(), fixture_asset_table().entries.size());
    for (const auto& [path, content] : files) {
        auto asset = lookup_asset_in(fixture_asset_table(), percent_encode(path));
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, content) << path;
        EXPECT_EQ(asset->content_type, content_type_for(path)) << path;
    }
    // Answered again from what the first pass decompressed: each file still its own.
    for (const auto& [path, content] : files) EXPECT_EQ(lookup_asset_in(fixture_asset_table(), path)->bytes, content);
    auto root = lookup_asset_in(fixture_asset_table(), "/");
    auto index = lookup_asset_in(fixture_asset_table(), "/index.html");
    ASSERT_TRUE(root && index);
    EXPECT_EQ(root->content_type, "text/html");
    EXPECT_EQ(root->bytes, index->bytes);
    EXPECT_EQ(root->bytes, read_file(kFixture / "index.html"));
    auto png = lookup_asset_in(fixture_asset_table(), "/img/dot.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->content_type, "image/png");
    EXPECT_EQ(png->bytes.substr(1, 3), "PNG");
}

// The browser's icon request falls back to the entry page, which then goes as stored.
TEST(ContextAssetLookup, StoredFormAnswersFallbacksWithTheEntryPagesStream) {
    const AssetEntry* index = find_entry(fixture_asset_table(), "/index.html");
    ASSERT_NE(index, nullptr);
    auto icon = lookup_asset_brotli_in(fixture_asset_table(), "/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->encoding, "br");
    EXPECT_EQ(icon->content_type, "text/html");
    EXPECT_EQ(icon->bytes, index->compressed);
    EXPECT_EQ(icon->etag, "\"" + asset_hash(*index) + "-br\"");
    EXPECT_EQ(lookup_asset_in(fixture_asset_table(), "/favicon.ico")->etag, "\"" + asset_hash(*index) + "\"");
}

TEST(ContextAssetLookup, TableIsSortedWithUniquePathsAndEveryFileCompressed) {
    const AssetTable& t = fixture_asset_table();
    for (std::size_t i = 1; i < t.entries.size(); ++i) EXPECT_LT(t.entries[i - 1].path, t.entries[i].path);
    for (const AssetEntry& e : t.entries) {
        EXPECT_EQ(e.path.front(), '/');
        EXPECT_FALSE(e.compressed.empty()) << e.path;  // also the empty file has a stream
    }
}

TEST(ContextAssetLookup, ScriptHashesOfTheFilesAndOfTheInlineScripts) {
    std::vector<std::string> expected;
    for (const auto& [path, content] : files_of(kFixture)) {
        if (path.ends_with(".js")) expected.push_back(sha256_source(content));
    }
    std::sort(expected.begin(), expected.end());
    const AssetTable& t = fixture_asset_table();
    std::vector<std::string> got(t.script_hashes.begin(), t.script_hashes.end());
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& h : got) EXPECT_EQ(h.size(), 53u) << h;

    // Only the script element without src counts; its text exactly as written.
    ASSERT_EQ(t.inline_script_hashes.size(), 1u);
    EXPECT_EQ(t.inline_script_hashes[0], sha256_source("window.__fixture = \"inline\";"));
}

TEST(ContextAssetLookup, BrokenStreamsAnswerNothing) {
    const AssetEntry* good = find_entry(fixture_asset_table(), "/app.js");
    ASSERT_NE(good, nullptr);
    const AssetEntry broken[] = {
        {"/app.js", good->compressed, good->size - 1},  // stored size too small
        {"/big.js", good->compressed, good->size + 1},  // stream ends before the size
        {"/bits.js", "not brotli at all", 6},
        {"/index.html", good->compressed.substr(0, good->compressed.size() / 2), good->size},
    };
    const AssetTable t{broken, {}, {}};
    for (const char* path : {"/app.js", "/big.js", "/bits.js", "/index.html", "/"}) {
        EXPECT_FALSE(lookup_asset_in(t, path)) << path;
    }
}

TEST(ContextAssetLookup, TableWithoutEntryPageHasNoFallback) {
    const AssetEntry* good = find_entry(fixture_asset_table(), "/app.js");
    ASSERT_NE(good, nullptr);
    const AssetEntry only[] = {*good};
    const AssetTable t{only, {}, {}};
    EXPECT_NE(find_asset(t, "/app.js"), nullptr);
    EXPECT_EQ(find_asset(t, "/"), nullptr);
    EXPECT_FALSE(lookup_asset_in(t, "/settings"));
    EXPECT_EQ(find_asset(AssetTable{}, "/"), nullptr);
}

TEST(ContextContentType, ByExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/_app/immutable/entry/start.L3mrxkWn.js", "text/javascript"},
        {"/_app/immutable/assets/0.CY9tMjs7.css", "text/css"},
        {"/_app/version.json", "application/json"},
        {"/favicon.png", "image/png"},
        {"/INDEX.HTML", "text/html"},
        {"/logo.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/favicon.ico", "image/x-icon"},
        {"/x.js.map", "application/json"},
        {"/data.bin", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},  // a dot in a folder is no extension
        {"/trailing.", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// The table compiled into the program holds exactly the web build, byte for byte.
TEST(ContextCompiledAssets, HoldTheWebBuild) {
    const fs::path ui = KELVANE_UI_BUILD_DIR;
    const auto files = files_of(ui);
    EXPECT_EQ(asset_table().size(), files.size());
    std::size_t scripts = 0;
    for (const auto& [path, content] : files) {
        auto asset = lookup_asset(percent_encode(path));
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->bytes, content) << path;
        scripts += path.ends_with(".js");
    }
    EXPECT_EQ(script_hashes().size(), scripts);
    EXPECT_TRUE(std::is_sorted(script_hashes().begin(), script_hashes().end()));
    auto root = lookup_asset("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->content_type, "text/html");
    EXPECT_EQ(root->bytes, read_file(ui / "index.html"));
    auto fallback = lookup_asset("/settings");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->bytes, root->bytes);
}

}  // namespace
}  // namespace kelvane::context
