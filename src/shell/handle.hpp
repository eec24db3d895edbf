#pragma once
// The application handle that subsystems hold. It is a cheap, copyable reference to the
// running shell; every worker thread keeps its own copy.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::shell {

// What the shell itself implements. Tests substitute a recording implementation.
class ShellCore {
public:
    virtual ~ShellCore() = default;
    // Sends one named event with a JSON payload to every web view. Never throws.
    virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
    // Sends one named event to the web view of one window label. Never throws.
    virtual void emit_to(std::string_view label, std::string_view event,
                         const nlohmann::json& payload) = 0;
};

class ShellHandle {
public:
    ShellHandle() = default;
    explicit ShellHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

    void emit_all(std::string_view event, const nlohmann::json& payload) const {
        if (core_) core_->emit_all(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const {
        if (core_) core_->emit_to(label, event, payload);
    }
    ShellCore* core() const { return core_.get(); }
    explicit operator bool() const { return core_ != nullptr; }

private:
    std::shared_ptr<ShellCore> core_;
};

}  // namespace kelvane::shell
