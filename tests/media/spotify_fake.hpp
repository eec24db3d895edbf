#pragma once
// The local Spotify of the tests (spotify_server.mjs as a local TLS peer), its server
// certificate also for the service's two host names (so the stand-in's host map can send
// the program there too).
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/https.hpp"
#include "support/tls_peer.hpp"

namespace kelvane::mediatest {

class SpotifyFake : public testsupport::TlsPeer {
public:
    SpotifyFake()
        : TlsPeer({.name = "spotify",
                   .script = std::string(KELVANE_TEST_DIR) + "/spotify_server.mjs",
                   .argument = "requests.log",
                   .alt_names = "IP:127.0.0.1,DNS:accounts.spotify.com,DNS:api.spotify.com"}) {}

    // Merges `change` into the fake's behaviour ({"reset": true} first restores its own).
    bool configure(const nlohmann::json& change) {
        platform::HttpsRequest r;
        r.method = "POST";
        r.url = url("/__config");
        r.body = change.dump();
        auto answer = client_.request(r);
        return answer && answer->status == 200;
    }
    // Every request since the last clear_log: {method, path, headers, body}.
    std::vector<nlohmann::json> requests() const { return json_lines("requests.log"); }
    // The TLS connections clients opened so far.
    int connections() const {
        int n = 0;
        std::ifstream(dir() / "requests.log.connections") >> n;
        return n;
    }
    void clear_log() const { std::ofstream(dir() / "requests.log", std::ios::trunc); }
    // The requests whose path starts with `prefix`.
    std::vector<nlohmann::json> requests_to(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        for (auto& r : requests())
            if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
        return out;
    }

private:
    platform::HttpsClient client_;
};

}  // namespace kelvane::mediatest
