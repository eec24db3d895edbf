/*
 * Exercises the hub that keeps the last value of each topic and tells the shell when a value
 * changes. A publish stores first and emits afterwards, outside the lock, and only if the value
 * differs and the topic is a valid event name; hub_get and hub_snapshot then read what was stored.
 * The tests watch the emits through the fixture's recorder or, for publishes that bring their own
 * text, through a small shell that logs text and JSON events apart.
 */
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "support.hpp"

namespace kelvane::test {
namespace {

using base::Json;
using state::hub_get;
using state::hub_publish;

// The value stays text until it is published, so a case can tell 1 from 1.0.
struct Publish {
    const char* topic;
    const char* value;  // JSON text
};

struct HubCase {
    const char* name;
    std::vector<Publish> publishes;
    std::vector<std::string> events;  // event names emitted, in order
};

class HubPublish : public StateTest, public ::testing::WithParamInterface<HubCase> {};

TEST_P(HubPublish, EmitsOnlyOnChange) {
    const HubCase& c = GetParam();
    for (const auto& p : c.publishes) hub_publish(shell_, p.topic, Json::parse(p.value));
    // The whole list of names is compared, so a missing, extra or misplaced emit fails the case.
    std::vector<std::string> names;
    for (const auto& e : recorder_->events()) names.push_back(e.event);
    EXPECT_EQ(names, c.events);
    // Whatever was emitted, every topic holds its last value.
    for (const auto& p : c.publishes) {
        // Scans the full list and keeps the latest entry for the same topic. For a = true, false,
        // true each of the three rounds ends at the third entry, so true is expected every time.
        const Publish* last = &p;
        for (const auto& q : c.publishes) {
            if (std::string_view(q.topic) == p.topic) last = &q;
        }
        EXPECT_TRUE(base::json_equal(hub_get(p.topic), Json::parse(last->value))) << p.topic;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubPublish,
    ::testing::Values(
        HubCase{"SameValueTwice", {{"volume", "50"}, {"volume", "50"}}, {"volume"}},
        HubCase{"IntegerAfterFloat", {{"volume", "1.0"}, {"volume", "1"}}, {"volume", "volume"}},
        HubCase{"FloatAfterInteger", {{"volume", "1"}, {"volume", "1.0"}}, {"volume", "volume"}},
        HubCase{"NegativeAfterFloat", {{"n", "-1.0"}, {"n", "-1"}}, {"n", "n"}},
        HubCase{"MembersInOtherOrder",
                {{"media", R"({"title": "a", "artist": "b"})"}, {"media", R"({"artist": "b", "title": "a"})"}},
                {"media"}},
        HubCase{"ArrayElementKindChanges", {{"t", "[1, 2]"}, {"t", "[1, 2.0]"}}, {"t", "t"}},
        HubCase{"FirstNullIsEmitted", {{"update", "null"}, {"update", "null"}}, {"update"}},
        HubCase{"ValueBackAndForth", {{"a", "true"}, {"a", "false"}, {"a", "true"}}, {"a", "a", "a"}},
        HubCase{"InvalidNamesStoredButSilent", {{"a.b", "1"}, {"a b", "2"}, {"", "3"}}, {}},
        HubCase{"FamilyAndUnicodeNames",
                {{"custom:c1", "\"x\""}, {"bar-visible:bar-0", "true"}, {"script:vpn/up_1", "1"}, {"тема:ё", "2"}},
                {"custom:c1", "bar-visible:bar-0", "script:vpn/up_1", "тема:ё"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, HubPayloadAndBooleans) {
    hub_publish(shell_, "media", Json::parse(R"({"title": "Песня"})"));
    state::hub_publish_bool(shell_, "desk-icons-on", true);
    state::hub_publish_bool(shell_, "desk-icons-on", true);
    const auto events = recorder_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["title"], "Песня");
    EXPECT_EQ(events[1].event, "desk-icons-on");
    EXPECT_EQ(events[1].payload, Json(true));
}

TEST_F(StateTest, HubReadsCopiesAndNeverPublishedIsNull) {
    // A topic nobody published reads as null rather than failing.
    EXPECT_TRUE(hub_get("never").is_null());
    Json v = Json::parse(R"({"a": [1]})");
    hub_publish(shell_, "t", v);
    v["a"].push_back(2);  // the producer's own copy
    Json got = hub_get("t");
    // Changing the returned value must not reach the hub either, so the read below still shows
    // only the published member.
    got["b"] = 1;
    EXPECT_EQ(hub_get("t").dump(), R"({"a":[1]})");
}

TEST_F(StateTest, HubSnapshotInByteOrder) {
    EXPECT_EQ(state::hub_snapshot().dump(), "{}");
    hub_publish(shell_, "b", Json(1));
    hub_publish(shell_, "a:1", Json(2));
    hub_publish(shell_, "a", Json(nullptr));
    hub_publish(shell_, "a.b", Json("x"));
    hub_publish(shell_, "я", Json(3));
    // Keys sort by their bytes: "a" comes before its extensions, '.' (0x2E) before ':' (0x3A), and
    // the Cyrillic letter, whose first byte is 0xD1, after all ASCII.
    EXPECT_EQ(state::hub_snapshot().dump(), R"({"a":null,"a.b":"x","a:1":2,"b":1,"я":3})");
}

TEST_F(StateTest, HubPublishWithoutShellStillStores) {
    // A default-constructed handle has no shell behind it, so there is nowhere to emit; the value
    // has to be stored all the same.
    hub_publish(shell::ShellHandle(), "t", Json(1));
    EXPECT_EQ(hub_get("t"), Json(1));
}

TEST_F(StateTest, HubEmitsAfterReleasingTheLock) {
    // The emitter reads and publishes through the hub; with the lock still held it would
    // block for ever, so the publish runs on its own thread under a guard.
    Json seen_inside;
    recorder_->on_emit = [&](std::string_view event, const Json&) {
        // The publish of "inner" below calls this again from within; returning early keeps the
        // nested call from running the body a second time.
        if (event != "outer") return;
        seen_inside = hub_get("outer");
        hub_publish(shell_, "inner", Json(1));
        seen_inside["snapshot_size"] = state::hub_snapshot().size();
    };
    auto done = std::async(std::launch::async, [&] { hub_publish(shell_, "outer", Json::parse(R"({"v": 2})")); });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "hub_publish did not return: the emit ran under the hub lock\n");
        std::fflush(stderr);
        // A failed assertion would not be enough: the future from std::async waits for its thread
        // when destroyed, so leaving the test would hang. Ending the process at once avoids that
        // wait.
        std::_Exit(1);
    }
    // Size 2 counts "outer" and "inner", so the nested publish was already stored when the
    // snapshot was taken.
    EXPECT_EQ(seen_inside.dump(), R"({"snapshot_size":2,"v":2})");
    const auto events = recorder_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].event, "inner");
}

// A shell that keeps the text of text events as it came.
struct TextShell : shell::ShellCore {
    void emit_all(std::string_view event, const Json& payload) override {
        json_events.emplace_back(std::string(event), payload);
    }
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    void emit_all_text(std::string_view event, std::string_view text) override {
        text_events.emplace_back(std::string(event), std::string(text));
    }
    std::vector<std::pair<std::string, Json>> json_events;
    std::vector<std::pair<std::string, std::string>> text_events;
};

TEST_F(StateTest, HubTextPublishKeepsTheSharedValueAndSendsItsText) {
    auto core = std::make_shared<TextShell>();
    const shell::ShellHandle app(core);
    const base::SharedJson v1 = Json::parse(R"({"cells":{"a":[0,1]}})");
    state::hub_publish_text(app, "desk-layout", v1, base::json_compact(*v1));
    EXPECT_FALSE(v1.unique());  // the hub holds this very value, not a copy

    // The same value again, shared or equal, emits nothing; a changed one emits its text.
    state::hub_publish_text(app, "desk-layout", v1, base::json_compact(*v1));
    // A separate holder with an equal value: the hub has to compare contents, not just whether the
    // pointer is the same.
    state::hub_publish_text(app, "desk-layout", base::SharedJson(v1.get()), base::json_compact(*v1));
    state::hub_publish(app, "desk-layout", v1.get());
    // Only the second cell changes, from the integer 1 to the float 1.0, and that is enough for a
    // new event.
    const base::SharedJson v2 = Json::parse(R"({"cells":{"a":[0,1.0]}})");
    state::hub_publish_text(app, "desk-layout", v2, base::json_compact(*v2));
    // The invalid name is stored but sends nothing. It gets its own holder, so that this topic
    // does not share v2 and the unique() check further down depends on "desk-layout" alone.
    state::hub_publish_text(app, "not a name", base::SharedJson(v2.get()), base::json_compact(*v2));

    using Texts = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(core->text_events,
              (Texts{{"desk-layout", R"({"cells":{"a":[0,1]}})"}, {"desk-layout", R"({"cells":{"a":[0,1.0]}})"}}));
    EXPECT_TRUE(core->json_events.empty());
    EXPECT_TRUE(base::json_equal(hub_get("desk-layout"), *v2));
    EXPECT_TRUE(base::json_equal(state::hub_snapshot()["not a name"], *v2));

    // A JSON publish after a text one compares with the shared value as usual.
    hub_publish(app, "desk-layout", Json::parse(R"({"cells":{}})"));
    ASSERT_EQ(core->json_events.size(), 1u);
    EXPECT_TRUE(v2.unique());  // the hub let go of the value it replaced
    EXPECT_EQ(hub_get("desk-layout").dump(), R"({"cells":{}})");
}

// Seven publishes give five texts. The third and the fifth repeat the value before them and are
// dropped; the second is sent although its text equals the first, because the invalid byte 0xFF is
// written out as the replacement character that the second value really contains.
TEST_F(StateTest, HubTextPublishDecidesByValueWhereTextsAgree) {
    auto core = std::make_shared<TextShell>();
    const shell::ShellHandle app(core);
    auto publish = [&](const Json& v) {
        const base::SharedJson shared(v);
        state::hub_publish_text(app, "t", shared, base::json_compact(v));
    };
    publish(Json("a\xFF"));
    publish(Json("a\xEF\xBF\xBD"));  // the same text, another value: still a change
    publish(Json("a\xEF\xBF\xBD"));
    publish(Json::parse(R"({"x":1})"));
    publish(Json::parse(R"({"x":1})"));
    publish(Json(0.0));
    publish(Json(-0.0));  // equal numbers the views tell apart: the text decides
    std::vector<std::string> texts;
    for (const auto& [event, text] : core->text_events) texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"\"a\xEF\xBF\xBD\"", "\"a\xEF\xBF\xBD\"", R"({"x":1})", "0.0", "-0.0"}));
}

// The four marks are '-', ':', '/' and '_'. Letters and digits of any script pass, as do number
// signs such as ½ and ², while spaces, other punctuation and emoji do not. The last byte cases are
// malformed UTF-8: a cut-off sequence, an encoded surrogate and an overlong form of '/', which
// must not pass as the plain slash would.
TEST(EventName, LettersDigitsAndFourMarks) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"settings", true},
        {"bar-visible:bar-0", true},
        {"a/b_c", true},
        {"ТЕМА", true},
        {"東京", true},
        {"٣", true},
        {"½", true},
        {"x²", true},
        {"", false},
        {"a.b", false},
        {"a b", false},
        {"a\tb", false},
        {"a\u00A0b", false},
        {"a·b", false},
        {"😀", false},
        {"a\xD1", false},
        {"\xED\xA0\x80", false},
        {"a\xC0\xAF", false},
        {"a+b", false},
        {"a@b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(state::is_event_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace kelvane::test
