#pragma once
// A fresh process state for the custom widgets' tests: a temporary folder that is the
// stand-in's root, the data folder's parent (APPDATA) and the Windows folder (SystemRoot, with the shells' programs in
// System32 unless told otherwise), an empty hub and settings cache, and a recording shell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/handle.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"
#include "support/recording_shell.hpp"

namespace kelvane::customtest {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object (nothing: empty, which the
// program's readers take as unset).
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        // putenv keeps the text itself, so every one stays allocated.
        static auto* texts = new std::list<std::string>;
        texts->push_back(name_ + "=" + value.value_or(""));
        ::putenv(texts->back().data());
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class CustomWorld {
public:
    explicit CustomWorld(bool shells = true) {
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("kvc" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "appdata");
        fs::create_directories(root_ / "Windows" / "System32");
        // Only the names matter on the stand-in: it runs both shells' texts through /bin/sh.
        if (shells)
            for (const char* exe : {"cmd.exe", "powershell.exe"}) write_file(root_ / "Windows" / "System32" / exe, "");
        // The stand-in's own record of what was started stays in this test's folder.
        fs::create_directories(root_ / "sim");
        sim_.emplace("KELVANE_SIM_ROOT", (root_ / "sim").string());
        platform::standin::reset();
        appdata_.emplace("APPDATA", (root_ / "appdata").string());
        system_root_.emplace("SystemRoot", (root_ / "Windows").string());
        // No shell of this machine's own PATH stands in for the ones above.
        path_.emplace("PATH", std::string("/usr/bin:/bin"));
        state::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
    }
    ~CustomWorld() {
        state::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    shell::ShellHandle app() const { return shell::ShellHandle(recorder); }
    // The events of one name emitted so far.
    std::vector<nlohmann::json> events(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : recorder->events())
            if (e.event == name) out.push_back(e.payload);
        return out;
    }
    void write_settings(const nlohmann::json& settings) {
        write_file(root_ / "appdata" / "Kelvane" / "settings.json", settings.dump());
        state::detail::reset_for_tests();
    }

    std::shared_ptr<testsupport::RecordingShell> recorder = std::make_shared<testsupport::RecordingShell>();

private:
    fs::path root_;
    std::optional<ScopedEnv> sim_, appdata_, system_root_, path_;
};

// Polls `done` every 10 ms until it holds or `limit` passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kelvane::customtest
