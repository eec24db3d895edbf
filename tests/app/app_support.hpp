#pragma once
// Running the real program on a stand-in desktop of its own: a temporary stand-in root and
// data folder per test, the program started as a child process, and two clients of the
// browser host through which a test sees and drives the running program:
//   ScreenClient  the virtual screen (every window, the tray, the app bars; tray clicks)
//   PageClient    one window's page (page load, requests)
// Every test uses its own folders and port 0, so the tests can run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/types.hpp"

namespace kelvane::apptest {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Generous limits for a slow, loaded machine: they bound a wait for an event, they never
// measure anything.
inline constexpr std::chrono::seconds kEventWait{30};
inline constexpr int kExitWaitMs = 60000;

struct MonitorSpec {
    int x = 0, y = 0, width = 1920, height = 1080;
    double scale = 1.0;
    std::string taskbar = "bottom";
};
std::vector<MonitorSpec> two_monitors();

std::string program_path();        // the program, corvalt
std::string panic_program_path();  // the same with the test-only fatal-error triggers

class Desktop {
public:
    explicit Desktop(std::vector<MonitorSpec> monitors = two_monitors());
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path sim() const { return root_ / "sim"; }
    std::filesystem::path data_dir() const { return root_ / "appdata" / "Kelvane"; }

    void write_settings(const json& settings) const;
    std::optional<json> read_settings() const;
    // Modification time of settings.json, or nothing when it does not exist.
    std::optional<std::filesystem::file_time_type> settings_mtime() const;

    // Starts a copy of the program with these arguments (the program path is added);
    // its standard error goes to a file of its own. Returns its pid.
    platform::DWORD start(const std::vector<std::string>& args = {}, const std::string& program = program_path(),
                          const std::vector<std::pair<std::string, std::string>>& env = {});
    // The exit code, or nothing if it did not end in time.
    std::optional<int> wait_exit(platform::DWORD pid, int timeout_ms = kExitWaitMs) const;
    std::string stderr_of(platform::DWORD pid) const;
    // Kills a copy that is still running (at the end of a failed test).
    void kill(platform::DWORD pid) const;

    // Waits until the running copy has written the virtual screen's address.
    std::string screen_url() const;

    // Stand-in state as the program left it, read through the stand-in's own interface.
    bool icons_hidden() const;  // Explorer's FWF_NOICONS
    void set_icons_hidden(bool hidden) const;
    json appbars() const;  // registrations of every process
    struct RunValue {
        std::string text;
        platform::DWORD bytes = 0;
    };
    std::optional<RunValue> autostart_value() const;
    void set_autostart_value(const std::string& text) const;

private:
    std::filesystem::path root_;
    std::vector<platform::DWORD> started_;
};

// The virtual screen of a running copy.
class ScreenClient {
public:
    explicit ScreenClient(const std::string& screen_url);
    ~ScreenClient();

    std::uint16_t port() const { return port_; }
    // The latest state: {"desktop": ..., "views": [...]}.
    const json& state() const { return state_; }
    // Reads frames until `pred(state)` holds; false when the deadline passed or the
    // connection closed first.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::seconds limit = kEventWait) {
        const auto deadline = Clock::now() + limit;
        while (!pred(state_)) {
            if (!read_frame(deadline)) return false;
        }
        return true;
    }
    // Labels named by the {"reload": label} frames seen so far.
    const std::vector<std::string>& reloads() const { return reloads_; }
    bool read_frame(Clock::time_point deadline);

    void choose_tray_item(std::uint32_t icon, std::uint32_t item);
    // The stand-in's session end: the user logs off.
    void end_session();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    json state_;
    std::vector<std::string> reloads_;
};

// One window's page, loaded as a browser would: the page request starts the page load,
// the bridge connection and its "loaded" frame finish it.
class PageClient {
public:
    PageClient(std::uint16_t port, const std::string& url_path);
    ~PageClient();
    // Sends one request and waits for its reply: {"ok": value} or {"err": text}.
    json request(const std::string& command, const json& args = json::object());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t next_id_ = 1;
};

// Waits until `pred()` holds, re-checking whenever a file in `dir` is written, created or
// renamed into place (inotify); false when `limit` passed first.
bool wait_for_files(const std::filesystem::path& dir, const std::function<bool()>& pred,
                    std::chrono::seconds limit = kEventWait);

// Helpers over a screen state.
const json* window_titled(const json& state, const std::string& title);
const json* view_labelled(const json& state, const std::string& label);
std::vector<std::string> view_labels(const json& state);
// The window of a view, found by the view's handle.
const json* window_of_view(const json& state, const std::string& label);

}  // namespace kelvane::apptest
