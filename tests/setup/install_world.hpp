#pragma once
// A fresh stand-in world for the install and uninstall tests: its own stand-in root,
// roaming and local application-data folders and temporary folder, no dry mode, and the
// stand-in package program (the packaged installer of this build) at hand; and the flows'
// hooks on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "setup/install_flow.hpp"
#include "support/text_files.hpp"

namespace kelvane::installtest {

namespace fs = std::filesystem;

using testsupport::read_text;
using testsupport::write_text;

// Sets a variable for one test and puts the old value back afterwards.
class EnvGuard {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The hooks of a flow on a fake clock: the stages with the fake time at which each arrived;
// the clock moves only by the flow's pauses.
struct Recorder {
    std::chrono::milliseconds now{0};
    std::vector<std::pair<std::string, long>> stages;
    setup::FlowHooks hooks() {
        return setup::FlowHooks{[this](std::string_view s) { stages.emplace_back(std::string(s), now.count()); },
                                [this](std::chrono::milliseconds d) { now += d; }};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : stages) out.push_back(s.first);
        return out;
    }
};

class InstallWorld {
public:
    InstallWorld() {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("kvinst" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        for (const char* d : {"sim", "Roaming", "Local", "tmp"}) fs::create_directories(root_ / d);
        env.set("KELVANE_SIM_ROOT", (root_ / "sim").string());
        env.set("APPDATA", (root_ / "Roaming").string());
        env.set("LOCALAPPDATA", (root_ / "Local").string());
        env.set("TMPDIR", (root_ / "tmp").string());
        for (const char* v : {"KELVANE_SETUP_DRY", "KELVANE_STANDIN_INSTALLER_EXIT", "KELVANE_STANDIN_INSTALLER_OMIT",
                              "KELVANE_STANDIN_UNINSTALL_EXIT", "KELVANE_STANDIN_UNINSTALL_KEEP"})
            env.unset(v);
        platform::standin::reset();
    }
    ~InstallWorld() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    fs::path roaming() const { return root_ / "Roaming"; }
    fs::path local() const { return root_ / "Local"; }
    fs::path tmp() const { return root_ / "tmp"; }

    // The runs of the stand-in package program: {role, command_line} in order.
    std::vector<nlohmann::json> package_runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(root_ / "sim" / "package-runs.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // An install folder as the packaged installer leaves it: the package program under
    // the three names.
    void lay_install_folder(const fs::path& dir) const {
        fs::create_directories(dir);
        for (const char* name : {"Kelvane.exe", "KelvaneUninstall.exe", "uninstall.exe"})
            fs::copy_file(KELVANE_INSTALLER_FILE, dir / name, fs::copy_options::overwrite_existing);
    }

    EnvGuard env;

private:
    fs::path root_;
};

// The stand-in installer's bytes, as the setup program carries them.
inline std::string installer_bytes() { return read_text(KELVANE_INSTALLER_FILE); }

}  // namespace kelvane::installtest
