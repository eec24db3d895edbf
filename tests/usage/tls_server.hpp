#pragma once
// The local HTTPS server of the usage tests (usage_server.mjs as a local TLS peer), and a
// second CA that signed nothing the server shows.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/tls_peer.hpp"

namespace kelvane::usagetest {

class TlsServer : public testsupport::TlsPeer {
public:
    TlsServer()
        : TlsPeer({.name = "usage",
                   .script = std::string(KELVANE_TEST_DIR) + "/usage_server.mjs",
                   .argument = "requests.log",
                   .more = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                           "other.key -out other-ca.pem -days 2 -subj /CN=other 2>/dev/null"}) {}

    std::string other_ca_file() const { return (dir() / "other-ca.pem").string(); }

    // Every request the server saw so far: {path, headers}.
    std::vector<nlohmann::json> requests() const { return json_lines("requests.log"); }
};

}  // namespace kelvane::usagetest
