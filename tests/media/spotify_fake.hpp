#pragma once
// The local Spotify of the tests (spotify_server.mjs under node), with a CA made by the
// openssl tool when it starts and a server certificate for 127.0.0.1 and the service's
// two host names (so the stand-in's host map can send the program there too).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/https.hpp"
#include "platform/process.hpp"

namespace kelvane::mediatest {

class SpotifyFake {
public:
    SpotifyFake() {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("kelvane-spotify-" + std::to_string(platform::GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        const std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=kelvane-spotify-test-ca 2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 2>/dev/null; "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:accounts.spotify.com,DNS:api.spotify.com\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext 2>/dev/null";
        ok_ = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
        if (!ok_) return;
        auto pid = platform::start_process({{"node", std::string(KELVANE_TEST_DIR) + "/spotify_server.mjs",
                                             d + "/server.key", d + "/server.pem", d + "/port", d + "/requests.log"}});
        if (!pid) {
            ok_ = false;
            return;
        }
        pid_ = *pid;
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::ifstream in(dir_ / "port");
            in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ok_ = port_ != 0;
    }
    ~SpotifyFake() {
        if (pid_) {
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
            platform::wait_for_process(pid_, 5000);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SpotifyFake(const SpotifyFake&) = delete;
    SpotifyFake& operator=(const SpotifyFake&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }

    // Merges `change` into the fake's behaviour ({"reset": true} first restores its own).
    bool configure(const nlohmann::json& change) {
        platform::HttpsRequest r;
        r.method = "POST";
        r.url = base_url() + "/__config";
        r.body = change.dump();
        auto answer = client_.request(r);
        return answer && answer->status == 200;
    }
    // Every request since the last clear_log: {method, path, headers, body}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "requests.log");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The TLS connections clients opened so far.
    int connections() const {
        int n = 0;
        std::ifstream(dir_ / "requests.log.connections") >> n;
        return n;
    }
    void clear_log() const { std::ofstream(dir_ / "requests.log", std::ios::trunc); }
    // The requests whose path starts with `prefix`.
    std::vector<nlohmann::json> requests_to(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests())
            if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
        return out;
    }

private:
    std::filesystem::path dir_;
    platform::DWORD pid_ = 0;
    int port_ = 0;
    bool ok_ = false;
    platform::HttpsClient client_;
};

}  // namespace kelvane::mediatest
