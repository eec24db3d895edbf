#pragma once
// Test switch KELVANE_TEST_TOPICS: when this environment variable names a JSON file holding
// an object, every member is published to the hub once at start-up (topic = key, value =
// member). End-to-end tests use it to stand in for producers that are not running; it is
// off unless set, and a diagnostic line says when it is on. Only the test build
// (KELVANE_TEST_SWITCHES, the dev preset) reads it; elsewhere this does nothing.
#include "shell/handle.hpp"

namespace kelvane::core {

void publish_test_topics(const shell::ShellHandle& app);

}  // namespace kelvane::core
