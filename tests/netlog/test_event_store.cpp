// The stand-in's event-log store: the query subset, rendering with a buffer size, and the
// channel configuration, as the network log's reader relies on them.
#include <algorithm>
#include <fstream>

#include "netlog/net_fixture.hpp"
#include "platform/event_log.hpp"

namespace kelvane::netlog::test {
namespace {

using namespace platform;

constexpr std::int64_t kNow = 1'800'000'000'000;

class EventStoreTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        standin::set_event_log_now(kNow);
        standin::set_event_channel("Test/Operational", true);
        const std::pair<std::uint64_t, std::int64_t> events[] = {{1, kNow - 10}, {2, kNow - 5000}, {3, kNow - 100}};
        for (auto [id, time] : events)
            standin::append_event("Test/Operational", {{"record_id", id},
                                                       {"event_id", id == 2 ? 1u : 3008u},
                                                       {"time_ms", time},
                                                       {"pid", 42u},
                                                       {"data", {{"Name", "x"}}}});
    }
    // The record ids a query yields, or the error.
    std::variant<std::vector<std::uint64_t>, DWORD> ids(const std::string& query, DWORD flags = 0x101) {
        DWORD error = 0;
        EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, "Test/Operational", query, flags, &error);
        if (!q) return error;
        EVT_HANDLE ctx = EvtCreateRenderContext({"Event/System/EventRecordID"}, EvtRenderContextValues);
        std::vector<std::uint64_t> out;
        std::vector<EVT_HANDLE> events;
        std::vector<EVT_VARIANT> values;
        while (EvtNext(q, 2, events, 0, 0)) {
            for (EVT_HANDLE e : events) {
                DWORD used = 0, count = 0;
                EXPECT_EQ(EvtRender(ctx, e, EvtRenderEventValues, 1024, values, &used, &count), 0u);
                out.push_back(values.at(0).number);
                EvtClose(e);
            }
        }
        EvtClose(ctx);
        EvtClose(q);
        return out;
    }
};

using Ids = std::vector<std::uint64_t>;

TEST_F(EventStoreTest, QuerySubsetFiltersAndRefusesWhatItDoesNotKnow) {
    const std::pair<std::string, std::variant<Ids, DWORD>> cases[] = {
        {"*[System[EventID=3008]]", Ids{1, 3}},
        {"*[System[EventID=3008 and EventRecordID>1]]", Ids{3}},
        {"*[System[EventRecordID>=2]]", Ids{2, 3}},
        {"*[System[EventRecordID<2]]", Ids{1}},
        {"*[System[EventRecordID<=2 and EventRecordID=2]]", Ids{2}},
        {"*[System[TimeCreated[timediff(@SystemTime) <= 1000]]]", Ids{1, 3}},
        {"*[System[EventID=3008 and EventRecordID>0 and TimeCreated[timediff(@SystemTime) <= 50]]]", Ids{1}},
        {"*[System[Level=2]]", ERROR_EVT_INVALID_QUERY},
        {"*[System[EventID=3008 or EventID=1]]", ERROR_EVT_INVALID_QUERY},
        {"*[System[EventID=3008]", ERROR_EVT_INVALID_QUERY},
        {"", ERROR_EVT_INVALID_QUERY},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(ids(query), want) << query;
    EXPECT_EQ(ids("*[System[EventID=3008]]", EvtQueryChannelPath), (std::variant<Ids, DWORD>(Ids{3, 1})));
    DWORD error = 0;
    EXPECT_FALSE(EvtQuery(EVT_HANDLE{}, "Missing/Channel", "*[System[EventID=1]]", 0x101, &error));
    EXPECT_EQ(error, ERROR_EVT_CHANNEL_NOT_FOUND);
    EXPECT_FALSE(EvtOpenChannelConfig(EVT_HANDLE{}, "Missing/Channel", 0));

    // The DNS client's channel is there on every system, though nothing was written to it:
    // empty and switched off.
    constexpr std::string_view dns = "Microsoft-Windows-DNS-Client/Operational";
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, dns, "*[System[EventID=3008]]", 0x101, &error);
    ASSERT_TRUE(q);
    std::vector<EVT_HANDLE> none;
    EXPECT_FALSE(EvtNext(q, 8, none, 0, 0));
    EvtClose(q);
    EVT_HANDLE cfg = EvtOpenChannelConfig(EVT_HANDLE{}, dns, 0);
    ASSERT_TRUE(cfg);
    EVT_VARIANT on;
    DWORD used = 0;
    ASSERT_TRUE(EvtGetChannelConfigProperty(cfg, EvtChannelConfigEnabled, 0, 128, &on, &used));
    EXPECT_EQ(on.number, 0u);
    EvtClose(cfg);
}

