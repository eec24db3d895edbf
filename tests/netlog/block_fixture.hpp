#pragma once
// A stand-in root for the block commands: the block script's stand-in installed in the
// user's profile, the temporary folder, the Windows folder and the consent answer its own,
// and helpers that steer the script and read what it got.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "netlog/net_fixture.hpp"
#include "platform/stand-in/admin_control.hpp"
#include "platform/stand-in/control.hpp"
#include "support/text_files.hpp"

namespace kelvane::netlog::test {

// Sets an environment variable for one test and puts back what was there.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* was = std::getenv(name)) before_ = was;
        set(value);
    }
    ~EnvVar() { set(before_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> before_;
};

class BlockTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        for (const char* d : {"tmp", "Windows/System32", "plan"}) fs::create_directories(root_ / d);
        tmp_.emplace("TMPDIR", (root_ / "tmp").string());
        system_root_.emplace("SystemRoot", (root_ / "Windows").string());
        profile_.emplace("USERPROFILE", std::nullopt);
        admin_.emplace("KELVANE_STANDIN_ADMIN", std::string(KELVANE_STANDIN_ADMIN));
        plan_.emplace("KELVANE_TEST_NETBLOCK", (root_ / "plan").string());
        install_script();
        standin::set_consent_answer("accept");
        standin::clear_recorded_calls();
    }
    void TearDown() override {
        plan_.reset();
        admin_.reset();
        profile_.reset();
        system_root_.reset();
        tmp_.reset();  // before the root goes: NetTest found it through the temporary folder
        NetTest::TearDown();
    }

    fs::path profile() const { return root_ / "Users" / "user"; }
    fs::path script() const { return profile() / ".config" / "ruru" / "scripts" / "net-block.ps1"; }
    fs::path result_file() const { return root_ / "tmp" / "ruru-netblock-result.txt"; }
    // The runs' answer folders left in the temporary folder.
    std::vector<fs::path> answer_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root_ / "tmp"))
            if (e.path().filename().string().starts_with("kelvane-netblock-")) out.push_back(e.path());
        return out;
    }
    fs::path hosts() const { return root_ / "Windows" / "System32" / "drivers" / "etc" / "hosts"; }
    std::string powershell() const {
        return (root_ / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe").string();
    }

    void install_script(const fs::path& at = {}) {
        const fs::path to = at.empty() ? script() : at;
        fs::create_directories(to.parent_path());
        fs::copy_file(KELVANE_NETBLOCK_SCRIPT, to, fs::copy_options::overwrite_existing);
    }
    // What the next script run answers: the answer file's bytes (none: no file), its exit code.
    void plan(std::optional<std::string> answer, unsigned code = 0) {
        fs::remove(root_ / "plan" / "answer");
        if (answer) testsupport::write_text(root_ / "plan" / "answer", *answer);
        testsupport::write_text(root_ / "plan" / "code", std::to_string(code));
    }
    // The arguments the script got, over all its runs.
    std::vector<std::string> script_argv() const {
        std::vector<std::string> out;
        std::ifstream in(root_ / "plan" / "argv");
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(1, line.size() - 2));
        return out;
    }
    static std::vector<standin::RecordedCall> calls_named(std::string_view name) {
        std::vector<standin::RecordedCall> out;
        for (auto& c : standin::recorded_calls())
            if (c.name == name) out.push_back(c);
        return out;
    }

    std::optional<EnvVar> tmp_, system_root_, profile_, admin_, plan_;
};

}  // namespace kelvane::netlog::test
