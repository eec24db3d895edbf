// The HTTPS client over libcurl's easy interface. One easy handle per client: curl keeps
// the connection (and its TLS session) in the handle between requests. The handle, and
// libcurl itself, are made at the first request, not with the client: clients are made
// during the program's start, requests come later from their own threads.
#include "platform/https.hpp"

#include <algorithm>
#include <string_view>

#include "base/env.hpp"
#include "base/files.hpp"
#include "platform/detail/cert_store.hpp"
#include "platform/detail/host_map.hpp"
#include "platform/https/curl_api.hpp"

namespace kelvane::platform {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A header line that could end early or start another header is refused before sending.
bool header_safe(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

struct Exchange {
    HttpsResponse response;
    std::size_t max_body = 0;
    bool too_large = false;
    const HttpsRequest* request = nullptr;
    std::size_t streamed = 0;
    bool stopped = false;
    // What the current receive pass brought so far, handed over at the pass's end.
    std::string pending;
    // Redirects: the current answer's Location, and whether curl goes on to follow it
    // (a failure from then on is no answer, whatever status the redirect had).
    bool following = false;
    std::string location;
    bool redirecting = false;

    bool flush() {
        if (pending.empty() || stopped) return !stopped;
        const bool go_on = request->on_chunk(pending, response);
        pending.clear();
        if (!go_on) stopped = true;
        return go_on;
    }
};

// One receive pass of curl reads every TLS record the socket holds; its pieces become one.
constexpr std::size_t kMaxPiece = 1024 * 1024;

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t bytes = size * n;
    const std::size_t had = ex->request->on_chunk ? ex->streamed : ex->response.body.size();
    if (had + bytes > ex->max_body) {
        ex->too_large = true;
        return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
    }
    if (ex->request->on_chunk) {
        ex->streamed += bytes;
        ex->pending.append(data, bytes);
        if (ex->pending.size() >= kMaxPiece && !ex->flush()) return 0;
        return bytes;
    }
    ex->response.body.append(data, bytes);
    return bytes;
}

// Called by curl after every pass over the transfer: the end of what one pass received.
int on_pass(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->flush() ? 0 : 1;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t bytes = size * n;
    std::string_view line(data, bytes);
    // A new status line (after a redirect or an interim answer) starts the headers again.
    if (line.starts_with("HTTP/")) {
        ex->response.headers.clear();
        ex->location.clear();
        ex->redirecting = false;
        // The status as the status line gives it, so a body reader sees it before the end.
        const auto sp = line.find(' ');
        long status = 0;
        for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            status = status * 10 + (line[i] - '0');
        ex->response.status = status;
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The blank line that ends the headers: curl follows any 3xx that names a Location.
        const long st = ex->response.status;
        if (trim_ows(line).empty() && ex->following && st >= 300 && st <= 399 && !ex->location.empty())
            ex->redirecting = true;
        return bytes;
    }
    std::string name = lower_ascii(trim_ows(line.substr(0, colon)));
    std::string value(trim_ows(line.substr(colon + 1)));
    if (name == "location" && ex->location.empty()) ex->location = value;
    ex->response.headers.emplace_back(std::move(name), std::move(value));
    return bytes;
}

}  // namespace

std::optional<std::string> HttpsResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

struct HttpsClient::Impl {
    const detail::CurlApi* api = nullptr;
    CURL* curl = nullptr;
    long connections = 0;
    // The CA blob handed to curl: the system's bundle and the extra certificates. Rebuilt
    // only when those change, so an unchanged blob lets curl keep its connection.
    std::string extra;
    std::string blob;
};

HttpsClient::HttpsClient() : impl_(std::make_unique<Impl>()) {}

HttpsClient::~HttpsClient() {
    if (impl_->curl) impl_->api->easy_cleanup(impl_->curl);
}

long HttpsClient::connections_opened() const { return impl_->connections; }

