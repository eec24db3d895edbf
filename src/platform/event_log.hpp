#pragma once
// The Windows Event Log (wevtapi): a query over one channel, the values that a render
// context picks out of each event, and a channel's configuration.
//
// Values come back as EVT_VARIANTs; a text value is the UTF-16 as stored (it may hold an
// unpaired surrogate). EvtRender measures the buffer as Windows does: 16 bytes per value,
// then every text value with its terminating NUL.
//
// Stand-in: the event-log store under the stand-in root, one folder per channel,
// eventlog/<channel with every "/" written as "%2F">/ holding
//   channel.json   {"enabled": true}; a channel without it is disabled
//   events.jsonl   one event per line, oldest first:
//       {"record_id": 17, "event_id": 3008, "time_ms": <ms since 1970>, "pid": 1234,
//        "data": {"QueryName": "example.com", "QueryStatus": 0, "QueryResults": "..."}}
//     `pid` and every data value may be missing or null (a null value); a data value is a
//     text, an unsigned number (UInt32) or {"utf16": [units...]} for raw UTF-16.
// A channel is known when its folder exists. The query language is the subset
//   *[System[<c> and <c> ...]] with <c> one of EventID=N, EventRecordID<op>N (op = > >= < <= =)
//   and TimeCreated[timediff(@SystemTime) <= N]
// (anything else is ERROR_EVT_INVALID_QUERY); timediff counts from the system time, or from
// the time net_control.hpp sets. Value paths of a render context: Event/System/EventID,
// Event/System/EventRecordID, Event/System/TimeCreated/@SystemTime,
// Event/System/Execution/@ProcessID and Event/EventData/Data[@Name='<name>'].
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_codes.hpp"
#include "platform/types.hpp"

namespace kelvane::platform {

struct EvtTag;
using EVT_HANDLE = Handle<EvtTag>;

inline constexpr DWORD EvtQueryChannelPath = 0x1;
inline constexpr DWORD EvtQueryForwardDirection = 0x100;
inline constexpr DWORD EvtRenderContextValues = 0;
inline constexpr DWORD EvtRenderEventValues = 0;
inline constexpr DWORD EvtChannelConfigEnabled = 0;

inline constexpr DWORD ERROR_EVT_INVALID_CHANNEL_PATH = 15000;
inline constexpr DWORD ERROR_EVT_INVALID_QUERY = 15001;
inline constexpr DWORD ERROR_EVT_CHANNEL_NOT_FOUND = 15007;

enum EVT_VARIANT_TYPE : DWORD {
    EvtVarTypeNull = 0,
    EvtVarTypeString = 1,
    EvtVarTypeUInt16 = 6,
    EvtVarTypeUInt32 = 8,
    EvtVarTypeUInt64 = 10,
    EvtVarTypeBoolean = 13,
    EvtVarTypeFileTime = 17,
};

struct EVT_VARIANT {
    EVT_VARIANT_TYPE Type = EvtVarTypeNull;
    std::uint64_t number = 0;  // UInt*, FileTime (100 ns since 1601), Boolean (0 or 1)
    std::u16string text;       // String
};

// A result set over `path` (with EvtQueryChannelPath: a channel name), or null with the
// error in *error. `session` is null (the local computer).
EVT_HANDLE EvtQuery(EVT_HANDLE session, std::string_view path, std::string_view query, DWORD flags,
                    DWORD* error = nullptr);
// A render context for these value paths, or null.
EVT_HANDLE EvtCreateRenderContext(const std::vector<std::string>& value_paths, DWORD flags);
// Up to `wanted` next events of the result set into `events`; false when there are none
// (ERROR_NO_MORE_ITEMS) or the call failed. Each returned event handle must be closed.
bool EvtNext(EVT_HANDLE result_set, DWORD wanted, std::vector<EVT_HANDLE>& events, DWORD timeout_ms, DWORD flags);
// Renders the context's values of one event into `values`: ERROR_SUCCESS, or
// ERROR_INSUFFICIENT_BUFFER with the needed size in *buffer_used when buffer_size is too
// small (values are then left empty), or another error.
DWORD EvtRender(EVT_HANDLE context, EVT_HANDLE event, DWORD flags, DWORD buffer_size, std::vector<EVT_VARIANT>& values,
                DWORD* buffer_used, DWORD* property_count);
bool EvtClose(EVT_HANDLE handle);
// The configuration of a channel, or null.
EVT_HANDLE EvtOpenChannelConfig(EVT_HANDLE session, std::string_view channel, DWORD flags);
// One property of a channel configuration into *value; false when it cannot be read or
// does not fit into buffer_size bytes (*buffer_used then tells the size needed).
bool EvtGetChannelConfigProperty(EVT_HANDLE config, DWORD property_id, DWORD flags, DWORD buffer_size,
                                 EVT_VARIANT* value, DWORD* buffer_used);

}  // namespace kelvane::platform