TEST_F(EventStoreTest, RenderReportsTheSizeItNeedsAndEventsAppendedLaterAreSeen) {
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, "Test/Operational", "*[System[EventRecordID=1]]", 0x101);
    EVT_HANDLE ctx = EvtCreateRenderContext(
        {"Event/System/EventRecordID", "Event/EventData/Data[@Name='Name']", "Event/EventData/Data[@Name='None']"}, 0);
    std::vector<EVT_HANDLE> events;
    ASSERT_TRUE(EvtNext(q, 64, events, 0, 0));
    std::vector<EVT_VARIANT> values;
    DWORD used = 0, count = 0;
    // Three values of 16 bytes and the text "x" with its NUL.
    EXPECT_EQ(EvtRender(ctx, events[0], 0, 51, values, &used, &count), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(used, 52u);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(EvtRender(ctx, events[0], 0, 52, values, &used, &count), 0u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].text, u"x");
    EXPECT_EQ(values[2].Type, EvtVarTypeNull);
    EvtClose(events[0]);
    EvtClose(ctx);
    EvtClose(q);
    EXPECT_FALSE(EvtCreateRenderContext({"Event/System/Level"}, 0));

    standin::append_event("Test/Operational", {{"record_id", 9u}, {"event_id", 3008u}, {"time_ms", kNow}});
    EXPECT_EQ(ids("*[System[EventRecordID>3]]"), (std::variant<Ids, DWORD>(Ids{9})));
}

// A channel of its own whose file the tests write line by line, as another process would.
class EventFileTest : public NetTest {
protected:
    static constexpr const char* kChannel = "Range/Operational";
    void SetUp() override {
        NetTest::SetUp();
        standin::set_event_log_now(kNow);
        standin::set_event_channel(kChannel, true);
        file_ = fs::path(standin::event_channel_dir(kChannel)) / "events.jsonl";
    }
    static std::string line(std::uint64_t id, std::int64_t age_ms, std::uint64_t event_id = 3008,
                            const char* name = "x") {
        return nlohmann::json{
                   {"record_id", id}, {"event_id", event_id}, {"time_ms", kNow - age_ms}, {"data", {{"Name", name}}}}
                   .dump() +
               "\n";
    }
    void write(const std::string& text, std::ios::openmode mode = std::ios::trunc) {
        std::ofstream(file_, std::ios::binary | mode) << text;
    }
    std::variant<std::vector<std::uint64_t>, DWORD> ids(const std::string& query, DWORD flags = 0x101) {
        DWORD error = 0;
        EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, kChannel, query, flags, &error);
        if (!q) return error;
        EVT_HANDLE ctx = EvtCreateRenderContext({"Event/System/EventRecordID"}, EvtRenderContextValues);
        std::vector<std::uint64_t> out;
        std::vector<EVT_HANDLE> events;
        std::vector<EVT_VARIANT> values;
        while (EvtNext(q, 3, events, 0, 0))
            for (EVT_HANDLE e : events) {
                DWORD used = 0, count = 0;
                if (EvtRender(ctx, e, EvtRenderEventValues, 1024, values, &used, &count) == 0)
                    out.push_back(values.at(0).number);
                EvtClose(e);
            }
        EvtClose(ctx);
        EvtClose(q);
        return out;
    }
    fs::path file_;
};

