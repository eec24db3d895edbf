#pragma once
// The system calls of the generic commands, behind one replaceable object so that tests can
// watch them and make them fail: LockWorkStation, SetSuspendState, SendInput with keyboard
// records, the system's message for a result code, and COM initialisation. The default
// calls the platform (which on the stand-in desktop records them).
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/input.hpp"
#include "platform/types.hpp"

namespace kelvane::core {

// Win32's KEYBDINPUT inside an INPUT record of type INPUT_KEYBOARD.
using KeyboardInput = platform::KEYBDINPUT;
using platform::KEYEVENTF_KEYUP;
using platform::VK_LWIN;

class SystemActions {
public:
    virtual ~SystemActions() = default;
    // LockWorkStation; the error is the thread's last error code.
    virtual std::expected<void, platform::DWORD> lock_workstation() = 0;
    // SetSuspendState(hibernate, force, wake events disabled).
    virtual bool set_suspend_state(bool hibernate, bool force, bool disable_wake_events) = 0;
    // One SendInput call with these keyboard records; the number of records inserted.
    virtual platform::UINT send_input(std::span<const KeyboardInput> inputs) = 0;
    // The system's message for a result code (FormatMessageW, trailing blanks and line
    // breaks removed), or nothing when it has none.
    virtual std::optional<std::string> system_message(platform::HRESULT code) = 0;
    // CoInitializeEx for a single-threaded apartment with OLE 1 DDE disabled.
    virtual void co_initialize_sta() = 0;
};

// The implementation in use; never null.
std::shared_ptr<SystemActions> system_actions();
// Replaces it and returns the previous one; null puts the platform default back.
std::shared_ptr<SystemActions> set_system_actions(std::shared_ptr<SystemActions> actions);

// The default: each call is the platform's function of the same Win32 name.
class PlatformSystemActions : public SystemActions {
public:
    std::expected<void, platform::DWORD> lock_workstation() override;
    bool set_suspend_state(bool hibernate, bool force, bool disable_wake_events) override;
    platform::UINT send_input(std::span<const KeyboardInput> inputs) override;
    std::optional<std::string> system_message(platform::HRESULT code) override;
    void co_initialize_sta() override;
};

// For tests: records every call as {name, args as texts} and succeeds.
class RecordingSystemActions : public SystemActions {
public:
    struct Call {
        std::string name;  // "LockWorkStation", "SetSuspendState", "SendInput", "CoInitializeEx"
        std::vector<std::string> args;
        bool operator==(const Call&) const = default;
    };

    std::expected<void, platform::DWORD> lock_workstation() override;
    bool set_suspend_state(bool hibernate, bool force, bool disable_wake_events) override;
    platform::UINT send_input(std::span<const KeyboardInput> inputs) override;
    std::optional<std::string> system_message(platform::HRESULT code) override;
    void co_initialize_sta() override;

    std::vector<Call> calls() const;
    // The calls named `name`.
    std::vector<Call> calls(std::string_view name) const;
    // Waits until `count` calls named `name` exist (a guard against hangs, 30 s).
    bool wait_for(std::string_view name, std::size_t count) const;
    void clear();

protected:
    void record(std::string name, std::vector<std::string> args);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Call> calls_;
};

}  // namespace kelvane::core
