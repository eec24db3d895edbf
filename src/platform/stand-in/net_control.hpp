#pragma once
// The stand-in's control interface for the network facilities and process identities:
// the TCP table's fixture folder and growth, processes with a path and a creation time,
// and the event-log store. Stand-in builds only (tests, the virtual screen).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/types.hpp"

namespace kelvane::platform::standin {

// ---- TCP tables (tcp_table.hpp) ----
// The fixture folder under the stand-in root ("tcp-table").
std::string tcp_fixture_dir();
// The next `times` reads of family `af` into a buffer report ERROR_INSUFFICIENT_BUFFER
// with a size one row larger than the table, as a table that grew since the size call.
void set_tcp_table_growth(DWORD af, int times);
// The owner the live table keeps for a socket (by its inode): nothing before a listing has
// seen the socket and after one no longer finds it.
std::optional<DWORD> live_tcp_owner(std::uint64_t inode);

// ---- processes (process.hpp, process_times.hpp) ----
// A process of another program: its image path and creation time (FILETIME count). A
// protected process answers neither. Replaces an earlier one of the same pid.
void add_foreign_process(DWORD pid, std::string exe, std::uint64_t created, bool protected_process = false);
void remove_foreign_process(DWORD pid);

// ---- event log (event_log.hpp) ----
// The folder of one channel in the store.
std::string event_channel_dir(std::string_view channel);
// Whether the log has the channel: one of the system's own (the DNS client's, switched off
// until enabled), or one created here.
bool event_channel_exists(std::string_view channel);
// Creates the channel (when missing) and sets its enabled flag; false when it cannot be
// written.
bool set_event_channel(std::string_view channel, bool enabled);
// Appends one event (the events.jsonl line form) to the channel, creating it disabled when
// missing.
void append_event(std::string_view channel, const nlohmann::json& event);
// Empties the channel's events (the channel and its flag stay).
void clear_events(std::string_view channel);
// The time (ms since 1970) that timediff() counts from; nothing: the system time.
void set_event_log_now(std::optional<std::int64_t> ms);

}  // namespace kelvane::platform::standin