// Ranges of record ids and ages over ten events, once in the file's usual order (ids rising,
// times not falling: the store bisects) and once shuffled (it must not skip anything then).
TEST_F(EventFileTest, RangesAreTheSameWhetherTheFileIsInOrderOrNot) {
    // Record ids 10..19; event 14 is another event id; ages fall from 900 s to 0 as ids rise,
    // 12 and 13 share one time.
    std::vector<std::string> lines;
    for (std::uint64_t id = 10; id < 20; ++id)
        lines.push_back(line(id, id == 13 ? 700000 : static_cast<std::int64_t>(19 - id) * 100000, id == 14 ? 1 : 3008));
    const std::pair<std::string, Ids> cases[] = {
        {"*[System[EventRecordID>0]]", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"*[System[EventRecordID>15]]", {16, 17, 18, 19}},
        {"*[System[EventRecordID>=15]]", {15, 16, 17, 18, 19}},
        {"*[System[EventRecordID<12]]", {10, 11}},
        {"*[System[EventRecordID<=12]]", {10, 11, 12}},
        {"*[System[EventRecordID=17]]", {17}},
        {"*[System[EventRecordID>12 and EventRecordID<16]]", {13, 14, 15}},
        {"*[System[EventRecordID>19]]", {}},
        {"*[System[EventRecordID<10]]", {}},
        {"*[System[EventRecordID<0]]", {}},
        {"*[System[EventRecordID>18446744073709551615]]", {}},
        {"*[System[EventRecordID>15 and EventRecordID<15]]", {}},
        {"*[System[EventRecordID=30]]", {}},
        // Ages: 19 - id times 100 s, and 700 s for 13.
        {"*[System[TimeCreated[timediff(@SystemTime) <= 300000]]]", {16, 17, 18, 19}},
        {"*[System[TimeCreated[timediff(@SystemTime) <= 299999]]]", {17, 18, 19}},
        {"*[System[TimeCreated[timediff(@SystemTime) <= 0]]]", {19}},
        {"*[System[TimeCreated[timediff(@SystemTime) <= 18446744073709551615]]]",
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"*[System[TimeCreated[timediff(@SystemTime) <= 700000]]]", {12, 13, 14, 15, 16, 17, 18, 19}},
        {"*[System[EventID=3008 and EventRecordID>12 and TimeCreated[timediff(@SystemTime) <= 600000]]]",
         {15, 16, 17, 18, 19}},
    };
    std::string in_order;
    for (const auto& l : lines) in_order += l;
    // Shuffled: ids and times both out of order.
    const std::size_t order[] = {7, 2, 9, 0, 5, 3, 8, 1, 6, 4};
    std::string shuffled;
    for (std::size_t i : order) shuffled += lines[i];
    for (const auto& [name, text] : {std::pair{"in order", in_order}, std::pair{"shuffled", shuffled}}) {
        write(text);
        for (const auto& [query, want] : cases) {
            auto got = ids(query);
            ASSERT_TRUE(std::holds_alternative<Ids>(got)) << name << ": " << query;
            Ids sorted = std::get<Ids>(got);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, want) << name << ": " << query;
        }
    }
    // Results come in file order, forwards or backwards.
    write(in_order);
    EXPECT_EQ(ids("*[System[EventRecordID>=17]]"), (std::variant<Ids, DWORD>(Ids{17, 18, 19})));
    EXPECT_EQ(ids("*[System[EventRecordID>=17]]", EvtQueryChannelPath), (std::variant<Ids, DWORD>(Ids{19, 18, 17})));
    write(shuffled);
    EXPECT_EQ(ids("*[System[EventRecordID>=17]]"), (std::variant<Ids, DWORD>(Ids{17, 19, 18})));
}

