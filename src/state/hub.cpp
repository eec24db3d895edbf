#include "state/hub.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvane::state {

using base::Json;

namespace {

struct Topic {
    base::SharedJson value;
    // The event text of the last text publish, while the value is the one it came with. A
    // new text that differs from it is a changed value without a walk of both trees
    // (different texts never stand for equal values but for 0.0 and -0.0, which the views
    // tell apart as well).
    std::optional<std::string> text;
    // The text keeps the members' order the producer gave (hub_publish_ordered).
    bool ordered = false;
    // Held by the test-topics switch: producers' publishes leave it as it is.
    bool pinned = false;
};

struct Hub {
    std::mutex lock;
    // Sorted by bytes, as snapshot lists them. Shared values: a publish of a large value
    // that its producer keeps anyway costs no copy.
    std::map<std::string, Topic, std::less<>> topics;
};

Hub& hub() {
    static Hub h;
    return h;
}

// Stores `value` unless it equals the stored one; true when it was stored. `text` is the
// value's compact text when the publish carries one.
template <class V>
bool store(std::string_view topic, V&& value, std::optional<std::string_view> text, bool ordered = false,
           bool pin = false) {
    base::SharedJson replaced;  // released after the lock: freeing a large tree takes a while
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    auto it = h.topics.find(topic);
    if (it == h.topics.end()) {
        it = h.topics.emplace(std::string(topic), Topic{}).first;
        it->second.value = base::SharedJson(std::forward<V>(value));
    } else {
        Topic& t = it->second;
        if (t.pinned && !pin) return false;
        const bool known_changed = text && t.text && *t.text != *text;
        if (!known_changed && t.value == value) return false;
        replaced = std::exchange(t.value, base::SharedJson(std::forward<V>(value)));
    }
    Topic& t = it->second;
    t.ordered = ordered;
    t.pinned = t.pinned || pin;
    if (text) {
        if (!t.text) t.text.emplace();
        t.text->assign(*text);  // the buffer of the last one is reused
    } else {
        t.text.reset();
    }
    return true;
}

}  // namespace

bool is_event_name(std::string_view name) {
    if (name.empty()) return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char c = name[pos];
        if (c == '-' || c == '/' || c == ':' || c == '_') {
            ++pos;
            continue;
        }
        bool valid = true;
        const char32_t cp = base::utf8_next(name, pos, valid);
        if (!valid || !base::is_alphanumeric(cp)) return false;
    }
    return true;
}

void hub_publish(const shell::ShellHandle& shell, std::string_view topic, const Json& value) {
    if (!store(topic, value, std::nullopt)) return;
    // Outside the lock: a slow view must not hold up other producers.
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all(topic, value);
    } catch (...) {
        // The stored value is already current; a view that missed the event reads it later.
    }
}

void hub_pin_for_tests(const shell::ShellHandle& shell, std::string_view topic, const Json& value) {
    if (!store(topic, value, std::nullopt, false, true)) return;
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all(topic, value);
    } catch (...) {}
}

void hub_publish_text(const shell::ShellHandle& shell, std::string_view topic, base::SharedJson value,
                      std::string_view compact_text) {
    if (!store(topic, std::move(value), compact_text)) return;
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all_text(topic, compact_text);
    } catch (...) {}
}

void hub_publish_ordered(const shell::ShellHandle& shell, std::string_view topic, const base::OrderedJson& value) {
    const std::string text = value.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
    Json sorted = Json::parse(text, nullptr, false);
    if (sorted.is_discarded()) sorted = nullptr;
    if (!store(topic, base::SharedJson(std::move(sorted)), text, true)) return;
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all_text(topic, text);
    } catch (...) {}
}

void hub_publish_bool(const shell::ShellHandle& shell, std::string_view topic, bool flag) {
    hub_publish(shell, topic, Json(flag));
}

Json hub_get(std::string_view topic) {
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    auto it = h.topics.find(topic);
    return it == h.topics.end() ? Json(nullptr) : it->second.value.get();
}

std::optional<base::OrderedJson> hub_get_ordered(std::string_view topic) {
    std::string text;
    {
        Hub& h = hub();
        std::lock_guard guard(h.lock);
        auto it = h.topics.find(topic);
        if (it == h.topics.end() || !it->second.ordered || !it->second.text) return std::nullopt;
        text = *it->second.text;
    }
    auto ordered = base::OrderedJson::parse(text, nullptr, false);
    if (ordered.is_discarded()) return std::nullopt;
    return ordered;
}

Json hub_snapshot() {
    Hub& h = hub();
    std::vector<std::pair<std::string, base::SharedJson>> shared;
    {
        std::lock_guard guard(h.lock);
        for (const auto& [topic, t] : h.topics) shared.emplace_back(topic, t.value);
    }
    // The copies are made outside the lock.
    Json::object_t copy;
    for (auto& [topic, value] : shared) copy.emplace_hint(copy.end(), std::move(topic), value.get());
    return Json(std::move(copy));
}

namespace detail {
void hub_reset_for_tests() {
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    h.topics.clear();
}
}  // namespace detail

}  // namespace kelvane::state
