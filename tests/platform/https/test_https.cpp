// The HTTPS client against a local TLS server (https_server.mjs) whose test CA the backend
// trusts as its users' machines would: the stand-in's certificate store, or the current
// user's root store on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/https.hpp"
#include "support/text_files.hpp"
#include "support/tls_peer.hpp"
#include "support/win32_side.hpp"

#if !defined(_WIN32)
#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::httpstest {
namespace {

namespace fs = std::filesystem;
using platform::HttpsClient;
using platform::HttpsRequest;
using platform::HttpsResponse;
using std::chrono::milliseconds;

// Two more server certificates the client must refuse: one of a CA nobody trusts, one of
// the trusted CA for another host name.
constexpr const char* kRefusedCertificates =
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other-ca.key "
    "-out other-ca.pem -days 2 -subj /CN=other 2>/dev/null; "
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout stranger.key -out stranger.csr "
    "-subj /CN=127.0.0.1 2>/dev/null; "
    "openssl x509 -req -in stranger.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -out stranger.pem "
    "-days 2 -extfile san.ext 2>/dev/null; "
    "printf 'subjectAltName=DNS:elsewhere.invalid\\n' > misnamed.ext; "
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout misnamed.key -out misnamed.csr "
    "-subj /CN=elsewhere.invalid 2>/dev/null; "
    "openssl x509 -req -in misnamed.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out misnamed.pem -days 2 "
    "-extfile misnamed.ext 2>/dev/null";

class HttpsPeer : public testsupport::TlsPeer {
public:
    HttpsPeer()
        : TlsPeer({.name = "https",
                   .script = std::string(KELVANE_TEST_DIR) + "/https_server.mjs",
                   .argument = "requests.log",
                   .more = kRefusedCertificates}) {}

    int port_of(const char* file) const {
        int port = 0;
        std::ifstream(dir() / file) >> port;
        return port;
    }
    // The paths the server was asked for, in order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& line : json_lines("requests.log")) out.push_back(line["path"]);
        return out;
    }
    std::vector<nlohmann::json> requests() const { return json_lines("requests.log"); }
};

// The test CA trusted for the life of the object.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& ca_file) {
#if defined(_WIN32)
        // Schannel checks the chain against the system's stores; the user's root store is
        // the one a user can add to.
        added_ = testsupport::add_trusted_root(testsupport::read_text(ca_file));
        ok_ = added_ != nullptr;
#else
        root_ = fs::temp_directory_path() / ("kelvane-https-sim-" + std::to_string(platform::GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "certs");
        fs::copy_file(ca_file, root_ / "certs" / "test-ca.pem");
        ok_ = true;
#endif
    }
    ~TrustedCa() {
#if defined(_WIN32)
        testsupport::remove_trusted_root(added_);
#else
        std::error_code ec;
        fs::remove_all(root_, ec);
#endif
    }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

    bool ok() const { return ok_; }
    // Before each case: the stand-in's root is one of the process's settings.
    void use() const {
#if !defined(_WIN32)
        ::setenv("KELVANE_SIM_ROOT", root_.c_str(), 1);
        platform::standin::reset();
#endif
    }

private:
    bool ok_ = false;
#if defined(_WIN32)
    void* added_ = nullptr;
#else
    fs::path root_;
#endif
};

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new HttpsPeer();
        if (peer_->ok()) ca_ = new TrustedCa(peer_->ca_file());
    }
    static void TearDownTestSuite() {
        delete ca_;
        ca_ = nullptr;
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        if (!peer_->ok()) GTEST_SKIP() << "no local TLS server (openssl or node missing)";
        ASSERT_TRUE(ca_ && ca_->ok()) << "the test CA could not be trusted";
        ca_->use();
    }

    static HttpsRequest get(const std::string& path, milliseconds timeout = milliseconds(15000)) {
        HttpsRequest r;
        r.url = peer_->url(path);
        r.timeout = timeout;
        return r;
    }

    static HttpsPeer* peer_;
    static TrustedCa* ca_;
};
HttpsPeer* Https::peer_ = nullptr;
TrustedCa* Https::ca_ = nullptr;