// The store keeps what it parsed and reads only what was added; any other change of the
// file is read afresh.
TEST_F(EventFileTest, AppendsRewritesAndUnfinishedLines) {
    write(line(1, 10) + line(2, 10));
    EXPECT_EQ(ids("*[System[EventRecordID>0]]"), (std::variant<Ids, DWORD>(Ids{1, 2})));
    // Appended, the last line not finished yet: it counts once it is.
    const std::string third = line(3, 10);
    write(third.substr(0, 20), std::ios::app);
    EXPECT_EQ(ids("*[System[EventRecordID>0]]"), (std::variant<Ids, DWORD>(Ids{1, 2})));
    write(third.substr(20) + line(4, 10), std::ios::app);
    EXPECT_EQ(ids("*[System[EventRecordID>1]]"), (std::variant<Ids, DWORD>(Ids{2, 3, 4})));
    // Rewritten at once with as many bytes and other events: no old event is kept.
    const std::string before = line(1, 10) + line(2, 10) + line(3, 10) + line(4, 10);
    const std::string after = line(5, 10) + line(6, 10) + line(7, 10) + line(8, 10);
    ASSERT_EQ(before.size(), after.size());
    write(after);
    EXPECT_EQ(ids("*[System[EventRecordID>0]]"), (std::variant<Ids, DWORD>(Ids{5, 6, 7, 8})));
    // Cleared, then lower ids than before: found again, and in order after more appends.
    standin::clear_events(kChannel);
    EXPECT_EQ(ids("*[System[EventRecordID>0]]"), (std::variant<Ids, DWORD>(Ids{})));
    for (std::uint64_t id = 1; id <= 40; ++id) standin::append_event(kChannel, nlohmann::json::parse(line(id, 10)));
    const auto all = ids("*[System[EventRecordID>0]]");
    ASSERT_TRUE(std::holds_alternative<Ids>(all));
    EXPECT_EQ(std::get<Ids>(all).size(), 40u);
    EXPECT_EQ(ids("*[System[EventRecordID>38]]"), (std::variant<Ids, DWORD>(Ids{39, 40})));
    // A line that is no event is passed over; the ones around it stay.
    write("not json\n" + line(41, 10), std::ios::app);
    EXPECT_EQ(ids("*[System[EventRecordID>39]]"), (std::variant<Ids, DWORD>(Ids{40, 41})));
}

// A file larger than what the store reads at a time: lines that run over the end of a piece
// are read whole, with their texts, and a later append or rewrite is found as in a small file.
TEST_F(EventFileTest, LargeFilesAreReadWholeAndAppendsAfterThemFound) {
    // Lines of differing length, so that piece ends fall inside lines.
    std::string text;
    const std::uint64_t count = 6000;
    for (std::uint64_t id = 1; id <= count; ++id)
        text += line(id, 10, 3008, std::string(40 + id % 97, static_cast<char>('a' + id % 26)).c_str());
    ASSERT_GT(text.size(), 3 * 256u * 1024u);
    write(text);
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, kChannel, "*[System[EventRecordID>0]]", 0x101);
    ASSERT_TRUE(q);
    EVT_HANDLE ctx = EvtCreateRenderContext({"Event/System/EventRecordID", "Event/EventData/Data[@Name='Name']"}, 0);
    std::vector<EVT_HANDLE> events;
    std::vector<EVT_VARIANT> values;
    std::uint64_t want = 1;
    while (EvtNext(q, 256, events, 0, 0))
        for (EVT_HANDLE e : events) {
            DWORD used = 0, n = 0;
            ASSERT_EQ(EvtRender(ctx, e, 0, 4096, values, &used, &n), 0u);
            ASSERT_EQ(values[0].number, want);
            ASSERT_EQ(values[1].text, std::u16string(40 + want % 97, static_cast<char16_t>(u'a' + want % 26))) << want;
            ++want;
            EvtClose(e);
        }
    EXPECT_EQ(want, count + 1);
    EvtClose(ctx);
    EvtClose(q);
    write(line(count + 1, 10) + line(count + 2, 10), std::ios::app);
    EXPECT_EQ(ids("*[System[EventRecordID>5999]]"), (std::variant<Ids, DWORD>(Ids{6000, 6001, 6002})));
    // Rewritten without the appended lines and one letter of the last name changed: read afresh.
    text[text.rfind("\"Name\":\"") + 8] = 'Z';
    write(text);
    const auto all = ids("*[System[EventRecordID>0]]");
    ASSERT_TRUE(std::holds_alternative<Ids>(all));
    EXPECT_EQ(std::get<Ids>(all).size(), count);
}

