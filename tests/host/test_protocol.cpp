#include "shell/host/browser/protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvane::shell::host {
namespace {

using nlohmann::json;

TEST(HostProtocol, RequestFrames) {
    struct Case {
        const char* frame;
        bool request;
        std::uint64_t id;
        const char* command;
        const char* args;  // expected body text, when a request
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"echo","args":{"b":1.0,"a":[1,-2,"x"]}})", true, 1, "echo", R"({"a":[1,-2,"x"],"b":1.0})"},
        {R"({"id":7,"cmd":"x"})", true, 7, "x", "{}"},                  // arguments left out
        {R"({"id":2,"cmd":"x","args":[1,2]})", true, 2, "x", "[1,2]"},  // the dispatcher judges the shape
        {R"({"id":9007199254740991,"cmd":"x","args":{}})", true, 9007199254740991u, "x", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        auto f = parse_page_text(c.frame);
        auto* req = std::get_if<PageRequest>(&f);
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(req->id, c.id);
        EXPECT_EQ(req->command, c.command);
        EXPECT_EQ(std::get<std::string>(req->body), c.args);
        // The tree handed on beside the text holds the very same value.
        ASSERT_NE(req->args, nullptr);
        EXPECT_EQ(*req->args, json::parse(c.args));
    }
}

TEST(HostProtocol, MalformedFramesSayWhetherAnIdCanBeAnswered) {
    struct Case {
        std::string frame;
        bool has_id;
    };
    const Case cases[] = {
        {"not json", false},
        {"[1,2]", false},
        {R"({"cmd":"x"})", false},
        {R"({"id":-1,"cmd":"x"})", false},
        {R"({"id":1.5,"cmd":"x"})", false},
        {R"({"id":9007199254740992,"cmd":"x"})", false},  // beyond what a JS number holds exactly
        {R"({"id":"1","cmd":"x"})", false},
        {R"({"id":3})", true},
        {R"({"id":3,"cmd":5})", true},
        {R"({"id":3,"cmd":"x","args":)" + std::string(600, '[') + std::string(600, ']') + "}", true},
        // Refused for its depth while reading: the id read before it is whole.
        {R"({"id":3,"cmd":"x","args":)" + std::string(2'000'000, '['), true},
        // A syntax error can cut the id itself: never answered by what was read of it.
        {R"({"id":3,"cmd":"x","args":{"a":tru}})", false},
        {R"({"args":{"a":tru},"id":3})", false},
        {R"({"id":3)", false},
        {R"({"id":3x,"cmd":"x"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.substr(0, 60));
        auto f = parse_page_text(c.frame);
        auto* bad = std::get_if<PageMalformed>(&f);
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->id.has_value(), c.has_id);
        if (c.has_id) {
            EXPECT_EQ(*bad->id, 3u);
        }
    }
}

TEST(HostProtocol, LoneSurrogateEscapesReadAsReplacementCharacters) {
    for (const char* frame :
         {R"({"id":5,"cmd":"x","args":{"t":"\udc00"}})", R"({"id":5,"cmd":"x","args":{"t":"\ud83d"}})"}) {
        auto f = parse_page_text(frame);
        auto* req = std::get_if<PageRequest>(&f);
        ASSERT_NE(req, nullptr) << frame;
        EXPECT_EQ(req->id, 5u);
        EXPECT_EQ(nlohmann::json::parse(std::get<std::string>(req->body))["t"], "\xEF\xBF\xBD");
    }
    // A whole pair stays the character it encodes.
    auto f = parse_page_text(R"({"id":6,"cmd":"x","args":{"t":"\ud83d\ude00"}})");
    auto* req = std::get_if<PageRequest>(&f);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(nlohmann::json::parse(std::get<std::string>(req->body))["t"], "\xF0\x9F\x98\x80");
}

