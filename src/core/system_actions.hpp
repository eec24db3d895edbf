#pragma once
// The system calls of the generic commands that the platform seam does not offer yet:
// LockWorkStation, SetSuspendState, SendInput with keyboard records, the system's message
// for a result code, and COM initialisation. The default implementation records each
// call and succeeds (these facilities have no model on the stand-in desktop); tests
// replace it to see failures.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::core {

// Win32's KEYBDINPUT inside an INPUT record of type INPUT_KEYBOARD.
struct KeyboardInput {
    platform::WORD vk = 0;
    platform::WORD scan = 0;
    platform::DWORD flags = 0;
    platform::DWORD time = 0;
    std::uintptr_t extra_info = 0;
    bool operator==(const KeyboardInput&) const = default;
};
inline constexpr platform::WORD VK_LWIN = 0x5B;
inline constexpr platform::DWORD KEYEVENTF_KEYUP = 0x0002;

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
// Replaces it and returns the previous one; null puts the recording default back.
std::shared_ptr<SystemActions> set_system_actions(std::shared_ptr<SystemActions> actions);

// Records every call as {name, args as texts} and succeeds.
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