// Each field counts by the kind of its last value, as in the JSON object the line writes;
// a line that is no object is passed over.
TEST_F(EventFileTest, LinesReadByTheKindOfTheirLastValues) {
    struct Case {
        std::string members;  // after the record id
        EVT_VARIANT_TYPE pid_type;
        std::uint64_t pid;
        EVT_VARIANT_TYPE name_type;
        std::variant<std::uint64_t, std::u16string> name;
    };
    const Case cases[] = {
        {R"("pid":7,"data":{"Name":"a"})", EvtVarTypeUInt32, 7, EvtVarTypeString, u"a"},
        {R"("pid":-1,"data":{"Name":5})", EvtVarTypeNull, 0, EvtVarTypeUInt32, 5u},
        {R"("pid":4294967302,"data":{"Name":{"utf16":[1080,1103]}})", EvtVarTypeUInt32, 6, EvtVarTypeString,
         u"\u0438\u044f"},
        {R"("data":{"Name":"a","Other":[1],"Name":"b"})", EvtVarTypeNull, 0, EvtVarTypeString, u"b"},
        {R"("data":{"Name":true})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("data":{"Name":"a"},"data":5)", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("data":{"Name":{"x":[65],"utf16":[65,{"y":1},66]}})", EvtVarTypeNull, 0, EvtVarTypeString, u"AB"},
        {R"("data":{"Name":{"utf16":"AB"}},"pid":"7")", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("pid":1,"pid":2.5,"data":{"Name":{"utf16":[]}})", EvtVarTypeNull, 0, EvtVarTypeString, u""},
        // The store's own lines and their near relatives: blanks, edges of whole numbers,
        // fractions, escapes, repeats and members of other kinds mean what they mean in JSON.
        {" \t\"pid\" : 7 ,\r\"data\" : { \"Name\" : \"a b\" } ", EvtVarTypeUInt32, 7, EvtVarTypeString, u"a b"},
        {R"("pid":0,"data":{"Name":0})", EvtVarTypeUInt32, 0, EvtVarTypeUInt32, 0u},
        {R"("pid":18446744073709551615,"data":{"Name":4294967297})", EvtVarTypeUInt32, 4294967295u, EvtVarTypeUInt32,
         1u},
        {R"("pid":18446744073709551616,"data":{"Name":-9223372036854775808})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("pid":-0,"data":{"Name":-9223372036854775809})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("pid":1.0,"data":{"Name":2e1})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("pid":1E2,"data":{"Name":0.5})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("pid":"7","data":{"Name":""})", EvtVarTypeNull, 0, EvtVarTypeString, u""},
        {R"("data":{"Name":"a\u0041\n\"\\\/"})", EvtVarTypeNull, 0, EvtVarTypeString, u"aA\n\"\\/"},
        {R"("data":{"Name":"я\ud83d\ude00"})", EvtVarTypeNull, 0, EvtVarTypeString, u"я\U0001F600"},
        {"\"data\":{\"Name\":\"~\x7f\"}", EvtVarTypeNull, 0, EvtVarTypeString, u"~\x7f"},
        {R"("pid":1,"pid":2,"data":{"Name":"a"})", EvtVarTypeUInt32, 2, EvtVarTypeString, u"a"},
        {R"("data":{"Name":"a","Name":"b"})", EvtVarTypeNull, 0, EvtVarTypeString, u"b"},
        {R"("other":[1,{"a":2}],"more":{"b":null},"flag":true,"pid":3,"data":{"Other":"x","Name":"y"})",
         EvtVarTypeUInt32, 3, EvtVarTypeString, u"y"},
        {R"("data":{},"pid":4)", EvtVarTypeUInt32, 4, EvtVarTypeNull, u""},
        {R"("data":{"Other":1})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
        {R"("data":{"Name":null})", EvtVarTypeNull, 0, EvtVarTypeNull, u""},
    };
    // Lines that are no JSON object are passed over however close they come.
    const std::string not_events[] = {
        R"({"record_id":1,"pid":07})",
        R"({"record_id":1,"pid":1.})",
        R"({"record_id":1,"pid":-})",
        R"({"record_id":1,"pid":1} x)",
        R"({"record_id":1,"pid":1,})",
        R"({"record_id":1 "pid":1})",
        R"({"record_id":1,"data":{"Name":"a})",
        "{\"record_id\":1,\"data\":{\"Name\":\"tab\there\"}}",
        "{\"record_id\":1,\"data\":{\"Name\":\"bad\xff\"}}",
        R"({"record_id":1,"data":{"Name":"\x"}})",
        R"("record_id")",
        "",
    };
    std::string text = "[1,2]\n{\"record_id\":99\n";
    for (const auto& l : not_events) text += l + "\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "{\"record_id\":" + std::to_string(i + 1) + ",\"event_id\":3008,\"time_ms\":" + std::to_string(kNow) +
                "," + cases[i].members + "}\n";
    write(text);
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, kChannel, "*[System[EventRecordID>0]]", 0x101);
    ASSERT_TRUE(q);
    EVT_HANDLE ctx = EvtCreateRenderContext(
        {"Event/System/EventRecordID", "Event/System/Execution/@ProcessID", "Event/EventData/Data[@Name='Name']"}, 0);
    std::vector<EVT_HANDLE> events;
    ASSERT_TRUE(EvtNext(q, 64, events, 0, 0));
    ASSERT_EQ(events.size(), std::size(cases));
    std::vector<EVT_VARIANT> values;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(cases[i].members);
        DWORD used = 0, count = 0;
        ASSERT_EQ(EvtRender(ctx, events[i], 0, 1024, values, &used, &count), 0u);
        EXPECT_EQ(values[0].number, i + 1);
        EXPECT_EQ(values[1].Type, cases[i].pid_type);
        EXPECT_EQ(values[1].number, cases[i].pid);
        EXPECT_EQ(values[2].Type, cases[i].name_type);
        if (auto* n = std::get_if<std::uint64_t>(&cases[i].name))
            EXPECT_EQ(values[2].number, *n);
        else
            EXPECT_EQ(values[2].text, std::get<std::u16string>(cases[i].name));
        EvtClose(events[i]);
    }
    EvtClose(ctx);
    EvtClose(q);
}

