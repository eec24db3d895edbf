#include "core/system_actions.hpp"

#include <chrono>
#include <utility>

#include "base/guarded.hpp"
#include "platform/power.hpp"
#include "platform/system.hpp"

namespace kelvane::core {

namespace {

base::Guarded<std::shared_ptr<SystemActions>>& slot() {
    static base::Guarded<std::shared_ptr<SystemActions>> s(std::make_shared<PlatformSystemActions>());
    return s;
}

std::string hex4(unsigned v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s = "0x0000";
    for (int i = 5; i >= 2; --i, v >>= 4) s[i] = digits[v & 0xF];
    return s;
}

}  // namespace

std::shared_ptr<SystemActions> system_actions() { return slot().get(); }

std::shared_ptr<SystemActions> set_system_actions(std::shared_ptr<SystemActions> actions) {
    if (!actions) actions = std::make_shared<PlatformSystemActions>();
    return slot().exchange(std::move(actions));
}

std::expected<void, platform::DWORD> PlatformSystemActions::lock_workstation() { return platform::LockWorkStation(); }

bool PlatformSystemActions::set_suspend_state(bool hibernate, bool force, bool disable_wake_events) {
    return platform::SetSuspendState(hibernate, force, disable_wake_events);
}

platform::UINT PlatformSystemActions::send_input(std::span<const KeyboardInput> inputs) {
    return platform::SendInput(inputs);
}

std::optional<std::string> PlatformSystemActions::system_message(platform::HRESULT code) {
    return platform::FormatMessageW(static_cast<platform::DWORD>(code));
}

void PlatformSystemActions::co_initialize_sta() {
    // The result does not matter: a thread already in an apartment stays in it.
    (void)platform::CoInitializeEx(platform::COINIT_APARTMENTTHREADED | platform::COINIT_DISABLE_OLE1DDE);
}

std::expected<void, platform::DWORD> RecordingSystemActions::lock_workstation() {
    record("LockWorkStation", {});
    return {};
}

bool RecordingSystemActions::set_suspend_state(bool hibernate, bool force, bool disable_wake_events) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    record("SetSuspendState", {b(hibernate), b(force), b(disable_wake_events)});
    return true;
}

platform::UINT RecordingSystemActions::send_input(std::span<const KeyboardInput> inputs) {
    // One text per record: "vk scan flags time extra", the first three in hexadecimal.
    std::vector<std::string> args;
    for (const auto& k : inputs)
        args.push_back(hex4(k.wVk) + " " + hex4(k.wScan) + " " + hex4(k.dwFlags) + " " + std::to_string(k.time) + " " +
                       std::to_string(k.dwExtraInfo));
    record("SendInput", std::move(args));
    return static_cast<platform::UINT>(inputs.size());
}

std::optional<std::string> RecordingSystemActions::system_message(platform::HRESULT) { return std::nullopt; }

void RecordingSystemActions::co_initialize_sta() {
    record("CoInitializeEx", {"COINIT_APARTMENTTHREADED|COINIT_DISABLE_OLE1DDE"});
}

std::vector<RecordingSystemActions::Call> RecordingSystemActions::calls() const {
    std::lock_guard g(mutex_);
    return calls_;
}

std::vector<RecordingSystemActions::Call> RecordingSystemActions::calls(std::string_view name) const {
    std::lock_guard g(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

bool RecordingSystemActions::wait_for(std::string_view name, std::size_t count) const {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] {
        std::size_t n = 0;
        for (const auto& c : calls_) n += c.name == name;
        return n >= count;
    });
}

void RecordingSystemActions::clear() {
    std::lock_guard g(mutex_);
    calls_.clear();
}

void RecordingSystemActions::record(std::string name, std::vector<std::string> args) {
    {
        std::lock_guard g(mutex_);
        calls_.push_back({std::move(name), std::move(args)});
    }
    cv_.notify_all();
}

}  // namespace kelvane::core
