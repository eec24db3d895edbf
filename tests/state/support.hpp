#pragma once
// Helpers shared by the state tests: scratch folders, environment overrides, a shell that
// records what it emits, and a fixture that gives each test a fresh process state.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "shell/handle.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"
#include "support/recording_shell.hpp"
#include "support/text_files.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kelvane::test {

namespace fs = std::filesystem;

inline int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("kelvane-state-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const std::u16string n = base::utf8_to_utf16(name);
    const std::u16string v = base::utf8_to_utf16(value.value_or(""));
    _wputenv_s(std::wstring(n.begin(), n.end()).c_str(), std::wstring(v.begin(), v.end()).c_str());
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

inline std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(std::string name) : name_(std::move(name)), saved_(get_env(name_)) {}
    ~EnvGuard() { set_env(name_, saved_); }
    void set(const std::optional<std::string>& v) { set_env(name_, v); }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

using testsupport::read_text;
using testsupport::write_text;

using testsupport::Emitted;
using testsupport::RecordingShell;

// A fresh hub, settings cache and data folder per test; APPDATA points into a scratch folder.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        state::detail::hub_reset_for_tests();
        state::detail::reset_for_tests();
        appdata_.set(base::path_to_utf8(root_.path()));
        recorder_ = std::make_shared<RecordingShell>();
        shell_ = shell::ShellHandle(recorder_);
    }
    void TearDown() override {
        state::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
    }

    const fs::path& root() const { return root_.path(); }
    fs::path kelvane() const { return root_.path() / "Kelvane"; }

    TempDir root_;
    EnvGuard appdata_{"APPDATA"};
    std::shared_ptr<RecordingShell> recorder_;
    shell::ShellHandle shell_;
};

}  // namespace kelvane::test
