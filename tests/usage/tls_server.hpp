#pragma once
// The local HTTPS server of the usage tests (usage_server.mjs under node), with a CA and a
// server certificate for 127.0.0.1 made by the openssl tool when the server starts.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace kelvane::usagetest {

namespace fs = std::filesystem;

class TlsServer {
public:
    TlsServer() {
        dir_ = fs::temp_directory_path() / ("kelvane-tls-" + std::to_string(platform::GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        const std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=kelvane-test-ca "
            "2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 2>/dev/null; "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext 2>/dev/null; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key -out "
            "other-ca.pem -days 2 -subj /CN=other "
            "2>/dev/null";
        ok_ = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
        if (!ok_) return;
        auto pid = platform::start_process({{"node", std::string(KELVANE_TEST_DIR) + "/usage_server.mjs",
                                             d + "/server.key", d + "/server.pem", d + "/port", d + "/requests.log"}});
        if (!pid) {
            ok_ = false;
            return;
        }
        pid_ = *pid;
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::ifstream in(dir_ / "port");
            in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ok_ = port_ != 0;
    }
    ~TlsServer() {
        if (pid_) {
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
            platform::wait_for_process(pid_, 5000);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool ok() const { return ok_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    std::string other_ca_file() const { return (dir_ / "other-ca.pem").string(); }

    // Every request the server saw so far: {path, headers}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.log");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    fs::path dir_;
    platform::DWORD pid_ = 0;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace kelvane::usagetest
