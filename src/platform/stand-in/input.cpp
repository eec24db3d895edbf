// Synthetic input on the stand-in: recorded; no window sees the keys.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/input.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

// Formats each key record as one line of text, hex for the key, scan and flag fields and decimal
// for the time and extra info, hands the lines in input order to record_call, and reports the full
// input count as sent.
UINT SendInput(std::span<const KEYBDINPUT> inputs) {
    std::vector<std::string> args;
    args.reserve(inputs.size());
    for (const KEYBDINPUT& k : inputs) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "0x%04X 0x%04X 0x%04X %u %llu", static_cast<unsigned>(k.wVk),
                      static_cast<unsigned>(k.wScan), static_cast<unsigned>(k.dwFlags), static_cast<unsigned>(k.time),
                      static_cast<unsigned long long>(k.dwExtraInfo));
        args.emplace_back(buf);
    }
    standin::record_call("SendInput", std::move(args));
    return static_cast<UINT>(inputs.size());
}

}  // namespace kelvane::platform
