// The event log on either backend, as the network log reads it: a channel that does not
// exist is refused with Windows' own errors, and a render context is made and closed.
// Wine's wevtapi answers every query with a stub's error, so it runs nowhere there.
#include <gtest/gtest.h>

#include "contract.hpp"
#include "platform/event_log.hpp"

namespace kelvane::platform {
namespace {

class EventLogContract : public contract::Contract {};

TEST_F(EventLogContract, AMissingChannelIsNotFoundAndRenderContextsAreMade) {
    KELVANE_SKIP_UNDER_WINE("EvtQuery is a stub (error 126)");
    DWORD error = 0;
    EXPECT_FALSE(EvtQuery(EVT_HANDLE{}, "Kelvane-Contract/Missing", "*", EvtQueryChannelPath, &error));
    EXPECT_EQ(error, ERROR_EVT_CHANNEL_NOT_FOUND);
    EXPECT_FALSE(EvtOpenChannelConfig(EVT_HANDLE{}, "Kelvane-Contract/Missing", 0));
    const EVT_HANDLE context = EvtCreateRenderContext(
        {"Event/System/EventID", "Event/System/EventRecordID", "Event/EventData/Data[@Name='QueryName']"},
        EvtRenderContextValues);
    ASSERT_TRUE(context);
    EXPECT_TRUE(EvtClose(context));
}

}  // namespace
}  // namespace kelvane::platform
