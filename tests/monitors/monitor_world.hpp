#pragma once
// A fresh process state for one monitors test: its own stand-in root, an empty hub, an
// empty statistics history, no top-processes watch, and a shell that records events.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitors/monitors_state.hpp"
#include "monitors/stats.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/handle.hpp"
#include "state/hub.hpp"

namespace kelvane::monitortest {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class RecordingShell : public shell::ShellCore {
public:
    void emit_all(std::string_view event, const json& payload) override {
        std::lock_guard guard(mutex_);
        events_.push_back({std::string(event), payload});
    }
    // Events sent to one target are dropped, so the record holds only what went through emit_all.
    void emit_to(std::string_view, std::string_view, const json&) override {}
    std::vector<json> events_named(std::string_view name) const {
        std::lock_guard guard(mutex_);
        std::vector<json> out;
        for (const auto& [e, p] : events_)
            if (e == name) out.push_back(p);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

class MonitorWorld : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id separates test runs going on at once, and the counter separates the tests
        // of one run.
        root_ = fs::temp_directory_path() /
                ("kvm" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sim");
        ::setenv("KELVANE_SIM_ROOT", (root_ / "sim").c_str(), 1);
        platform::standin::reset();
        state::detail::hub_reset_for_tests();
        monitors::detail::reset_for_tests();
        recorder_ = std::make_shared<RecordingShell>();
        app_ = shell::ShellHandle(recorder_);
    }
    void TearDown() override {
        state::detail::hub_reset_for_tests();
        monitors::detail::reset_for_tests();
        // With an error code, a failed cleanup does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    std::shared_ptr<RecordingShell> recorder_;
    shell::ShellHandle app_;
};

// Thrown by a test's sleep to end a thread body's endless loop.
struct StopLoop {};

}  // namespace kelvane::monitortest