TEST(HostProtocol, BrotliAndValidatorHeaders) {
    EXPECT_TRUE(accepts_brotli("gzip, deflate, br"));
    EXPECT_TRUE(accepts_brotli("BR;q=0.5"));
    EXPECT_TRUE(accepts_brotli("br;q=1"));
    EXPECT_FALSE(accepts_brotli(""));
    EXPECT_FALSE(accepts_brotli("gzip"));
    EXPECT_FALSE(accepts_brotli("br;q=0"));
    EXPECT_FALSE(accepts_brotli("br;q=0.000, gzip"));
    EXPECT_FALSE(accepts_brotli("brotli"));
    EXPECT_TRUE(accepts_gzip("gzip, deflate, br"));
    EXPECT_TRUE(accepts_gzip("x-gzip"));
    EXPECT_FALSE(accepts_gzip("gzip;q=0, br"));
    EXPECT_FALSE(accepts_gzip("deflate"));
    EXPECT_TRUE(etag_matches("\"a\", \"b\"", "\"b\""));
    EXPECT_TRUE(etag_matches("W/\"b\"", "\"b\""));
    EXPECT_TRUE(etag_matches("*", "\"b\""));
    EXPECT_FALSE(etag_matches("\"bb\"", "\"b\""));
    EXPECT_FALSE(etag_matches("", "\"b\""));
}

TEST(HostProtocol, LoadedFrame) {
    EXPECT_TRUE(std::holds_alternative<PageLoaded>(parse_page_text(R"({"loaded":true})")));
    EXPECT_FALSE(std::holds_alternative<PageLoaded>(parse_page_text(R"({"loaded":false})")));
}

TEST(HostProtocol, ListeningFrame) {
    auto f = parse_page_text(R"({"listening":["sys-stats","popup:show"]})");
    auto* l = std::get_if<PageListening>(&f);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->events, (std::vector<std::string>{"sys-stats", "popup:show"}));
    auto empty = parse_page_text(R"({"listening":[]})");
    ASSERT_TRUE(std::holds_alternative<PageListening>(empty));
    EXPECT_TRUE(std::get<PageListening>(empty).events.empty());
    // A list the host cannot read changes nothing and is not answered.
    for (const char* bad : {R"({"listening":"media"})", R"({"listening":["media",1]})", R"({"listening":null})"}) {
        auto b = parse_page_text(bad);
        ASSERT_TRUE(std::holds_alternative<PageMalformed>(b)) << bad;
        EXPECT_FALSE(std::get<PageMalformed>(b).id) << bad;
    }
    // With an id it is a request, as before.
    EXPECT_TRUE(std::holds_alternative<PageRequest>(parse_page_text(R"({"id":1,"cmd":"x","listening":[]})")));
}

TEST(HostProtocol, BinaryRequestCarriesRawBody) {
    std::string head = R"({"id":5,"cmd":"upload"})";
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(head.size()), 0, 0, 0};
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), {0, 1, 255});
    auto f = parse_page_binary(frame);
    auto* req = std::get_if<PageRequest>(&f);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->id, 5u);
    EXPECT_EQ(req->command, "upload");
    EXPECT_EQ(std::get<Bytes>(req->body), (Bytes{0, 1, 255}));

    frame[0] = 200;  // header longer than the frame
    EXPECT_TRUE(std::holds_alternative<PageMalformed>(parse_page_binary(frame)));
    EXPECT_TRUE(std::holds_alternative<PageMalformed>(parse_page_binary(std::vector<std::uint8_t>{1, 0})));
}

TEST(HostProtocol, ReplyAndEventFramesAreJson) {
    EXPECT_EQ(json::parse(reply_json_frame(4, R"({"a":[1]})")), json::parse(R"({"id":4,"ok":{"a":[1]}})"));
    EXPECT_EQ(json::parse(reply_json_frame(4, "")), json::parse(R"({"id":4,"ok":null})"));
    auto err = json::parse(reply_error_frame(5, "Ошибка \"x\"\n\xff"));
    EXPECT_EQ(err["id"], 5);
    EXPECT_EQ(err["err"], "Ошибка \"x\"\n\xEF\xBF\xBD");  // ill-formed byte replaced
    EXPECT_EQ(json::parse(event_frame("desk:drag", R"([1,2])")),
              json::parse(R"({"event":"desk:drag","payload":[1,2]})"));

    std::vector<std::uint8_t> bytes = {9, 0, 8};
    auto bin = reply_bytes_frame(77, bytes);
    ASSERT_GE(bin.size(), 4u);
    std::uint32_t len = static_cast<std::uint8_t>(bin[0]) | static_cast<std::uint8_t>(bin[1]) << 8;
    EXPECT_EQ(json::parse(bin.substr(4, len)), json::parse(R"({"id":77})"));
    EXPECT_EQ(bin.substr(4 + len), std::string("\x09\x00\x08", 3));
}