TEST_F(Https, TrustedServerAnswersWithStatusHeadersAndBody) {
    HttpsClient client;
    auto answer = client.get(get("/hello"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "hello");
    EXPECT_EQ(answer->header("x-kelvane"), "Yes");  // names lower-cased, values trimmed
    EXPECT_EQ(answer->header("content-type"), "text/plain");
    EXPECT_FALSE(answer->body_error);
    // A second request on the same client goes over its kept connection.
    answer = client.get(get("/hello"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(Https, RefusedCertificateIsNoAnswerAndNothingIsSent) {
    if (testsupport::under_wine()) GTEST_SKIP() << "Wine: Schannel accepts every server certificate unchecked";
    struct Case {
        const char* name;
        const char* port_file;
        const char* host;
    };
    const Case cases[] = {
        {"a CA nobody trusts", "stranger-port", "127.0.0.1"},
        {"a certificate for another host name", "misnamed-port", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        const int port = peer_->port_of(c.port_file);
        ASSERT_NE(port, 0) << c.name << ": no server";
        HttpsClient client;
        HttpsRequest r;
        r.url = "https://" + std::string(c.host) + ":" + std::to_string(port) + "/refused";
        r.headers = {{"Authorization", "Bearer secret"}};
        const auto answer = client.get(r);
        EXPECT_FALSE(answer) << c.name;
        if (!answer) {
            EXPECT_FALSE(answer.error().empty()) << c.name;
        }
    }
    const auto paths = peer_->paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/refused"), 0) << "a request went to a refused server";
}

TEST_F(Https, TimeLimitEndsTheWholeExchange) {
    HttpsClient client;
    // No answer within the limit: an error.
    auto silent = client.get(get("/silent", milliseconds(1000)));
    EXPECT_FALSE(silent);
    // An answer whose body does not end within it: the status, and the body's error.
    auto stall = client.get(get("/stall", milliseconds(3000)));
    ASSERT_TRUE(stall) << stall.error();
    EXPECT_EQ(stall->status, 200);
    EXPECT_TRUE(stall->body_error);
    // Nothing listens there.
    HttpsRequest closed;
    closed.url = "https://127.0.0.1:1/";
    EXPECT_FALSE(client.get(closed));
}

TEST_F(Https, BodyOverTheLimitIsTheAnswersError) {
    struct Case {
        const char* name;
        std::size_t size;
        bool streamed;
        bool over;
    };
    const Case cases[] = {
        {"kept, at the limit", 4096, false, false}, {"kept, one over", 4097, false, true},
        {"kept, far over", 100000, false, true},    {"streamed, at the limit", 4096, true, false},
        {"streamed, far over", 100000, true, true},
    };
    for (const Case& c : cases) {
        HttpsClient client;
        HttpsRequest r = get("/size/" + std::to_string(c.size));
        r.max_body = 4096;
        std::size_t streamed = 0;
        if (c.streamed)
            r.on_chunk = [&](std::string_view piece, const HttpsResponse&) {
                streamed += piece.size();
                return true;
            };
        const auto answer = client.get(r);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->status, 200) << c.name;
        EXPECT_EQ(answer->body_error.has_value(), c.over) << c.name;
        if (c.over) {
            EXPECT_EQ(*answer->body_error, "the answer's body is larger than 4096 bytes") << c.name;
        } else {
            EXPECT_EQ(c.streamed ? streamed : answer->body.size(), c.size) << c.name;
        }
        EXPECT_LE(c.streamed ? streamed : answer->body.size(), 4096u) << c.name;
    }
}

TEST_F(Https, RedirectsAreFollowedFiveTimesToHttpsOnly) {
    struct Case {
        const char* name;
        std::string path;
        int max_redirects;
        long status;      // 0: no answer
        std::string got;  // the body, or a part of the error
    };
    const Case cases[] = {
        {"five redirects", "/hop/5", 5, 200, "arrived"},
        {"six redirects", "/hop/6", 5, 0, "the answer redirected more than 5 times"},
        {"to http", "/to/http", 5, 0,
         "the answer redirected to a non-https address (http); only https addresses are followed"},
        {"to another scheme", "/to/ftp", 5, 0,
         "the answer redirected to a non-https address (ftp); only https addresses are followed"},
        {"to https on another host name", "/to-localhost/hello", 5, 200, "hello"},
        {"not followed when the request says so", "/hop/1", 0, 302, "moved"},
    };
    for (const Case& c : cases) {
        HttpsClient client;
        HttpsRequest r = get(c.path);
        r.max_redirects = c.max_redirects;
        const auto answer = client.get(r);
        if (c.status == 0) {
            ASSERT_FALSE(answer) << c.name << ": status " << answer->status;
            EXPECT_EQ(answer.error(), c.got) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->body, c.got) << c.name;
        EXPECT_FALSE(answer->body_error) << c.name;
        // The headers are the last answer's own.
        EXPECT_EQ(answer->header("location").has_value(), c.status == 302) << c.name;
    }
}

TEST_F(Https, RedirectedStreamHandsOverOnlyTheLastAnswersBody) {
    HttpsClient client;
    HttpsRequest r = get("/hop/2");
    std::string streamed;
    long seen_status = 0;
    r.on_chunk = [&](std::string_view piece, const HttpsResponse& head) {
        streamed.append(piece);
        seen_status = head.status;
        return true;
    };
    const auto answer = client.get(r);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(streamed, "arrived");
    EXPECT_EQ(seen_status, 200);
}

TEST_F(Https, RedirectsShareTheRequestsOneTimeLimit) {
    // Four answers of 400 ms each: every one within the limit, all of them not.
    HttpsClient client;
    const auto answer = client.get(get("/slow-hop/3", milliseconds(1000)));
    EXPECT_FALSE(answer) << "status " << answer->status;
}

TEST_F(Https, AuthorizationGoesOnlyToTheFirstHost) {
    auto authorization_at_the_end = [](const std::string& path) {
        HttpsClient client;
        HttpsRequest r = get(path);
        r.headers = {{"Authorization", "Bearer secret"}};
        const auto answer = client.get(r);
        EXPECT_TRUE(answer) << path << ": " << answer.error();
        return answer ? nlohmann::json::parse(answer->body, nullptr, false)["authorization"] : nlohmann::json();
    };
    EXPECT_EQ(authorization_at_the_end("/echo"), "Bearer secret");
    // Another host name never sees it.
    EXPECT_TRUE(authorization_at_the_end("/to-localhost/echo").is_null());
}

}  // namespace
}  // namespace kelvane::httpstest
