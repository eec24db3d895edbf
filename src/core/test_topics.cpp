#include "core/test_topics.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "state/hub.hpp"

namespace kelvane::core {

void publish_test_topics(const shell::ShellHandle& app) {
#if KELVANE_TEST_SWITCHES
    const char* file = std::getenv("KELVANE_TEST_TOPICS");
    if (!file || !*file) return;
    auto text = base::read_file(file);
    std::expected<base::Json, std::string> value = std::unexpected(std::string());
    if (text) value = base::parse_json_text(*text);
    if (!value || !value->is_object()) {
        base::diag("test", std::string("KELVANE_TEST_TOPICS: not a JSON object: ") + file);
        return;
    }
    base::diag("test", std::string("test switch KELVANE_TEST_TOPICS is on: publishing ") +
                           std::to_string(value->size()) + " topics");
    for (const auto& [topic, payload] : value->items()) state::hub_pin_for_tests(app, topic, payload);
#else
    (void)app;  // a shipped program reads no test switch
#endif
}

}  // namespace kelvane::core