TEST(HostProtocol, QueryParameters) {
    EXPECT_EQ(query_param("view=abc&page=3", "page"), "3");
    EXPECT_EQ(query_param("a=1&view=x%2Fy+z", "view"), "x/y z");
    EXPECT_EQ(query_param("view", "view"), "");
    EXPECT_EQ(query_param("viewx=1&v=2", "view"), std::nullopt);
    EXPECT_EQ(query_param("", "view"), std::nullopt);
    EXPECT_EQ(query_param("key=%zz", "key"), "%zz");
    auto t = split_target("/a/b?x=1?y");
    EXPECT_EQ(t.path, "/a/b");
    EXPECT_EQ(t.query, "x=1?y");
}

TEST(HostProtocol, OnlyTheLoopbackOriginIsAccepted) {
    EXPECT_TRUE(host_header_ok("127.0.0.1:4000", 4000));
    EXPECT_TRUE(origin_header_ok("http://127.0.0.1:4000", 4000));
    for (const char* host : {"localhost:4000", "127.0.0.1:4001", "127.0.0.1", "evil.test:4000", "", "127.0.0.1:4000 "})
        EXPECT_FALSE(host_header_ok(host, 4000)) << host;
    for (const char* origin : {"http://localhost:4000", "https://127.0.0.1:4000", "null", "",
                               "http://127.0.0.1:4000.evil.test", "http://127.0.0.1:40000"})
        EXPECT_FALSE(origin_header_ok(origin, 4000)) << origin;
}

