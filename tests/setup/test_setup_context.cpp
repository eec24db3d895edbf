/*
 * Checks what the setup program is built with: its permission table, its application context, the
 * embedded page and the version block of the Windows executable. The permission rows are tested as
 * data, against the main program's rows, and then through the function that answers single
 * requests. Embedded files and look tables are compared with their sources on disk, so a stale
 * copy shows as a difference. The version block is read from a cross-built executable when there
 * is one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "context/assets.hpp"
#include "platform/version_info.hpp"
#include "setup/setup_context.hpp"
#include "support/text_files.hpp"

namespace kelvane::setup {
namespace {

using testsupport::read_text;

TEST(SetupPermissions, HoldsTheNineGroupsOnce) {
    std::map<std::string, int> groups;
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& p : setup_permission_table()) {
        ++groups[std::string(p.group)];
        // insert reports false for a pair already present, so a duplicated row fails here with its
        // name.
        EXPECT_TRUE(seen.insert({p.group, p.operation}).second) << p.group << "|" << p.operation;
    }
    EXPECT_EQ(setup_permission_table().size(), 101u);
    // The nine counts add up to the 101 rows checked above: 8 + 4 + 5 + 22 + 9 + 1 + 16 + 4 + 32.
    // A new row needs both numbers changed.
    const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                 {"menu", 22}, {"path", 9},    {"resources", 1},
                                                 {"tray", 16}, {"webview", 4}, {"window", 32}};
    EXPECT_EQ(groups, expected);
}

// Both programs build on one set of rows: the setup window gets all of the main program's
// grants but six that only the main program's windows need.
TEST(SetupPermissions, AreTheMainProgramsLessItsOwnWindowAndOpenerRows) {
    using Row = std::pair<std::string_view, std::string_view>;
    // Sets make the comparison independent of row order and repeats. It runs both ways: the rows
    // found only in the main table must be exactly the six listed, and no setup row may be absent
    // from the main table.
    std::set<Row> main_rows, setup_rows;
    for (const auto& p : context::permission_table()) main_rows.insert({p.group, p.operation});
    for (const auto& p : setup_permission_table()) setup_rows.insert({p.group, p.operation});
    std::set<Row> only_main;
    for (const Row& r : main_rows)
        if (!setup_rows.contains(r)) only_main.insert(r);
    const std::set<Row> expected = {{"window", "hide"},
                                    {"window", "set_focus"},
                                    {"window", "start_resize_dragging"},
                                    {"window", "toggle_maximize"},
                                    {"opener", "open_url"},
                                    {"opener", "reveal_item_in_dir"}};
    EXPECT_EQ(only_main, expected);
    for (const Row& r : setup_rows) EXPECT_TRUE(main_rows.contains(r)) << r.first << "|" << r.second;
}

// A request passes only if the label is exactly "main", the page is local and the table has the
// row; failing one of these is enough for a refusal. Labels compare with case and in full, so
// "Main" and "main2" get nothing.
TEST(SetupPermissions, OnlyWindowMainOfTheOwnOriginIsAllowed) {
    struct Case {
        const char* label;
        const char* group;
        const char* op;
        bool local;
        bool allowed;
    };
    // internal_toggle_maximize and toggle_maximize are separate rows: the first is granted, the
    // second is not.
    const Case cases[] = {
        {"main", "window", "show", true, true},
        {"main", "window", "minimize", true, true},
        {"main", "window", "close", true, true},
        {"main", "window", "start_dragging", true, true},
        {"main", "window", "internal_toggle_maximize", true, true},
        {"main", "window", "inner_size", true, true},
        {"main", "window", "available_monitors", true, true},
        {"main", "event", "listen", true, true},
        // the window cannot change itself beyond those four operations
        {"main", "window", "set_size", true, false},
        {"main", "window", "set_position", true, false},
        {"main", "window", "set_decorations", true, false},
        {"main", "window", "set_always_on_top", true, false},
        {"main", "window", "set_focus", true, false},
        {"main", "window", "hide", true, false},
        {"main", "window", "toggle_maximize", true, false},
        {"main", "window", "start_resize_dragging", true, false},
        {"main", "webview", "create_webview_window", true, false},
        {"main", "opener", "open_url", true, false},
        // other labels and remote pages get nothing
        {"Main", "window", "show", true, false},
        {"main2", "window", "show", true, false},
        {"settings", "window", "close", true, false},
        {"", "app", "version", true, false},
        {"main", "window", "show", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setup_permission_allows(c.label, c.group, c.op, c.local), c.allowed)
            << c.label << " " << c.group << "|" << c.op << " local=" << c.local;
}

// The mode changes only the product name and the two version resource texts that repeat it; the
// other values checked here are the same for both programs.
TEST(SetupContext, CarriesTheSetupIdentityInBothBuilds) {
    for (auto mode : {SetupMode::Install, SetupMode::Uninstall}) {
        auto ctx = setup_context(context::setup_asset_table(), mode);
        EXPECT_EQ(ctx.product_name, mode == SetupMode::Install ? "Kelvane Setup" : "Kelvane Uninstall");
        EXPECT_EQ(ctx.version_resource.product_name, ctx.product_name);
        EXPECT_EQ(ctx.version_resource.file_description, ctx.product_name);
        EXPECT_EQ(ctx.package_name, "kelvane-setup");
        EXPECT_EQ(ctx.identifier, "app.kelvane.setup");
        EXPECT_EQ(ctx.version, "0.1.0");
        EXPECT_EQ(ctx.version_numbers, (std::array<int, 3>{0, 1, 0}));
        EXPECT_EQ(ctx.description, "Kelvane installer: an animated window around the NSIS installer");
        EXPECT_TRUE(ctx.shell.inject_global_script);
        EXPECT_FALSE(ctx.shell.content_security_policy);
        EXPECT_TRUE(ctx.shell.dev_url.empty());
        EXPECT_TRUE(ctx.updater.pubkey.empty());
        // Compares addresses: the context points at the table it was given and holds no copy, so
        // the table must outlive it.
        EXPECT_EQ(ctx.assets, &context::setup_asset_table());
        // The check has to be present before it can be called, hence the ASSERT; the same goes for
        // the opener scope below.
        ASSERT_TRUE(ctx.permission_check);
        EXPECT_TRUE(ctx.permission_check("main", "window", "show", true));
        EXPECT_FALSE(ctx.permission_check("popup", "window", "show", true));
        ASSERT_TRUE(ctx.opener_scope);
        EXPECT_FALSE(ctx.opener_scope("https://example.com/"));
    }
}

// The list of paths is compared in full and in order, so an extra, missing or misplaced entry
// fails. Each file is then looked up twice, once unpacked to compare it with the page folder and
// once in its brotli form.
TEST(SetupPage, EmbedsExactlyThePageFilesByteForByte) {
    const auto& table = context::setup_asset_table();
    std::vector<std::string> paths;
    std::size_t stored = 0;
    for (const auto& e : table.entries) {
        paths.emplace_back(e.path);
        stored += e.compressed.size();
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/app.js", "/index.html", "/style.css"}));
    const std::filesystem::path page = KELVANE_SETUP_PAGE_DIR;
    for (const char* name : {"app.js", "index.html", "style.css"}) {
        auto asset = context::lookup_asset_in(table, std::string("/") + name);
        ASSERT_TRUE(asset) << name;
        EXPECT_EQ(asset->bytes, read_text(page / name)) << name;
        auto br = context::lookup_asset_brotli_in(table, std::string("/") + name);
        ASSERT_TRUE(br) << name;
        EXPECT_EQ(br->encoding, "br");
    }
    // Dereferenced without a check of its own, because the loop above has already asserted that
    // this entry exists.
    EXPECT_TRUE(context::lookup_asset_in(table, "/app.js")->content_type.starts_with("text/javascript"));
    // The whole page travels in at most 40 kB of brotli.
    EXPECT_LE(stored, 40u * 1024u);
}

// The table is cut out of the script as text and parsed, so in app.js it must stay strict JSON,
// with quoted keys and no trailing comma, and end in a semicolon at the end of its line.
TEST(SetupPage, ItsScriptCarriesTheMainUisLookTables) {
    const std::string script = read_text(std::filesystem::path(KELVANE_SETUP_PAGE_DIR) / "app.js");
    const auto looks = nlohmann::json::parse(read_text(KELVANE_LOOKS_JSON));
    const std::string marker = "const LOOKS = ";
    const auto at = script.find(marker);
    ASSERT_NE(at, std::string::npos);
    const auto end = script.find(";\n", at);
    ASSERT_NE(end, std::string::npos);
    // The marker is 14 characters long. If it were found at 100 and the end at 200, the cut would
    // start at 114 and take 86 characters, without the semicolon.
    EXPECT_EQ(nlohmann::json::parse(script.substr(at + marker.size(), end - at - marker.size())), looks);
    // A second table would leave it open which one the page uses, while only the first is
    // compared.
    EXPECT_EQ(script.find(marker, at + 1), std::string::npos);
}

// The Windows build's version block, read with the program's own PE reader. Needs the
// cross build (cmake --preset mingw && cmake --build build/mingw --target kelvane-setup).
TEST(SetupExecutable, CarriesItsVersionBlock) {
    const std::string exe = KELVANE_SETUP_EXE_WIN;
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "no cross build at " << exe;
    auto info = platform::read_version_info(exe);
    ASSERT_TRUE(info);
    auto text = [&](std::string_view key) -> std::string {
        auto v = platform::ver_query_value(*info, std::string("\\StringFileInfo\\000004b0\\") + std::string(key));
        if (!v || !v->text) return "<none>";
        std::u16string units(v->length, u'\0');
        std::memcpy(units.data(), v->bytes.data(), v->length * 2);
        while (!units.empty() && units.back() == u'\0') units.pop_back();
        std::string out;
        for (char16_t c : units) out.push_back(static_cast<char>(c));  // the values are ASCII
        return out;
    };
    EXPECT_EQ(text("CompanyName"), "kelvane");
    EXPECT_EQ(text("FileDescription"), "Kelvane Setup");
    EXPECT_EQ(text("ProductName"), "Kelvane Setup");
    EXPECT_EQ(text("FileVersion"), "0.1.0");
    EXPECT_EQ(text("ProductVersion"), "0.1.0");
    // A lone backslash asks for the root block, the fixed-size VS_FIXEDFILEINFO. It has 13 fields
    // of four bytes, hence the 52 that must be there before any offset is read.
    auto fixed = platform::ver_query_value(*info, "\\");
    ASSERT_TRUE(fixed);
    ASSERT_GE(fixed->bytes.size(), 52u);
    // Takes a byte offset, not a field index. Copying the bytes avoids reading a 32-bit value from
    // an address that may not be aligned for it.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, fixed->bytes.data() + at, 4);
        return v;
    };
    // Each version half packs two numbers, the first in the upper 16 bits: 0 and 1 give
    // 0x00000001, where 1 and 0 would give 0x00010000.
    EXPECT_EQ(u32(8), 0x00000001u);   // file version 0.1
    EXPECT_EQ(u32(12), 0x00000000u);  // .0.0
    EXPECT_EQ(u32(16), 0x00000001u);  // product version 0.1
    EXPECT_EQ(u32(20), 0x00000000u);
    EXPECT_EQ(u32(32), 0x00040004u);  // VOS_NT_WINDOWS32
    EXPECT_EQ(u32(36), 0x00000001u);  // VFT_APP
}

}  // namespace
}  // namespace kelvane::setup
