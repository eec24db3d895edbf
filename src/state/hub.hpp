#pragma once
// The topic hub: the last published JSON value of every topic, behind one lock. A publish
// that changes a topic's value emits an event named like the topic to every web view.
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::state {

// Stores `value` under `topic`. Only when it differs from the stored value (by
// base::json_equal) is an event of that name emitted to all views, after the lock is
// released and only if the name is a valid event name.
void hub_publish(const shell::ShellHandle& shell, std::string_view topic, const base::Json& value);
void hub_publish_bool(const shell::ShellHandle& shell, std::string_view topic, bool flag);
// Publishes a value that producers' later publishes leave in place (the test-topics switch,
// whose values must stay while the real producers run beside them).
void hub_pin_for_tests(const shell::ShellHandle& shell, std::string_view topic, const base::Json& value);
// The same for a value the caller shares: the hub keeps `value` itself (no copy) and the
// event carries `compact_text`, which must be the value's compact JSON text
// (base::json_compact), so a large document is neither copied nor written again.
void hub_publish_text(const shell::ShellHandle& shell, std::string_view topic, base::SharedJson value,
                      std::string_view compact_text);

// For payloads whose members keep their order: the hub stores the sorted value and emits
// (and hub_get_ordered gives back) the text in the order built. Text that is not valid
// UTF-8 is mended (U+FFFD), never dropped.
void hub_publish_ordered(const shell::ShellHandle& shell, std::string_view topic, const base::OrderedJson& value);

// A copy of the stored value, or null when the topic was never published.
base::Json hub_get(std::string_view topic);

// The stored value in its members' order when it came through hub_publish_ordered; else
// nothing (hub_get has it).
std::optional<base::OrderedJson> hub_get_ordered(std::string_view topic);

// One object holding every stored topic with its value, in topic order.
base::Json hub_snapshot();

// Letters and digits of any script (base::is_alphanumeric) and - / : _ only; the name must
// be well-formed UTF-8 and not empty.
bool is_event_name(std::string_view name);

namespace detail {
// Empties the hub; only for tests that need a fresh process state.
void hub_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::state