TEST(HostProtocol, ContentSecurityPolicyAdmitsOnlyOwnScripts) {
    std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    auto csp = app_content_security_policy(hashes);
    EXPECT_TRUE(csp.starts_with("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';")) << csp;
    EXPECT_EQ(csp.find("unsafe"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_EQ(screen_content_security_policy().find("unsafe"), std::string::npos);
}

TEST(HostProtocol, ViewMetaGoesIntoTheHead) {
    struct Case {
        std::string html;
        std::string before;  // text that must come right before the meta element
    };
    const Case cases[] = {
        {"<!doctype html><html><head><title>x</title></head></html>", "<head>"},
        {"<HTML><HEAD lang=\"ru\"><script src=a></script></HEAD>", "<HEAD lang=\"ru\">"},
        {"<html><header>no</header><head>\n</head>", "<head>"},
        {"<p>no head at all</p>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        auto out = inject_view_meta(c.html, "bar-\"0\"<", "tok", 12);
        auto at = out.find("<meta name=\"kelvane-bridge\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(out.substr(0, at).ends_with(c.before)) << out;
        auto start = out.find("content=\"", at) + 9;
        auto end = out.find('"', start);
        std::string content = out.substr(start, end - start);
        EXPECT_EQ(content.find('<'), std::string::npos);  // escaped, cannot end the element
        // Undo the attribute escaping as a browser would, then read it.
        for (auto [from, to] :
             {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
            for (auto p = content.find(from); p != std::string::npos; p = content.find(from, p + 1))
                content.replace(p, std::string_view(from).size(), to);
        }
        auto meta = json::parse(content);
        EXPECT_EQ(meta["label"], "bar-\"0\"<");
        EXPECT_EQ(meta["token"], "tok");
        EXPECT_EQ(meta["page"], 12);
    }
}

TEST(HostProtocol, ScreenStateGoesIntoTheHeadAsTextOnly) {
    // Window titles are outside text: whatever they hold stays inside the attribute.
    std::vector<ScreenView> views = {{"bar-0", 7, "/?view=t&x=1", false}};
    auto frame = screen_state_frame(R"({"windows":[{"title":"\"><script>alert(1)</script>&amp;'"}]})", views);
    auto out = inject_screen_state("<!doctype html><html><head><title>s</title></head><body></body></html>", frame);
    auto at = out.find("<meta name=\"kelvane-screen-state\" content=\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(out.substr(0, at).ends_with("<head>")) << out;
    auto start = out.find("content=\"", at) + 9;
    auto end = out.find('"', start);
    ASSERT_NE(end, std::string::npos);
    std::string content = out.substr(start, end - start);
    EXPECT_EQ(content.find('<'), std::string::npos);
    EXPECT_EQ(content.find('>'), std::string::npos);
    EXPECT_EQ(out.substr(end, 2), "\">");
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (auto p = content.find(from); p != std::string::npos; p = content.find(from, p + 1))
            content.replace(p, std::string_view(from).size(), to);
    }
    EXPECT_EQ(content, frame);
}

TEST(HostProtocol, TheGlobalScriptFollowsTheMetaBeforeThePagesOwnScripts) {
    const std::string html = "<html><head><script src=\"app.js\" defer></script></head></html>";
    auto out = inject_view_meta(html, "main", "tok", 1, kGlobalScriptElement);
    auto meta = out.find("<meta name=\"kelvane-bridge\"");
    auto global = out.find(kGlobalScriptElement);
    auto own = out.find("<script src=\"app.js\"");
    ASSERT_NE(meta, std::string::npos);
    ASSERT_NE(global, std::string::npos);
    EXPECT_EQ(out.find('>', meta) + 1, global);  // right after the meta element
    EXPECT_LT(global, own);
    EXPECT_EQ(inject_view_meta(html, "main", "tok", 1).find("__kelvane"), std::string::npos);
}

TEST(HostProtocol, PagePaths) {
    EXPECT_EQ(page_path("index.html"), "/");
    EXPECT_EQ(page_path("/index.html"), "/");
    EXPECT_EQ(page_path(""), "/");
    EXPECT_EQ(page_path("setup.html"), "/setup.html");
}

TEST(HostProtocol, ScreenFrames) {
    auto p = parse_screen_frame(R"({"pointer":[10.6,-20]})");
    ASSERT_TRUE(std::holds_alternative<ScreenPointer>(p));
    EXPECT_EQ(std::get<ScreenPointer>(p).x, 10);
    EXPECT_EQ(std::get<ScreenPointer>(p).y, -20);
    auto far = parse_screen_frame(R"({"pointer":[1e300,0]})");
    EXPECT_EQ(std::get<ScreenPointer>(far).x, 1 << 30);
    auto t = parse_screen_frame(R"({"tray":{"icon":1,"item":1002}})");
    ASSERT_TRUE(std::holds_alternative<ScreenTray>(t));
    EXPECT_EQ(std::get<ScreenTray>(t).icon, 1u);
    EXPECT_EQ(std::get<ScreenTray>(t).item, 1002u);
    auto snd = parse_screen_frame(R"({"sound":{"output":"spk","level":0.5}})");
    ASSERT_TRUE(std::holds_alternative<ScreenSound>(snd));
    EXPECT_EQ(json::parse(std::get<ScreenSound>(snd).json_text), json::parse(R"({"output":"spk","level":0.5})"));
    auto in = parse_screen_frame(R"({"input":{"at":[5,6.7],"left":true,"ctrl":true,"alt":1}})");
    ASSERT_TRUE(std::holds_alternative<ScreenInput>(in));
    const auto& i = std::get<ScreenInput>(in);
    ASSERT_TRUE(i.at);
    EXPECT_EQ(i.at->x, 5);
    EXPECT_EQ(i.at->y, 6);
    EXPECT_TRUE(i.left && i.ctrl);
    EXPECT_FALSE(i.right || i.middle || i.shift || i.alt);  // a number is not a held key
    auto released = parse_screen_frame(R"({"input":{}})");
    ASSERT_TRUE(std::holds_alternative<ScreenInput>(released));
    EXPECT_FALSE(std::get<ScreenInput>(released).at);
    auto m = parse_screen_frame(R"({"menu":{"item":7}})");
    ASSERT_TRUE(std::holds_alternative<ScreenMenu>(m));
    EXPECT_EQ(std::get<ScreenMenu>(m).item, 7u);
    auto d = parse_screen_frame(R"({"dialog":{"path":"C:\\a.png"}})");
    ASSERT_TRUE(std::holds_alternative<ScreenDialog>(d));
    EXPECT_EQ(std::get<ScreenDialog>(d).path, std::optional<std::string>("C:\\a.png"));
    auto cancel = parse_screen_frame(R"({"dialog":{"path":null}})");
    ASSERT_TRUE(std::holds_alternative<ScreenDialog>(cancel));
    EXPECT_EQ(std::get<ScreenDialog>(cancel).path, std::nullopt);
    auto allow = parse_screen_frame(R"({"consent":{"id":3,"yes":true}})");
    ASSERT_TRUE(std::holds_alternative<ScreenConsent>(allow));
    EXPECT_EQ(std::get<ScreenConsent>(allow).id, 3u);
    EXPECT_TRUE(std::get<ScreenConsent>(allow).yes);
    auto enter =
        parse_screen_frame(R"({"filedrag":{"label":"desktop-1","type":"enter","paths":["/d/a"],"at":[10,20.5]}})");
    ASSERT_TRUE(std::holds_alternative<ScreenFileDrag>(enter));
    EXPECT_EQ(std::get<ScreenFileDrag>(enter).label, "desktop-1");
    EXPECT_EQ(json::parse(std::get<ScreenFileDrag>(enter).payload_json),
              json::parse(R"({"type":"enter","paths":["/d/a"],"position":[10,20]})"));
    // "over" carries no paths, "leave" no position either.
    auto over = parse_screen_frame(R"({"filedrag":{"label":"d","type":"over","paths":["/x"],"at":[1,2]}})");
    EXPECT_EQ(json::parse(std::get<ScreenFileDrag>(over).payload_json),
              json::parse(R"({"type":"over","position":[1,2]})"));
    auto leave = parse_screen_frame(R"({"filedrag":{"label":"d","type":"leave"}})");
    EXPECT_EQ(json::parse(std::get<ScreenFileDrag>(leave).payload_json), json::parse(R"({"type":"leave"})"));
    for (const char* bad :
         {R"({"filedrag":{"label":"","type":"leave"}})", R"({"filedrag":{"label":"d","type":"hover","at":[1,2]}})",
          R"({"filedrag":{"label":"d","type":"drop","paths":[1],"at":[1,2]}})",
          R"({"filedrag":{"label":"d","type":"drop","paths":["/a"]}})", R"({"filedrag":["d"]})"})
        EXPECT_TRUE(std::holds_alternative<ScreenIgnored>(parse_screen_frame(bad))) << bad;
    for (const char* bad :
         {"x", R"({"pointer":[1]})", R"({"pointer":["1",2]})", R"({"tray":{"icon":-1,"item":2}})", R"({"tray":"1"})",
          R"({"input":{"at":[1]}})", R"({"input":true})", R"({"menu":{"item":-1}})", R"({"menu":{"item":"1"}})",
          R"({"dialog":{"path":3}})", R"({"dialog":{}})", R"({"sound":"spk"})", R"({"consent":{"id":3}})",
          R"({"consent":{"id":-3,"yes":true}})", R"({"consent":{"id":3,"yes":1}})"})
        EXPECT_TRUE(std::holds_alternative<ScreenIgnored>(parse_screen_frame(bad))) << bad;

    std::vector<ScreenView> views = {{"bar-0", 42, "/?view=t", true}};
    auto state = json::parse(screen_state_frame(R"({"monitors":[]})", views));
    EXPECT_EQ(state["state"]["desktop"], json::parse(R"({"monitors":[]})"));
    EXPECT_EQ(state["state"]["views"][0]["handle"], 42);
    EXPECT_EQ(state["state"]["views"][0]["label"], "bar-0");
    EXPECT_EQ(state["state"]["views"][0]["transparent"], true);
}

TEST(HostProtocol, RandomTokensDiffer) {
    auto a = random_token(), b = random_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::shell::host