// The events of a result set and of event handles outlive a rewrite of the file, a closed
// handle reaches nothing (not the object that took its place), and rendering into a vector
// that held another event's values leaves none of them behind.
TEST_F(EventFileTest, HandlesAndRenderedValues) {
    write(line(1, 10, 3008, "a long name that needs room") + line(2, 10));
    std::ofstream(file_, std::ios::binary | std::ios::app)
        << nlohmann::json{{"record_id", 3u}, {"event_id", 3008u}, {"time_ms", kNow}}.dump() << "\n";
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, kChannel, "*[System[EventRecordID>0]]", 0x101);
    ASSERT_TRUE(q);
    EVT_HANDLE ctx = EvtCreateRenderContext({"Event/System/EventRecordID", "Event/EventData/Data[@Name='Name']"}, 0);
    std::vector<EVT_HANDLE> events;
    ASSERT_TRUE(EvtNext(q, 8, events, 0, 0));
    ASSERT_EQ(events.size(), 3u);
    const std::vector<EVT_HANDLE> got = events;
    write(line(9, 10));  // the file changes under the open handles
    std::vector<EVT_VARIANT> values;
    DWORD used = 0, count = 0;
    const std::pair<std::uint64_t, std::u16string> want[] = {{1, u"a long name that needs room"}, {2, u"x"}, {3, u""}};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(EvtRender(ctx, got[i], 0, 1024, values, &used, &count), 0u);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].number, want[i].first);
        EXPECT_EQ(values[1].text, want[i].second);
        EXPECT_EQ(values[1].Type, i == 2 ? EvtVarTypeNull : EvtVarTypeString);
    }
    EXPECT_FALSE(EvtNext(q, 8, events, 0, 0));
    const EVT_HANDLE closed = got[0];
    EXPECT_TRUE(EvtClose(closed));
    EXPECT_FALSE(EvtClose(closed));
    // The freed slot goes to the next handle: the old value still reaches nothing.
    EVT_HANDLE next = EvtQuery(EVT_HANDLE{}, kChannel, "*[System[EventRecordID>0]]", 0x101);
    ASSERT_TRUE(next);
    EXPECT_NE(next, closed);
    EXPECT_EQ(EvtRender(ctx, closed, 0, 1024, values, &used, &count), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(EvtNext(closed, 8, events, 0, 0));
    EXPECT_EQ(ids("*[System[EventRecordID>0]]"), (std::variant<Ids, DWORD>(Ids{9})));
    for (EVT_HANDLE h : {got[1], got[2], next, ctx, q}) EXPECT_TRUE(EvtClose(h));
}

}  // namespace
}  // namespace kelvane::netlog::test
