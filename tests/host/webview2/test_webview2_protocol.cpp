#include "shell/host/webview2/webview2_protocol.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "context/assets.hpp"

namespace kelvane::context {
const AssetTable& fixture_asset_table();  // generated from tests/context/fixture
}

namespace kelvane::shell::host::webview2 {
namespace {

using nlohmann::json;

constexpr std::string_view kOverlayArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

ViewOptions view(std::vector<std::string> args, std::string folder = {}) {
    ViewOptions v;
    v.label = "bar-0";
    v.browser_args = std::move(args);
    v.user_data_folder = std::move(folder);
    return v;
}

TEST(WebView2Environment, OptionsFromTheFirstWindow) {
    struct Case {
        const char* name;
        ViewOptions first;
        std::string local_app_data;
        std::string folder;
        std::string arguments;
    };
    const std::string overlay(kOverlayArgs);
    const Case cases[] = {
        // The overlay windows' arguments as the builder splits them, plus the shared renderer.
        {"overlay",
         view({"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion",
               "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding"}),
         "C:\\Users\\Ира\\AppData\\Local", "C:\\Users\\Ира\\AppData\\Local\\app.kelvane",
         overlay + " --process-per-site"},
        // One text holding several arguments counts word by word; repeats go.
        {"one text", view({std::string(kOverlayArgs), "--disable-renderer-backgrounding"}), "C:\\L\\",
         "C:\\L\\app.kelvane", overlay + " --process-per-site"},
        {"no arguments", view({}), "C:\\L", "C:\\L\\app.kelvane", "--process-per-site"},
        {"already shared", view({"--process-per-site"}), "C:\\L", "C:\\L\\app.kelvane", "--process-per-site"},
        // A window's own folder wins; without LOCALAPPDATA the runtime picks its default.
        {"own folder", view({}, "D:\\profile"), "C:\\L", "D:\\profile", "--process-per-site"},
        {"no local app data", view({}), "", "", "--process-per-site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = environment_options(c.first, c.local_app_data, "app.kelvane");
        EXPECT_EQ(env.user_data_folder, c.folder);
        EXPECT_EQ(env.browser_arguments, c.arguments);
    }
}

TEST(WebView2Environment, LaterWindowsNameWhatTheEnvironmentLacks) {
    const auto env = environment_options(view({std::string(kOverlayArgs)}), "C:\\L", "app.kelvane");
    EXPECT_TRUE(arguments_missing(env, view({std::string(kOverlayArgs)})).empty());  // popup: same set
    EXPECT_TRUE(arguments_missing(env, view({})).empty());                           // settings: none
    EXPECT_TRUE(arguments_missing(env, view({"--disable-renderer-backgrounding"})).empty());
    EXPECT_EQ(arguments_missing(env, view({"--lang=ru --disable-renderer-backgrounding", "--lang=ru"})),
              std::vector<std::string>{"--lang=ru"});
    // A prefix of an argument is another argument.
    EXPECT_EQ(arguments_missing(env, view({"--disable-features=msWebOOUI"})),
              std::vector<std::string>{"--disable-features=msWebOOUI"});
}

TEST(WebView2Environment, DefaultBackgroundFromTransparencyAndColour) {
    struct Case {
        const char* name;
        bool transparent;
        std::optional<std::array<std::uint8_t, 4>> rgba;
        std::optional<std::array<int, 4>> argb;  // expected, or the runtime's default
    };
    const Case cases[] = {
        {"opaque window", false, std::nullopt, std::nullopt},
        {"transparent window", true, std::nullopt, std::array{0, 0, 0, 0}},
        {"opaque colour", false, std::array<std::uint8_t, 4>{16, 32, 48, 255}, std::array{255, 16, 32, 48}},
        {"colour wins over transparency", true, std::array<std::uint8_t, 4>{16, 32, 48, 255},
         std::array{255, 16, 32, 48}},
        // The runtime refuses partial alpha: it becomes transparent, keeping the colour.
        {"half transparent colour", false, std::array<std::uint8_t, 4>{16, 32, 48, 128}, std::array{0, 16, 32, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewOptions v;
        v.transparent = c.transparent;
        v.background_color = c.rgba;
        const auto bg = default_background(v);
        ASSERT_EQ(bg.has_value(), c.argb.has_value());
        if (!bg) continue;
        EXPECT_EQ((std::array<int, 4>{bg->a, bg->r, bg->g, bg->b}), *c.argb);
    }
}

TEST(WebView2Layout, BoundsFillTheClientAreaAtTheWindowsScale) {
    struct Case {
        ClientRect client;
        unsigned dpi;
        long width, height;
        double scale;
    };
    const Case cases[] = {
        {{0, 0, 1920, 32}, 96, 1920, 32, 1.0},
        {{0, 0, 3840, 64}, 192, 3840, 64, 2.0},  // a 200 % monitor: physical pixels
        {{0, 0, 2400, 40}, 120, 2400, 40, 1.25},
        {{0, 0, 2880, 1}, 144, 2880, 1, 1.5},
        {{10, 20, 110, 70}, 96, 100, 50, 1.0},  // always at the client area's own origin
        {{0, 0, 0, 0}, 96, 0, 0, 1.0},          // minimised
        {{50, 50, 10, 10}, 96, 0, 0, 1.0},      // never negative
        {{0, 0, 800, 600}, 0, 800, 600, 1.0},   // no DPI known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.right << "x" << c.client.bottom << " @" << c.dpi);
        const auto l = view_layout(c.client, c.dpi);
        EXPECT_EQ(l.bounds.left, 0);
        EXPECT_EQ(l.bounds.top, 0);
        EXPECT_EQ(l.bounds.right, c.width);
        EXPECT_EQ(l.bounds.bottom, c.height);
        EXPECT_DOUBLE_EQ(l.rasterization_scale, c.scale);
    }
}

TEST(WebView2AppOrigin, RequestsFindTheirFilesByTheTablesRule) {
    const AssetLookup lookup = [](std::string_view path) {
        return context::lookup_asset_in(context::fixture_asset_table(), path);
    };
    const auto entry = context::lookup_asset_in(context::fixture_asset_table(), "/index.html");
    ASSERT_TRUE(entry);
    struct Case {
        std::string uri;
        std::string found;  // the table path whose content answers; empty: not the app's
    };
    const Case cases[] = {
        {"https://app.kelvane.localhost/", "/index.html"},
        {"https://app.kelvane.localhost", "/index.html"},
        {"https://app.kelvane.localhost/index.html", "/index.html"},
        {"https://app.kelvane.localhost/?view=1#top", "/index.html"},
        {"https://app.kelvane.localhost/settings", "/index.html"},  // the router decides
        {"https://app.kelvane.localhost/app.js?v=2", "/app.js"},
        {"https://app.kelvane.localhost/_app/immutable/nodes/2.D5RXAkrh.js/", "/_app/immutable/nodes/2.D5RXAkrh.js"},
        {"https://app.kelvane.localhost/a%20b.js", "/a b.js"},
        {"https://app.kelvane.localhost/img/dot.png#x", "/img/dot.png"},
        {"HTTPS://App.Kelvane.Localhost/app.js", "/app.js"},  // scheme and host know no case
        {"https://app.kelvane.localhost.example/app.js", ""},
        {"https://app.kelvane.localhost:8443/app.js", ""},
        {"http://app.kelvane.localhost/app.js", ""},
        {"https://example.org/app.js", ""},
        {"https://evil.example/https://app.kelvane.localhost/app.js", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto asset = app_resource(c.uri, lookup);
        if (c.found.empty()) {
            EXPECT_FALSE(asset);
            continue;
        }
        ASSERT_TRUE(asset);
        const auto direct = context::lookup_asset_in(context::fixture_asset_table(), c.found);
        ASSERT_TRUE(direct);
        EXPECT_EQ(asset->bytes, direct->bytes);
        EXPECT_EQ(asset->content_type, direct->content_type);
    }
    EXPECT_EQ(view_url("index.html"), "https://app.kelvane.localhost/");
    EXPECT_EQ(view_url("/netlog.html"), "https://app.kelvane.localhost/netlog.html");
    EXPECT_EQ(app_request_filter(), "https://app.kelvane.localhost/*");
    EXPECT_EQ(app_response_headers("text/html", "script-src 'self'"),
              "Content-Type: text/html\r\nContent-Security-Policy: script-src 'self'");
    EXPECT_EQ(app_response_headers("image/png", ""), "Content-Type: image/png");
}

TEST(WebView2Messages, PageRequests) {
    {
        auto f = parse_page_message(R"({"id":3,"cmd":"settings_get","args":{"a":[1,"я"]}})");
        auto* r = std::get_if<PageRequest>(&f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, 3u);
        EXPECT_EQ(r->command, "settings_get");
        EXPECT_EQ(std::get<std::string>(r->body), R"({"a":[1,"я"]})");
        ASSERT_NE(r->args, nullptr);
        EXPECT_EQ(*r->args, json::parse(R"({"a":[1,"я"]})"));
    }
    {
        // A bytes body arrives as base64 and is handed on decoded, without arguments.
        auto f = parse_page_message(R"({"id":4,"cmd":"put","bytes":"AAH/gA=="})");
        auto* r = std::get_if<PageRequest>(&f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::get<Bytes>(r->body), (Bytes{0x00, 0x01, 0xff, 0x80}));
        EXPECT_EQ(r->args, nullptr);
    }
    {
        // "bytes" inside the arguments is just an argument.
        auto f = parse_page_message(R"({"id":5,"cmd":"x","args":{"bytes":"AA=="}})");
        auto* r = std::get_if<PageRequest>(&f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::get<std::string>(r->body), R"({"bytes":"AA=="})");
    }
    EXPECT_TRUE(std::holds_alternative<PageLoaded>(parse_page_message(R"({"loaded":true})")));
    {
        auto f = parse_page_message(R"({"listening":["media"]})");
        auto* l = std::get_if<PageListening>(&f);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->events, std::vector<std::string>{"media"});
    }
    struct Bad {
        const char* text;
        std::optional<std::uint64_t> id;  // answerable when the request had an id
    };
    const Bad bad[] = {
        {"not json", std::nullopt},
        {R"({"cmd":"x"})", std::nullopt},
        {R"({"id":6,"cmd":1})", 6},
        {R"({"id":7,"cmd":"x","bytes":"A"})", 7},
        {R"({"id":8,"cmd":"x","bytes":"A==="})", 8},
        {R"({"id":9,"cmd":"x","bytes":"A@=="})", 9},
        {R"({"id":10,"cmd":"x","bytes":42})", 10},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        auto f = parse_page_message(b.text);
        auto* m = std::get_if<PageMalformed>(&f);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, b.id);
    }
}

TEST(WebView2Messages, RepliesAndEventsAreJsonThePageReads) {
    const auto ok = json::parse(reply_message(1, ReplyJson{R"({"x":[1,2.5]})"}));
    EXPECT_EQ(ok, json::parse(R"({"id":1,"ok":{"x":[1,2.5]}})"));
    EXPECT_EQ(json::parse(reply_message(2, ReplyJson{""})), json::parse(R"({"id":2,"ok":null})"));
    const auto err = json::parse(reply_message(3, ReplyError{"Command nope not found \"x\"\n"}));
    EXPECT_EQ(err, json::parse(R"({"id":3,"err":"Command nope not found \"x\"\n"})"));
    // A PNG's bytes, every value of a byte among them, come back whole.
    Bytes png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    for (int i = 0; i < 256; ++i) png.push_back(static_cast<std::uint8_t>(i));
    const auto bytes = json::parse(reply_message(4, ReplyBytes{png}));
    EXPECT_EQ(bytes["id"], 4);
    EXPECT_EQ(base64_decode(bytes["bytes"].get<std::string>()), png);
    EXPECT_EQ(json::parse(reply_message(5, ReplyBytes{{}})), json::parse(R"({"id":5,"bytes":""})"));
    EXPECT_EQ(json::parse(event_message("settings", R"({"a":1})")),
              json::parse(R"({"event":"settings","payload":{"a":1}})"));
}

TEST(WebView2Messages, TheViewScriptNamesTheLabelAsAJsonText) {
    EXPECT_EQ(view_script("bar-0"), R"(window.__kelvaneWebView=Object.freeze({"label":"bar-0"});)");
    // Whatever a label holds, it stays inside its string.
    EXPECT_EQ(view_script("x\"});alert(1);//</script>"),
              R"(window.__kelvaneWebView=Object.freeze({"label":"x\"});alert(1);//</script>"});)");
}

TEST(WebView2Messages, Base64BothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, coded] : cases) {
        const Bytes b(plain.begin(), plain.end());
        EXPECT_EQ(base64_encode(b), coded);
        EXPECT_EQ(base64_decode(coded), b);
    }
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

// The same events the browser host sends for files dragged over a view.
TEST(WebView2Drops, PayloadsAreTheBrowserHostsDragDropEvents) {
    const std::vector<std::string> paths{"C:\\Users\\Ира\\a b.txt", "D:\\x"};
    struct Case {
        DragKind kind;
        const char* json;
    };
    const Case cases[] = {
        {DragKind::Enter, R"({"paths":["C:\\Users\\Ира\\a b.txt","D:\\x"],"position":[-5,12],"type":"enter"})"},
        {DragKind::Over, R"({"position":[-5,12],"type":"over"})"},
        {DragKind::Drop, R"({"paths":["C:\\Users\\Ира\\a b.txt","D:\\x"],"position":[-5,12],"type":"drop"})"},
        {DragKind::Leave, R"({"type":"leave"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(drag_drop_payload(c.kind, paths, {-5, 12}), c.json);
    EXPECT_EQ(json::parse(drag_drop_payload(DragKind::Drop, {"\xff"}, {}))["paths"][0], "\xef\xbf\xbd");
}

TEST(WebView2Failures, RendererReloadsBrowserRemakesOthersAreTheRuntimes) {
    EXPECT_EQ(failure_action(0), FailureAction::NewView);
    EXPECT_EQ(failure_action(1), FailureAction::Reload);
    EXPECT_EQ(failure_action(2), FailureAction::Reload);
    for (int kind : {3, 4, 5, 6, 7, 8, 9, 42}) EXPECT_EQ(failure_action(kind), FailureAction::RuntimeOwn) << kind;
}

// Each program names the runtime and its download page, then says what it did instead: the
// main program that it shows nothing and where it is quit, the setup programs that nothing
// was changed.
TEST(WebView2RuntimeMissing, EachProgramSaysWhereTheRuntimeIsHadAndWhatItDid) {
    const std::pair<RuntimeMissingProgram, std::string_view> cases[] = {
        {RuntimeMissingProgram::Main, "области уведомлений"},
        {RuntimeMissingProgram::Setup, "Установка не выполнена"},
        {RuntimeMissingProgram::Uninstaller, "ничего не удалено"},
    };
    for (const auto& [program, outcome] : cases) {
        const std::string text = runtime_missing_text(program);
        EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
        EXPECT_NE(text.find("\nhttps://developer.microsoft.com/microsoft-edge/webview2/\n"), std::string::npos) << text;
        EXPECT_NE(text.find(outcome), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kelvane::shell::host::webview2
