#pragma once
// The update server of the updater's tests: update_server.mjs as a local TLS peer, and
// minisign key pairs made by minisign itself at test time. install_into(<stand-in root>) puts
// the CA into the stand-in's certificate store and the public key where the stand-in build
// takes it from.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/text_files.hpp"
#include "support/tls_peer.hpp"

namespace kelvane::updatetest {

namespace fs = std::filesystem;
using nlohmann::json;

using testsupport::read_text;
using testsupport::write_text;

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

class UpdatePeer : public testsupport::TlsPeer {
public:
    // Its routes start empty; the updater's key pair and a second one it does not trust.
    UpdatePeer()
        : TlsPeer({.name = "update",
                   .script = std::string(KELVANE_TEST_DIR) + "/update_server.mjs",
                   .argument = "routes.json",
                   .more = "printf '{}' > routes.json; "
                           "minisign -G -W -p updater.pub -s updater.key >/dev/null; "
                           "minisign -G -W -p other.pub -s other.key >/dev/null"}) {}

    // The CA into <root>/certs/, the updater key into <root>/updater.pub.
    void install_into(const fs::path& sim_root) const {
        fs::create_directories(sim_root / "certs");
        fs::copy_file(dir() / "ca.pem", sim_root / "certs" / "update-ca.pem", fs::copy_options::overwrite_existing);
        fs::copy_file(dir() / "updater.pub", sim_root / "updater.pub", fs::copy_options::overwrite_existing);
    }

    // The routes the server answers from now on (replacing the earlier ones).
    void set_routes(const json& routes) const { write_text(dir() / "routes.json", routes.dump()); }

    // A file of `bytes` under the peer's folder, and the base64 of its minisign signature
    // (legacy: the "Ed" form; else the prehashed "ED"); `key` "updater" or "other".
    std::string write_file(const std::string& name, const std::string& bytes) const {
        write_text(dir() / name, bytes);
        return (dir() / name).string();
    }
    std::string sign(const std::string& name, bool legacy = false, const std::string& key = "updater") const {
        const fs::path file = dir() / name;
        const fs::path sig = dir() / (name + ".minisig");
        const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                (dir() / (key + ".key")).string() + "' -m '" + file.string() + "' -x '" + sig.string() +
                                "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        return base64_of(read_text(sig));
    }
    std::string pubkey_base64(const std::string& key = "updater") const {
        return base64_of(read_text(dir() / (key + ".pub")));
    }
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
