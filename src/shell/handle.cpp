#include "shell/handle.hpp"

#include <mutex>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace kelvane::shell {

struct ShellCore::StateMap {
    mutable std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
};

ShellCore::ShellCore() : state_(std::make_unique<StateMap>()) {}
ShellCore::~ShellCore() = default;

void ShellCore::emit_all_text(std::string_view event, std::string_view payload_json) {
    try {
        emit_all(event, nlohmann::json::parse(payload_json));
    } catch (...) {
        // Text that is no JSON reaches no view.
    }
}

void ShellCore::emit_to_text(std::string_view label, std::string_view event, std::string_view payload_json) {
    try {
        emit_to(label, event, nlohmann::json::parse(payload_json));
    } catch (...) {
        // Text that is no JSON reaches no view.
    }
}

bool ShellCore::run_on_main(Job job) {
    job();
    return true;
}

std::expected<void, std::string> ShellCore::run_on_main_wait(Job job) {
    job();
    return {};
}

TimerId ShellCore::run_on_main_after(std::chrono::milliseconds, Job) { return 0; }
bool ShellCore::cancel_timer(TimerId) { return false; }

bool ShellCore::spawn(Job job) {
    job();
    return true;
}

bool ShellCore::spawn_blocking(Job job) {
    job();
    return true;
}

bool ShellCore::exit(int) { return false; }

std::expected<Window, std::string> ShellCore::build_window(const WindowOptions& options) {
    return std::unexpected("cannot build window " + options.label + ": no windows in this shell");
}

std::optional<Window> ShellCore::get_window(std::string_view) { return std::nullopt; }
std::vector<Window> ShellCore::windows() { return {}; }
void ShellCore::reload_view(std::string_view) {}

std::expected<std::vector<MonitorInfo>, std::string> ShellCore::monitors() {
    return std::unexpected(std::string("no monitors in this shell"));
}

std::expected<MonitorInfo, std::string> ShellCore::primary_monitor() {
    return std::unexpected(std::string("no monitors in this shell"));
}

std::expected<void, std::string> ShellCore::create_tray(TrayIconSpec) {
    return std::unexpected(std::string("no tray in this shell"));
}

bool ShellCore::remove_tray(std::string_view) { return false; }

std::expected<void, std::string> ShellCore::open_url(std::string_view) {
    return std::unexpected(std::string("no URL opener in this shell"));
}

bool ShellCore::manage_any(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_->mutex);
    return state_->values.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> ShellCore::state_any(std::type_index type) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(type);
    return it == state_->values.end() ? nullptr : it->second;
}

namespace {
const std::string kNoShell = "no shell";
}

std::expected<void, std::string> ShellHandle::run_on_main_wait(Job job) const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->run_on_main_wait(std::move(job));
}

std::expected<Window, std::string> ShellHandle::build_window(const WindowBuilder& builder) const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->build_window(builder.options());
}

std::optional<Window> ShellHandle::get_window(std::string_view label) const {
    if (!core_) return std::nullopt;
    return core_->get_window(label);
}

std::vector<Window> ShellHandle::windows() const { return core_ ? core_->windows() : std::vector<Window>{}; }

std::expected<std::vector<MonitorInfo>, std::string> ShellHandle::monitors() const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->monitors();
}

std::expected<MonitorInfo, std::string> ShellHandle::primary_monitor() const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->primary_monitor();
}

std::expected<void, std::string> ShellHandle::create_tray(TrayIconSpec request) const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->create_tray(std::move(request));
}

std::expected<void, std::string> ShellHandle::open_url(std::string_view url) const {
    if (!core_) return std::unexpected(kNoShell);
    return core_->open_url(url);
}

}  // namespace kelvane::shell