namespace {

// With extra certificates, curl gets them as a CA blob, which takes the place of its
// built-in CA file but not of its CA folder: where the build has a folder (loaded a
// certificate at a time as a handshake needs one), the system's CAs stay trusted through
// it; without one the blob starts with the system's bundle. Without extra certificates
// curl's own defaults stay untouched.
void trust_extra_certificates(const detail::CurlApi& c, CURL* curl, std::string& kept_extra, std::string& kept_blob) {
    std::string extra = detail::extra_trusted_certificates();
    if (extra.empty()) return;
    if (extra != kept_extra || kept_blob.empty()) {
        std::string blob;
        char* system_dir = nullptr;
        char* system_bundle = nullptr;
        const bool has_dir =
            c.easy_getinfo(curl, CURLINFO_CAPATH, &system_dir) == CURLE_OK && system_dir && *system_dir;
        if (!has_dir && c.easy_getinfo(curl, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle)
            if (auto text = base::read_file(system_bundle)) blob = std::move(*text);
        if (!blob.empty() && blob.back() != '\n') blob += '\n';
        blob += extra;
        kept_extra = std::move(extra);
        kept_blob = std::move(blob);
    }
    curl_blob b{kept_blob.data(), kept_blob.size(), CURL_BLOB_NOCOPY};
    c.easy_setopt(curl, CURLOPT_CAINFO_BLOB, &b);
}

}  // namespace

std::expected<HttpsResponse, std::string> HttpsClient::get(const HttpsRequest& request) {
    if (request.method == "GET" && !request.body) return this->request(request);
    HttpsRequest plain = request;
    plain.method = "GET";
    plain.body.reset();
    return this->request(plain);
}

namespace {

// The scheme a Location leads to, lower-cased; a relative one keeps the request's https.
std::string redirect_scheme(std::string_view location) {
    std::size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (location.empty() || !alpha(location[0])) return "https";
    while (i < location.size() && (alpha(location[i]) || (location[i] >= '0' && location[i] <= '9') ||
                                   location[i] == '+' || location[i] == '-' || location[i] == '.'))
        ++i;
    if (i == location.size() || location[i] != ':') return "https";
    return lower_ascii(location.substr(0, i));
}

bool method_safe(std::string_view m) {
    return !m.empty() && m.size() <= 16 && std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::expected<HttpsResponse, std::string> HttpsClient::request(const HttpsRequest& request) {
    if (!method_safe(request.method)) return std::unexpected(std::string("the request method is not valid"));
    if (!impl_->curl) {
        const char* why = nullptr;
        impl_->api = detail::curl_api(&why);
        if (!impl_->api) return std::unexpected(std::string("the HTTP client could not be created: ") + why);
        impl_->curl = impl_->api->easy_init();
        if (!impl_->curl) return std::unexpected(std::string("the HTTP client could not be created"));
    }
    const detail::CurlApi& c = *impl_->api;
    CURL* curl = impl_->curl;
    for (const auto& [name, value] : request.headers)
        if (!header_safe(name) || !header_safe(value) || name.empty() || name.find(':') != std::string::npos)
            return std::unexpected(std::string("a request header is not a valid header value"));

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = c.slist_append(headers, (name + ": " + value).c_str());
    // A body goes at once, without waiting for a "100 Continue" the server may never send.
    if (request.body) headers = c.slist_append(headers, "Expect:");
    const std::vector<std::string> mapped = detail::connect_to_entries();
    curl_slist* connect_to = nullptr;
    for (const std::string& entry : mapped) connect_to = c.slist_append(connect_to, entry.c_str());

    Exchange ex;
    ex.max_body = request.max_body;
    ex.request = &request;
    char errbuf[CURL_ERROR_SIZE] = {0};
    c.easy_reset(curl);
    c.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.body) {
        c.easy_setopt(curl, CURLOPT_POST, 1L);
        c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        c.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        c.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        c.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A mapped host is reached at its mapped address itself, never through a proxy.
    std::string no_proxy;
    if (connect_to) {
        c.easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
        for (const std::string& entry : mapped) {
            if (!no_proxy.empty()) no_proxy += ',';
            no_proxy += entry.substr(0, entry.find(':'));
        }
        if (auto env = base::env_get("no_proxy"); env && !env->empty())
            no_proxy += "," + *env;
        else if (auto upper = base::env_get("NO_PROXY"); upper && !upper->empty())
            no_proxy += "," + *upper;
        c.easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    }
    c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed inside the one time limit, to https only.
    ex.following = request.max_redirects > 0;
    c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, ex.following ? 1L : 0L);
    if (ex.following) {
        c.easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
        c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    trust_extra_certificates(c, curl, impl_->extra, impl_->blob);
    c.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    c.easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    if (request.on_chunk) {
        c.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        c.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_pass);
        c.easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    }

    CURLcode rc = c.easy_perform(curl);
    // The last pass's pieces.
    if (request.on_chunk && !ex.flush() && rc == CURLE_OK) rc = CURLE_ABORTED_BY_CALLBACK;
    c.slist_free_all(headers);
    c.slist_free_all(connect_to);
    long connects = 0;
    if (c.easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) impl_->connections += connects;
    long status = 0;
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = status;

    if (rc == CURLE_OK) return std::move(ex.response);
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(c.easy_strerror(rc));
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return std::unexpected("the answer redirected more than " + std::to_string(request.max_redirects) + " times");
    if (ex.redirecting) {
        // The address is left out: a redirect's query may carry a signed token.
        const std::string scheme = redirect_scheme(ex.location);
        if (scheme != "https")
            return std::unexpected("the answer redirected to a non-https address (" + scheme +
                                   "); only https addresses are followed");
        // The next address gave no answer of its own.
        return std::unexpected(std::move(text));
    }
    if (ex.too_large) text = "the answer's body is larger than " + std::to_string(request.max_body) + " bytes";
    if (ex.stopped) text = "the transfer was stopped by its reader";
    if (status > 0) {
        // The status line came, the body did not.
        ex.response.body_error = std::move(text);
        return std::move(ex.response);
    }
    return std::unexpected(std::move(text));
}

}  // namespace kelvane::platform
