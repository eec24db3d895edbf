/*
 * Pins down what make_app_context assembles: identity texts, version numbers, shell settings,
 * updater key, asset table, icon and the two permission callbacks. Most tests build a context from
 * the shared fixture table and compare its fields with literal values, so a deliberate change of
 * identity has to be made here as well. The updater key is also taken apart layer by layer, from
 * the outer base64 down to the key id. One test replaces that key for the whole process and has to
 * put it back.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "context/app_context.hpp"

namespace kelvane::context {
// Declared outside the unnamed namespace, since inside it the name would mean a separate function
// local to this file.
const AssetTable& fixture_asset_table();

namespace {

// Strict decoding: the entire text must be valid padded base64. No characters are set to be
// ignored, so a line break in the text makes it fail.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With an `end` pointer given, libsodium reports success even when it stops early at a foreign
    // character; comparing `end` with the end of the text catches that.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    // The buffer began as long as the text, which is always enough because 4 characters give at
    // most 3 bytes.
    out.resize(length);
    return out;
}

TEST(ContextIdentity, Constants) {
    AppContext ctx = make_app_context(fixture_asset_table());
    EXPECT_EQ(ctx.product_name, "Kelvane");
    EXPECT_EQ(ctx.executable_name, "Kelvane");
    EXPECT_EQ(ctx.package_name, "corvalt");
    EXPECT_EQ(ctx.version, "0.1.0");
    EXPECT_EQ(ctx.version_numbers, (std::array<int, 3>{0, 1, 0}));
    EXPECT_EQ(ctx.identifier, "app.kelvane");
    EXPECT_EQ(ctx.description, "Desktop customization: bar, widgets, icon folders");
    EXPECT_EQ(ctx.updater.windows_install_mode, "passive");

    EXPECT_FALSE(ctx.shell.content_security_policy);
    EXPECT_FALSE(ctx.shell.isolation);
    EXPECT_FALSE(ctx.shell.inject_global_script);
    EXPECT_TRUE(ctx.shell.local_file_scope.empty());
    EXPECT_EQ(ctx.shell.dev_url, "http://localhost:1420");
    EXPECT_EQ(ctx.shell.dev_port, 1420);

    const VersionResource& vr = ctx.version_resource;
    // The resource has four version parts, so 0.1.0 gets a trailing zero.
    EXPECT_EQ(vr.file_version, (std::array<std::uint16_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(vr.product_version, (std::array<std::uint16_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(vr.file_type, 1u);
    EXPECT_EQ(vr.file_os, 0x00040004u);
    EXPECT_EQ(vr.string_table, "000004b0");
    EXPECT_EQ(vr.product_name, "Kelvane");
    EXPECT_EQ(vr.file_description, "Kelvane");
    EXPECT_EQ(vr.file_version_text, "0.1.0");
    EXPECT_EQ(vr.product_version_text, "0.1.0");
}

TEST(ContextIdentity, CarriesTableIconAndChecks) {
    AppContext ctx = make_app_context(fixture_asset_table());
    // Compares addresses: the context refers to the caller's table and does not copy it, so the
    // table must outlive the context.
    EXPECT_EQ(ctx.assets, &fixture_asset_table());
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    ASSERT_TRUE(ctx.permission_check && ctx.opener_scope);
    EXPECT_TRUE(ctx.permission_check("settings", "window", "close", true));
    EXPECT_FALSE(ctx.permission_check("settings", "updater", "check", true));
    EXPECT_TRUE(ctx.opener_scope("https://example.com/"));
    EXPECT_FALSE(ctx.opener_scope("file:///etc/passwd"));
    // Handed over whole to another thread.
    AppContext moved = std::move(ctx);
    EXPECT_EQ(moved.identifier, "app.kelvane");
}

TEST(ContextIdentity, ParseVersion) {
    EXPECT_EQ(parse_version("0.1.0"), (std::array<int, 3>{0, 1, 0}));
    EXPECT_EQ(parse_version("12.30.4"), (std::array<int, 3>{12, 30, 4}));
    // Exactly three plain numbers parted by dots are accepted. Prefixes, suffixes, signs, blanks
    // and empty parts make the whole text fail, with no partial result.
    for (const char* bad : {"", "0.1", "0.1.0.0", "0.1.x", "v0.1.0", "0..1", "0.1.0-beta", " 0.1.0", "-1.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

// base64 of "untrusted comment: minisign public key <ID>\n<base64 of 42 bytes>\n", where the
// 42 bytes are "Ed", the key id (8 bytes, little-endian) and the Ed25519 public key.
TEST(ContextUpdaterKey, IsAMinisignPublicKeyFile) {
    AppContext ctx = make_app_context(fixture_asset_table());
    EXPECT_EQ(ctx.updater.pubkey, kUpdaterPubkey);
    // 55 bytes of comment, a newline, 56 characters of key and a newline make 113 bytes, which
    // base64 turns into 38 groups of 4 = 152.
    ASSERT_EQ(kUpdaterPubkey.size(), 152u);
    auto file = base64_decode(kUpdaterPubkey);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->ends_with("\n"));
    const std::size_t newline = file->find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::string comment = file->substr(0, newline);
    // Leaves out both newlines: with 113 bytes and the first newline at 55, the length is 113 - 55
    // - 2 = 56.
    const std::string key_line = file->substr(newline + 1, file->size() - newline - 2);
    EXPECT_EQ(key_line.find('\n'), std::string::npos) << "more than two lines";

    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string id_hex = comment.substr(prefix.size());
    ASSERT_EQ(id_hex.size(), 16u);

    auto key = base64_decode(key_line);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
    std::uint64_t id = 0;
    // The id is stored lowest byte first, so the loop starts at its last byte (index 9) and shifts
    // that one up to the top.
    for (int i = 7; i >= 0; --i) id = id << 8 | static_cast<unsigned char>((*key)[2 + i]);
    char hex[17];
    // Sixteen upper-case digits with leading zeros, plus the terminator, fill `hex` exactly. The
    // comment must spell the id the same way, as the texts are compared as they are.
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(id_hex, hex) << "the comment names another key";
}

TEST(ContextUpdaterKey, TestsCanSubstituteAThrowawayKey) {
    const std::string throwaway = "dGhyb3dhd2F5";
    detail::set_updater_pubkey_for_tests(throwaway);
    EXPECT_EQ(make_app_context(fixture_asset_table()).updater.pubkey, throwaway);
    // Clears the override. It is global and read whenever a context is made, so leaving it set
    // would break the key test above if that ran later in the same process.
    detail::set_updater_pubkey_for_tests(std::nullopt);
    EXPECT_EQ(make_app_context(fixture_asset_table()).updater.pubkey, kUpdaterPubkey);
}

}  // namespace
}  // namespace kelvane::context
