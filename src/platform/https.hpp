#pragma once
// An HTTPS client (libcurl: OpenSSL on the stand-in, Schannel on Windows). One client keeps
// its connection between requests as the server allows, so a poller that asks the same
// host again does not pay a new TLS handshake. Not safe for use by two threads at once.
//
// It trusts the system's CAs; on the stand-in also every certificate in the PEM files of
// <stand-in root>/certs/ (the stand-in's user certificate store), read at each request,
// and the stand-in's host map sends a named host to the address it gives.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::platform {

struct HttpsResponse;

struct HttpsRequest {
    std::string method = "GET";  // a token of letters: GET, POST, PUT, DELETE ...
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::chrono::milliseconds timeout{15000};                  // the whole exchange, redirects included
    // Redirects followed, each to https only (one to any other scheme fails the request);
    // a chain longer than this fails too. 0: a redirect is the answer itself.
    int max_redirects = 5;
    std::size_t max_body = 10 * 1024 * 1024;
    // Sent with a Content-Length (an empty body too); none: no body at all.
    std::optional<std::string> body;
    // When set, the body is handed over piece by piece as it arrives instead of being kept
    // in the response: a piece is what one receive pass of the client brought (at most
    // 1 MiB), and `head` then holds the status and every header (Content-Length included).
    // max_body still counts what was handed over. Returning false ends the transfer; the
    // response's body_error then says so.
    std::function<bool(std::string_view piece, const HttpsResponse& head)> on_chunk;
};

struct HttpsResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
    std::string body;
    // Set when an answer came (its status and headers are known) but its body could not be
    // read whole: it broke off, ran into the time limit or exceeded max_body.
    std::optional<std::string> body_error;

    // Status and headers are those of the last answer, after any redirects.
    // The first header of this (lower-case) name.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsClient {
public:
    HttpsClient();
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // A GET. The error (no answer at all: no connection, TLS failure, time limit, a header
    // value holding a line break or NUL, a redirect to another scheme or one too many) is
    // the client's text.
    std::expected<HttpsResponse, std::string> get(const HttpsRequest& request);
    // The request with its own method and body; errors as get().
    std::expected<HttpsResponse, std::string> request(const HttpsRequest& request);

    // How many connections the client has opened so far.
    long connections_opened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::platform
