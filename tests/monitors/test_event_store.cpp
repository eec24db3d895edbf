// The stand-in's event-log store: the query subset, rendering with a buffer size, and the
// channel configuration, as the network log's reader relies on them.
#include "monitors/net_fixture.hpp"
#include "platform/event_log.hpp"

namespace kelvane::monitors::test {
namespace {

using namespace platform;

// A fixed present for the store, so that the age filters give the same answer on every run.
constexpr std::int64_t kNow = 1'800'000'000'000;

class EventStoreTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        standin::set_event_log_now(kNow);
        standin::set_event_channel("Test/Operational", true);
        // The ages are 10, 5000 and 100 ms for records 1, 2 and 3. Record 2 is also the one with
        // event id 1, so filters by age and by event id can be told apart from filters by record
        // id.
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
        // Batches of two make a result of three records need a second call, so continuing a query
        // is covered as well.
        while (EvtNext(q, 2, events, 0, 0)) {
            for (EVT_HANDLE e : events) {
                DWORD used = 0, count = 0;
                EXPECT_EQ(EvtRender(ctx, e, EvtRenderEventValues, 1024, values, &used, &count), 0u);
                out.push_back(values.at(0).number);
                // The caller closes each event handle itself, apart from the context and the query
                // below.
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
    // With the ages above, a limit of 1000 ms keeps records 1 and 3, and a limit of 50 ms keeps
    // only record 1. An unsupported field, an "or", a missing bracket and an empty query must all
    // give an error, not an empty result that would look like a quiet channel.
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
    // With this flag alone the records come in descending order, where the default of ids gives
    // them ascending.
    EXPECT_EQ(ids("*[System[EventID=3008]]", EvtQueryChannelPath), (std::variant<Ids, DWORD>(Ids{3, 1})));
    DWORD error = 0;
    EXPECT_FALSE(EvtQuery(EVT_HANDLE{}, "Missing/Channel", "*[System[EventID=1]]", 0x101, &error));
    EXPECT_EQ(error, ERROR_EVT_CHANNEL_NOT_FOUND);
}

TEST_F(EventStoreTest, RenderReportsTheSizeItNeedsAndEventsAppendedLaterAreSeen) {
    EVT_HANDLE q = EvtQuery(EVT_HANDLE{}, "Test/Operational", "*[System[EventRecordID=1]]", 0x101);
    // The third path names a data field that the event does not have.
    EVT_HANDLE ctx = EvtCreateRenderContext(
        {"Event/System/EventRecordID", "Event/EventData/Data[@Name='Name']", "Event/EventData/Data[@Name='None']"}, 0);
    std::vector<EVT_HANDLE> events;
    ASSERT_TRUE(EvtNext(q, 64, events, 0, 0));
    std::vector<EVT_VARIANT> values;
    DWORD used = 0, count = 0;
    // Three values of 16 bytes and the text "x" with its NUL.
    EXPECT_EQ(EvtRender(ctx, events[0], 0, 51, values, &used, &count), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // 3 * 16 = 48 bytes, plus two UTF-16 units of 2 bytes each, make 52. The call with 51 is one
    // byte short, and it reports the full need so that a caller can retry with that size.
    EXPECT_EQ(used, 52u);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(EvtRender(ctx, events[0], 0, 52, values, &used, &count), 0u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].text, u"x");
    // An absent field still takes its slot, so values keep the positions of the paths in the
    // context.
    EXPECT_EQ(values[2].Type, EvtVarTypeNull);
    EvtClose(events[0]);
    EvtClose(ctx);
    EvtClose(q);
    EXPECT_FALSE(EvtCreateRenderContext({"Event/System/Level"}, 0));

    standin::append_event("Test/Operational", {{"record_id", 9u}, {"event_id", 3008u}, {"time_ms", kNow}});
    // The record ids may have gaps: 9 follows 3, and the filter compares the numbers themselves.
    EXPECT_EQ(ids("*[System[EventRecordID>3]]"), (std::variant<Ids, DWORD>(Ids{9})));
}

}  // namespace
}  // namespace kelvane::monitors::test
