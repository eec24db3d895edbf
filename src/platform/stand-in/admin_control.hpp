#pragma once
// The stand-in's control interface for what needs an administrator: the answer of the
// consent prompt (shell_execute.hpp) and registry values of any type written as they are
// (registry.hpp), as the system or another program would leave them. Stand-in builds only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform::standin {

// The answer of every later consent prompt, kept in the root ("consent"): "accept",
// "decline", "fail <error code>", "no-handle", or "ask": the prompt shows on the virtual
// screen (describe_screen's "consent") and waits for answer_consent.
void set_consent_answer(std::string_view answer);
// Answers the shown prompt `id` (yes: the program starts elevated; no: declined). False when
// no such prompt waits.
bool answer_consent(std::uint64_t id, bool yes);

struct RegistryValue {
    std::string name;
    DWORD type = 3;  // REG_BINARY
    std::vector<BYTE> data;
};
// The UTF-16LE bytes of a text with its NUL, as a REG_SZ value holds them.
std::vector<BYTE> utf16_bytes(std::string_view text);
// Writes the values into the key (created when missing) in one go, each replacing a value
// of its name or appended after the key's values.
void set_registry_values(HKEY root, std::string_view sub_key, const std::vector<RegistryValue>& values);

}  // namespace kelvane::platform::standin
