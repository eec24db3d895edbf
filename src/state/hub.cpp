#include "state/hub.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvane::state {

using base::Json;

namespace {

struct Hub {
    std::mutex lock;
    Json::object_t topics;  // sorted by bytes, as snapshot lists them
};

Hub& hub() {
    static Hub h;
    return h;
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
    Hub& h = hub();
    {
        std::lock_guard guard(h.lock);
        auto it = h.topics.find(topic);
        if (it == h.topics.end()) {
            h.topics.emplace(std::string(topic), value);
        } else if (base::json_equal(it->second, value)) {
            return;
        } else {
            it->second = value;
        }
    }
    // Outside the lock: a slow view must not hold up other producers.
    if (!is_event_name(topic)) return;
    try {
        shell.emit_all(topic, value);
    } catch (...) {
        // The stored value is already current; a view that missed the event reads it later.
    }
}

void hub_publish_bool(const shell::ShellHandle& shell, std::string_view topic, bool flag) {
    hub_publish(shell, topic, Json(flag));
}

Json hub_get(std::string_view topic) {
    Hub& h = hub();
    std::lock_guard guard(h.lock);
    auto it = h.topics.find(topic);
    return it == h.topics.end() ? Json(nullptr) : it->second;
}

Json hub_snapshot() {
    Hub& h = hub();
    Json::object_t copy;
    {
        std::lock_guard guard(h.lock);
        copy = h.topics;
    }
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
