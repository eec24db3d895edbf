#pragma once
// Part of the stand-in's control interface (control.hpp): the fixture of the machine
// readings that have no Linux counterpart (machine.hpp). It lives in machine.json under the
// stand-in root and is read afresh on every call, so a running program sees a change at once.
//
// machine.json:
//   { "adapters": [                         // present: the whole adapter list; absent: the
//       { "name": "AmneziaVPN",             //   real interfaces
//         "name_utf16": [55296, 65],        // optional: the name as raw UTF-16 units
//         "luid": 9000,
//         "up": true,                       // IfOperStatusUp, else IfOperStatusDown
//         "ipv4": ["10.8.1.2"], "ipv6": ["fd00::2"],
//         "rx": 1572864, "tx": 0,           // GetIfEntry2's octet counters
//         "row": true } ],                  // false: GetIfEntry2 fails for this luid
//     "service_manager": true,              // false: OpenSCManagerW fails
//     "services": [ { "name": "AmneziaWGTunnel$AmneziaVPN",
//                     "pid": 9100,          // the process id QueryServiceStatusEx reports
//                     "query": true } ],    // false: QueryServiceStatusEx fails
//     "processes": [ { "pid": 9100,         // GetProcessTimes answers for these pids
//                      "created": 133000000000000000,  // a file time, or instead:
//                      "started_secs_ago": 3600,       // relative to the call
//                      "open": true } ] }   // false: the process cannot be opened
#include <nlohmann/json_fwd.hpp>

namespace kelvane::platform::standin {

// Writes machine.json (atomically).
void set_machine_fixture(const nlohmann::json& fixture);
// Removes machine.json: real adapters, no services, real process times.
void clear_machine_fixture();

}  // namespace kelvane::platform::standin
