#pragma once
// The update server of the updater's tests: update_server.mjs under node over TLS, with a CA
// and a server certificate for 127.0.0.1 made by openssl, and a minisign key pair made by
// minisign itself, all at test time. install_into(<stand-in root>) puts the CA into the
// stand-in's certificate store and the public key where the stand-in build takes it from.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace kelvane::updatetest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spill(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string base64_of(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

class UpdatePeer {
public:
    UpdatePeer() {
        dir_ = fs::temp_directory_path() / ("kelvane-update-" + std::to_string(platform::GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        const std::string script =
            "set -e; cd '" + d +
            "'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=kelvane-update-ca 2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 2>/dev/null; "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext 2>/dev/null; "
            "minisign -G -W -p updater.pub -s updater.key >/dev/null; "
            "minisign -G -W -p other.pub -s other.key >/dev/null";
        ok_ = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
        spill(dir_ / "routes.json", "{}");
        if (!ok_) return;
        auto pid = platform::start_process({{"node", std::string(KELVANE_TEST_DIR) + "/update_server.mjs",
                                             d + "/server.key", d + "/server.pem", d + "/port", d + "/routes.json"}});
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
    ~UpdatePeer() {
        if (pid_) {
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
            platform::wait_for_process(pid_, 5000);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    UpdatePeer(const UpdatePeer&) = delete;
    UpdatePeer& operator=(const UpdatePeer&) = delete;

    bool ok() const { return ok_; }
    const fs::path& dir() const { return dir_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    // The CA into <root>/certs/, the updater key into <root>/updater.pub.
    void install_into(const fs::path& sim_root) const {
        fs::create_directories(sim_root / "certs");
        fs::copy_file(dir_ / "ca.pem", sim_root / "certs" / "update-ca.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(dir_ / "updater.pub", sim_root / "updater.pub", fs::copy_options::overwrite_existing);
    }

    // The routes the server answers from now on (replacing the earlier ones).
    void set_routes(const json& routes) const { spill(dir_ / "routes.json", routes.dump()); }

    // A file of `bytes` under the peer's folder, and the base64 of its minisign signature
    // (legacy: the "Ed" form; else the prehashed "ED"); `key` "updater" or "other".
    std::string write_file(const std::string& name, const std::string& bytes) const {
        spill(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::string sign(const std::string& name, bool legacy = false, const std::string& key = "updater") const {
        const fs::path file = dir_ / name;
        const fs::path sig = dir_ / (name + ".minisig");
        const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                (dir_ / (key + ".key")).string() + "' -m '" + file.string() + "' -x '" + sig.string() +
                                "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        return base64_of(slurp(sig));
    }
    std::string pubkey_base64(const std::string& key = "updater") const {
        return base64_of(slurp(dir_ / (key + ".pub")));
    }

private:
    fs::path dir_;
    platform::DWORD pid_ = 0;
    int port_ = 0;
    bool ok_ = false;
};

// A manifest offering `version` for 64-bit Windows.
inline json manifest(const std::string& version, const std::string& url, const std::string& signature,
                     std::optional<std::string> notes = "Новое",
                     std::optional<std::string> pub_date = "2025-03-01T01:30:00+03:00") {
    json m = {{"version", version}, {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
    if (notes) m["notes"] = *notes;
    if (pub_date) m["pub_date"] = *pub_date;
    return m;
}

}  // namespace kelvane::updatetest
