#pragma once
// A local HTTPS server for tests: a node script of the test's own (what it answers), on
// 127.0.0.1 at a free port, with a CA and a server certificate for 127.0.0.1 made by the
// openssl tool when it starts. The script is run as
//   node <script> <key.pem> <cert.pem> <port-file> <folder>/<argument>
// and writes the port it listens on to <port-file>.
//
// In the Windows build the test runs under Wine, which starts a Unix program as a child of
// its own (without a handle to wait on or end): the folder is under /tmp (Z:\tmp to the
// test), and a script run so must end by itself when its folder is removed.
#if !defined(_WIN32)
#include <signal.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/win32_side.hpp"

namespace kelvane::testsupport {

struct TlsPeerSetup {
    std::string name;      // the folder kelvane-<name>-<pid> and the CA's name
    std::string script;    // the server's script
    std::string argument;  // a file in the folder the script is given (its routes or its log)
    std::string alt_names = "IP:127.0.0.1,DNS:localhost";  // the server certificate's
    std::string more;  // further shell commands run in the folder before the server starts
};

class TlsPeer {
public:
    explicit TlsPeer(const TlsPeerSetup& setup) {
        namespace fs = std::filesystem;
        const std::string leaf = "kelvane-" + setup.name + "-" + std::to_string(platform::GetCurrentProcessId());
#if defined(_WIN32)
        // Wine numbers the processes of each prefix alike: the folder of another prefix's
        // test may carry the same process id.
        const std::string unique = leaf + "-" + std::to_string(std::random_device{}());
        dir_ = fs::path("Z:\\tmp") / unique;
        const std::string d = "/tmp/" + unique;  // the folder as the Unix programs name it
#else
        dir_ = fs::temp_directory_path() / leaf;
        const std::string d = dir_.string();
#endif
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=kelvane-" +
            setup.name +
            "-test-ca 2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 2>/dev/null; "
            "printf 'subjectAltName=" +
            setup.alt_names +
            "\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext 2>/dev/null";
        if (!setup.more.empty()) script += "; " + setup.more;
#if defined(_WIN32)
        // One Unix shell makes the certificates and then becomes the server.
        script += "; exec node '" + unix_path(setup.script) + "' '" + d + "/server.key' '" + d + "/server.pem' '" + d +
                  "/port' '" + d + "/" + setup.argument + "'";
        ok_ = start_unix_shell(script);
        if (!ok_) return;
#else
        ok_ = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
        if (!ok_) return;
        auto pid = platform::start_process(
            {{"node", setup.script, d + "/server.key", d + "/server.pem", d + "/port", d + "/" + setup.argument}});
        if (!pid) {
            ok_ = false;
            return;
        }
        pid_ = *pid;
#endif
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::ifstream in(dir_ / "port");
            in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ok_ = port_ != 0;
    }
    ~TlsPeer() {
#if !defined(_WIN32)
        if (pid_) {
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
            platform::wait_for_process(pid_, 5000);
        }
#endif
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base_url() + path; }
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }

    // The lines of a JSON-lines file in the folder (a server's request log), each parsed.
    std::vector<nlohmann::json> json_lines(const std::string& name) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / name);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
#if defined(_WIN32)
    // A path of the build machine as the build gave it (Unix) or as Wine shows it (Z:\...).
    static std::string unix_path(std::string path) {
        if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
        for (char& c : path)
            if (c == '\\') c = '/';
        return path;
    }
#endif
    std::filesystem::path dir_;
    platform::DWORD pid_ = 0;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace kelvane::testsupport
