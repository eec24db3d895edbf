#include "state/hub.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvane::state {

using base::Json;

namespace {

struct Hub {
    std::mutex lock;
    // Sorted by bytes, as snapshot lists them. Shared values: a publish of a large value
    // that its producer keeps anyway costs no copy.
    std::map<std::string, base::SharedJson, std::less<>> topics;
};

Hub& hub() {
    static Hub h;
    return h;
}

// Stores `value` unless it equals the stored one; true when it was stored.
template <class V>
bool store(std::string_view topic, V&& value) {
    base::SharedJson replaced;  // released after the lock: freeing a large tree takes a while
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    auto it = h.topics.find(topic);
    if (it == h.topics.end()) {
        h.topics.emplace(std::string(topic), base::SharedJson(std::forward<V>(value)));
    } else if (it->second == value) {
        return false;
    } else {
        replaced = std::exchange(it->second, base::SharedJson(std::forward<V>(value)));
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
    if (!store(topic, value)) return;
    // Outside the lock: a slow view must not hold up other producers.
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all(topic, value);
    } catch (...) {
        // The stored value is already current; a view that missed the event reads it later.
    }
}

void hub_publish_text(const shell::ShellHandle& shell, std::string_view topic, base::SharedJson value,
                      std::string_view compact_text) {
    if (!store(topic, std::move(value))) return;
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all_text(topic, compact_text);
    } catch (...) {
    }
}

void hub_publish_bool(const shell::ShellHandle& shell, std::string_view topic, bool flag) {
    hub_publish(shell, topic, Json(flag));
}

Json hub_get(std::string_view topic) {
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    auto it = h.topics.find(topic);
    return it == h.topics.end() ? Json(nullptr) : it->second.get();
}

Json hub_snapshot() {
    Hub& h = hub();
    std::vector<std::pair<std::string, base::SharedJson>> shared;
    {
        std::lock_guard guard(h.lock);
        shared.assign(h.topics.begin(), h.topics.end());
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
