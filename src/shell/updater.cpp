/*
 * Finds, fetches, checks and starts program updates. Updater::check reads a release manifest from
 * an https endpoint and returns a record only when its version ranks above the running one.
 * download_update fetches the record's URL into memory, and install_update unpacks those bytes,
 * writes them to a new temporary folder, starts the installer and ends the process.
 * verify_signature is a step of its own that neither of these calls, so the caller has to run it
 * between download and install. Failures travel as text in std::expected.
 */
#include "shell/updater.hpp"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/process_end.hpp"
#include "base/text.hpp"
#include "platform/https.hpp"
#include "platform/shell_execute.hpp"
#include "platform/updater_key.hpp"

namespace kelvane::shell {

namespace fs = std::filesystem;

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, so the bytes of UTF-8 text pass unchanged and the locale plays no
// part.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects a lower-case scheme, which parse_url makes sure of. The answer decides how slashes,
// backslashes and an empty host are treated there.
bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Takes the address without its brackets and counts 16-bit groups from left to right. `1::2` ends
// with two groups and the compressed flag set, so it passes; `1:2` has two groups without the flag
// and fails, since an uncompressed address needs exactly eight.
std::expected<void, std::string> check_ipv6(std::string_view h) {
    // Hex groups of up to four digits, colons, at most one "::", an optional IPv4 tail.
    if (h.empty()) return std::unexpected(std::string("invalid IPv6 address"));
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A leading `::` is consumed here because every round of the loop has to start on a hex digit.
    // A single leading colon has no group before it and is refused.
    if (h.starts_with("::")) {
        compressed = true;
        i = 2;
    } else if (h.front() == ':') {
        return std::unexpected(std::string("invalid IPv6 address"));
    }
    while (i < h.size()) {
        std::size_t j = i;
        while (j < h.size() && std::isxdigit(static_cast<unsigned char>(h[j]))) ++j;
        // Decimal digits are hex digits too, so the scan above has already run over the first IPv4
        // part; the dot shows what it was. The loop below therefore starts again at `i`, this time
        // allowing decimal digits only.
        if (j < h.size() && h[j] == '.') {
            // IPv4 tail: digits and dots only, four parts.
            int parts = 1;
            for (std::size_t k = i; k < h.size(); ++k) {
                if (h[k] == '.')
                    ++parts;
                else if (!is_digit(h[k]))
                    return std::unexpected(std::string("invalid IPv6 address"));
            }
            if (parts != 4) return std::unexpected(std::string("invalid IPv6 address"));
            // The four bytes of an IPv4 tail take the room of two groups, so without `::` exactly
            // six hex groups must come before it.
            groups += 2;
            i = h.size();
            break;
        }
        // An empty run means a foreign character or a colon too many: in `1:::2` the first two
        // colons are consumed together and the third one lands here.
        if (j == i || j - i > 4) return std::unexpected(std::string("invalid IPv6 address"));
        ++groups;
        i = j;
        if (i == h.size()) break;
        if (h[i] != ':') return std::unexpected(std::string("invalid IPv6 address"));
        // Both colons of `::` are stepped over at once, and the address may end there, as in
        // `1::`. A single colon promises another group, so `1:` fails in the other branch.
        if (i + 1 < h.size() && h[i + 1] == ':') {
            if (compressed) return std::unexpected(std::string("invalid IPv6 address"));
            compressed = true;
            i += 2;
        } else {
            ++i;
            if (i == h.size()) return std::unexpected(std::string("invalid IPv6 address"));
        }
    }
    if (groups > 8 || (!compressed && groups != 8)) return std::unexpected(std::string("invalid IPv6 address"));
    return {};
}

}  // namespace

// ---- URLs -----------------------------------------------------------------------------

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    if (text.size() > 0xFFFFFFFFull) return std::unexpected(std::string("URLs more than 4 GB are not supported"));
    // Leading and trailing C0 controls and blanks are not part of a URL.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    // The first colon ends the scheme. Text without one, or with a first character that is not a
    // letter, counts as relative and is refused.
    std::size_t colon = text.find(':');
    if (text.empty() || !is_alpha(text.front()) || colon == std::string_view::npos)
        return std::unexpected(std::string("relative URL without a base"));
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return std::unexpected(std::string("relative URL without a base"));
    }
    ParsedUrl url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!special_scheme(url.scheme)) {
        if (!rest.starts_with("//")) return url;  // a cannot-be-a-base URL such as mailto:
        rest.remove_prefix(2);
    } else {
        // Browsers take any number of slashes (or backslashes) after a special scheme.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    }
    // In special schemes a backslash counts as a slash and ends the authority. In other schemes it
    // stays in the host, where the list of forbidden characters catches it.
    std::size_t end = rest.find_first_of(special_scheme(url.scheme) ? "/?#\\" : "/?#");
    std::string_view authority = rest.substr(0, end);
    // User info reaches up to the last `@`: `a@b@c` leaves `c`. Cutting at the first one would
    // leave an `@` in the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // The bracket form is handled first, because an IPv6 address has colons of its own and the
    // search for the last colon would take one of them for the start of a port.
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(std::string("invalid domain character"));
            port = after.substr(1);
        }
        // The brackets are left out for the check only; the stored host keeps them.
        if (auto ok = check_ipv6(host.substr(1, host.size() - 2)); !ok) return std::unexpected(ok.error());
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    // A colon with nothing after it, as in `host:`, counts as no port, and url.port stays
    // untouched.
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested after each digit, so the value never grows beyond 655359 and a long run of
            // digits cannot wrap round to a valid port.
            if (value > 65535) return std::unexpected(std::string("invalid port number"));
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) {
        if (url.scheme == "file" || !special_scheme(url.scheme)) return url;
        return std::unexpected(std::string("empty host"));
    }
    if (!host.starts_with("[")) {
        // The explicit length is needed because the set starts with a NUL byte: without it the
        // view would end there and forbid nothing.
        static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 19);
        for (char c : host)
            if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return std::unexpected(std::string("invalid domain character"));
        // A host whose last label is a number is an IPv4 address and must be a valid one.
        std::string_view last = host;
        // One dot at the end closes the name and is not a label, so in `a.5.` the last label is
        // `5`. The host then counts as an address and is refused because of `a`.
        if (last.ends_with(".")) last.remove_suffix(1);
        if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
        if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) {
            std::vector<std::uint64_t> parts;
            std::size_t start = 0;
            std::string_view h = host;
            if (h.ends_with(".")) h.remove_suffix(1);
            // When no dot is left, `dot` becomes h.size() and `start` moves one past it, which
            // ends the loop after the last part.
            while (start <= h.size()) {
                std::size_t dot = h.find('.', start);
                if (dot == std::string_view::npos) dot = h.size();
                std::string_view part = h.substr(start, dot - start);
                // Ten digits are enough for 4294967295, the largest address written as a single
                // number, and keep the 64-bit sum far from overflow.
                if (part.empty() || part.size() > 10 || !std::all_of(part.begin(), part.end(), is_digit))
                    return std::unexpected(std::string("invalid IPv4 address"));
                std::uint64_t v = 0;
                for (char c : part) v = v * 10 + static_cast<std::uint64_t>(c - '0');
                parts.push_back(v);
                start = dot + 1;
            }
            // Every part but the last is one byte; the last fills the bytes left.
            if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
            for (std::size_t i = 0; i + 1 < parts.size(); ++i)
                if (parts[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
            // With n parts the last one covers 5 - n bytes: in `10.1` it may go up to 2^24 - 1,
            // with four parts only up to 255.
            if (parts.back() >= (std::uint64_t{1} << (8 * (5 - parts.size()))))
                return std::unexpected(std::string("invalid IPv4 address"));
        }
    }
    url.host = lower(host);
    return url;
}

// ---- versions ---------------------------------------------------------------------------

namespace {
// Empty text, a leading zero as in `01`, a foreign character and a value beyond 64 bits all give
// an empty result; `0` alone is fine. The test of `p` is needed because from_chars stops without
// an error at the first character that is no digit, so `1x` would pass as 1.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool ident_char(char c) { return is_alpha(c) || is_digit(c) || c == '-'; }
}  // namespace

// Takes the text apart from its end. The build part after `+` goes first because it may contain a
// `-` of its own, then the pre-release part after the first `-`, then the three numbers.
// `v1.4.0-rc.2+b7` gives 1, 4 and 0 with the identifiers `rc` and `2`; the build part is checked
// and dropped, so it has no influence on the ranking.
std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.starts_with("v")) text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (build.empty() || !std::all_of(build.begin(), build.end(), [](char c) { return ident_char(c) || c == '.'; }))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    SemVer v;
    std::array<std::uint64_t*, 3> parts{&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((dot == std::string_view::npos) != (i == 2)) return std::nullopt;
        auto n = numeric_part(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = i == 2 ? std::string_view{} : text.substr(dot + 1);
    }
    while (!pre.empty()) {
        const std::size_t dot = pre.find('.');
        std::string_view id = pre.substr(0, dot);
        if (id.empty() || !std::all_of(id.begin(), id.end(), ident_char)) return std::nullopt;
        // An identifier made of digits alone has to obey the number rules, so `01` is refused,
        // while `0a` counts as alphanumeric and passes. compare_semver relies on this.
        if (std::all_of(id.begin(), id.end(), is_digit) && !numeric_part(id)) return std::nullopt;
        v.pre.emplace_back(id);
        if (dot == std::string_view::npos) break;
        pre.remove_prefix(dot + 1);
        // A dot has just been removed, so an empty rest means a trailing dot as in `rc.`; without
        // this test the loop would simply end and accept it.
        if (pre.empty()) return std::nullopt;
    }
    return v;
}

// Returns -1, 0 or 1. The three numbers decide first, then the pre-release identifiers from left
// to right, so 1.2.0-rc.2 ranks below 1.2.0-rc.10, and both rank below 1.2.0.
int compare_semver(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xn = std::all_of(x.begin(), x.end(), is_digit), yn = std::all_of(y.begin(), y.end(), is_digit);
        if (xn && yn) {
            // No conversion to numbers is needed: parse_semver refuses leading zeros, so the
            // longer digit string is the larger number, as with `9` and `10`, and strings of equal
            // length compare correctly as text.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All shared identifiers are equal at this point, so the longer list ranks higher: `rc` is
    // below `rc.1`.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Checks the complete timestamp but returns only its first ten characters, the date. The shape is
// tested before any number is read, because `num` checks neither bounds nor digits and relies on
// an earlier `digits` call over the same span.
std::optional<std::string> rfc3339_date(std::string_view t) {
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > t.size()) return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (!is_digit(t[i])) return false;
        return true;
    };
    auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    // Twenty characters is the shortest complete form: ten for the date, one separator, eight for
    // the time and a `Z`. This test also covers the fixed positions that are indexed directly from
    // here on.
    if (!digits(0, 4) || t.size() < 20 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2))
        return std::nullopt;
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
    if (!digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' || !digits(17, 2)) return std::nullopt;
    // The first character after the seconds. From here the length varies with the optional
    // fraction and the kind of zone.
    std::size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        // An offset such as `+05:30` takes six characters. The colon needs its own bounds test,
        // since only `digits` looks at the length by itself.
        if (!digits(i + 1, 2) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2)) return std::nullopt;
        if (num(i + 1, 2) > 23 || num(i + 4, 2) > 59) return std::nullopt;
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    // The table grants February 29 days, and the leap test below takes the last one away in other
    // years. The month must be checked before it serves as an index, which the order of the
    // condition ensures.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    // A value of 60 is let through for the seconds because of leap seconds.
    if (num(11, 2) > 23 || num(14, 2) > 59 || num(17, 2) > 60) return std::nullopt;
    return std::string(t.substr(0, 10));
}

// ---- the check --------------------------------------------------------------------------

namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

std::string user_agent(const UpdaterSettings& s) { return "kelvane-updater/" + s.current_version; }

// Transport failures named so a reader can tell a server that cannot be reached from
// anything else: "dns error" for a name that does not resolve, "error trying to connect"
// for a connection that does not come up.
std::string transport_error(const std::string& client_text) {
    // The cause is found by words in the client's text. Name lookup is tested first, so a text
    // with both `resolve` and `connect` counts as a dns error.
    const std::string low = lower(client_text);
    if (low.find("resolve") != std::string::npos) return "dns error: " + client_text;
    if (low.find("connect") != std::string::npos || low.find("refused") != std::string::npos)
        return "error trying to connect: " + client_text;
    return "error sending request: " + client_text;
}

// A key from the platform layer takes precedence over the configured one. It is base64-encoded
// here because verify_signature begins by decoding its key argument, so both sources reach it in
// the same form.
std::string effective_pubkey(const UpdaterSettings& s) {
    auto local = platform::local_updater_key();
    if (!local) return s.pubkey;
    // The length from sodium includes the terminating NUL that sodium_bin2base64 writes. The
    // resize below cuts it off, so it does not become part of the key text.
    std::string out(sodium_base64_encoded_len(local->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(local->data()), local->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// The new URL is stored only after it has parsed and its scheme has turned out to be https, so a
// refused one leaves the earlier endpoint in place. parse_url folds the scheme, which lets
// `HTTPS:` pass. The text is kept as given, with any placeholders that `check` fills in later.
std::expected<void, std::string> Updater::set_endpoint(std::string url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->scheme != "https")
        return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    endpoint_ = std::move(url);
    return {};
}

// There are three results: an error, an empty optional when nothing newer is offered, or a record
// with what the later steps need. The manifest fields are checked before the versions are
// compared, so a malformed manifest is an error even when its version is old.
std::expected<std::optional<UpdateRecord>, std::string> Updater::check() const {
    if (endpoint_.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    const auto current = parse_semver(settings_.current_version);
    if (!current) return std::unexpected("the running version is not a semantic version: " + settings_.current_version);

    // The placeholders the manifest URL may hold.
    std::string url = endpoint_;
    const std::pair<std::string_view, std::string> subs[] = {{"{{current_version}}", settings_.current_version},
                                                             {"{{target}}", "windows"},
                                                             {"{{arch}}", "x86_64"},
                                                             {"{{bundle_type}}", "nsis"}};
    // Replaces each occurrence and goes on behind the inserted value, so a value that contained
    // its own placeholder could not keep the loop running for ever.
    for (const auto& [key, value] : subs)
        for (std::size_t at = url.find(key); at != std::string::npos; at = url.find(key, at + value.size()))
            url.replace(at, key.size(), value);

    platform::HttpsClient client;
    platform::HttpsRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings_)}};
    request.timeout = timeout_;
    request.max_body = 4 * 1024 * 1024;
    auto response = client.get(request);
    // A missing response is reported first, then a status outside 200 to 299, and only then an
    // error in the body, so a bad status wins over a body that also failed.
    if (!response) return std::unexpected(transport_error(response.error()));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(std::string(kInvalidRelease) + ": status " + status_text(response->status));
    if (response->body_error) return std::unexpected(transport_error(*response->body_error));

    // The last argument turns exceptions off. Broken JSON gives a discarded value, which is not an
    // object and so fails the is_object test below.
    nlohmann::json manifest = nlohmann::json::parse(response->body, nullptr, false);
    // A missing field and one of the wrong type both give an empty result; the callers below turn
    // either into an error.
    auto text_at = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (!manifest.is_object()) return std::unexpected(std::string(kInvalidRelease));
    const auto version_text = text_at(manifest, "version");
    const auto version = version_text ? parse_semver(*version_text) : std::nullopt;
    if (!version) return std::unexpected(std::string(kInvalidRelease));
    std::optional<std::string> pub_date;
    // Absent and null both mean no date, but a value that is present has to be a valid timestamp.
    // rfc3339_date serves only as the test here, and the record keeps the full text.
    if (auto it = manifest.find("pub_date"); it != manifest.end() && !it->is_null()) {
        if (!it->is_string() || !rfc3339_date(it->get<std::string>()))
            return std::unexpected(std::string(kInvalidRelease));
        pub_date = it->get<std::string>();
    }
    std::optional<std::string> notes;
    if (auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string(kInvalidRelease));
        notes = it->get<std::string>();
    }
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return std::unexpected(std::string(kInvalidRelease));
    // A manifest that lacks this target gets a message of its own, which sets it apart from one
    // that is malformed. This too is an error whether or not the version is newer.
    auto entry = platforms->find(std::string(kUpdaterTarget));
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected("the platform `" + std::string(kUpdaterTarget) +
                               "` was not found on the response `platforms` object");
    auto download = text_at(*entry, "url");
    auto signature = text_at(*entry, "signature");
    if (!download || !signature) return std::unexpected(std::string(kInvalidRelease));

    // An equal version is no update, and neither is an older one, so a record always stands for a
    // step forward.
    if (compare_semver(*version, *current) <= 0) return std::optional<UpdateRecord>{};
    UpdateRecord record;
    record.version = *version_text;
    // parse_semver accepts a leading `v`, so it is cut here: `v1.4.0` becomes `1.4.0`.
    // install_update uses this text in the file name.
    if (record.version.starts_with("v")) record.version.erase(0, 1);
    record.notes = std::move(notes);
    record.pub_date = std::move(pub_date);
    record.download_url = std::move(*download);
    record.signature = std::move(*signature);
    record.timeout = timeout_;
    record.before_exit = before_exit_;
    record.settings = settings_;
    // The copied settings get the key already chosen, so record.settings.pubkey is the one to pass
    // to verify_signature.
    record.settings.pubkey = effective_pubkey(settings_);
    return std::optional<UpdateRecord>(std::move(record));
}

// ---- the download -------------------------------------------------------------------------

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    // With nothing but digits left, from_chars can fail only on a value beyond 64 bits. That gives
    // an empty result too, which download_update treats like a missing header.
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

// Gives the code with its phrase, such as `404 Not Found`. A code that is not in the table still
// shows its number, as in `299 <unknown status code>`.
std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> kPhrases[] = {{100, "Continue"},
                                                                     {101, "Switching Protocols"},
                                                                     {102, "Processing"},
                                                                     {200, "OK"},
                                                                     {201, "Created"},
                                                                     {202, "Accepted"},
                                                                     {203, "Non Authoritative Information"},
                                                                     {204, "No Content"},
                                                                     {205, "Reset Content"},
                                                                     {206, "Partial Content"},
                                                                     {207, "Multi-Status"},
                                                                     {208, "Already Reported"},
                                                                     {226, "IM Used"},
                                                                     {300, "Multiple Choices"},
                                                                     {301, "Moved Permanently"},
                                                                     {302, "Found"},
                                                                     {303, "See Other"},
                                                                     {304, "Not Modified"},
                                                                     {305, "Use Proxy"},
                                                                     {307, "Temporary Redirect"},
                                                                     {308, "Permanent Redirect"},
                                                                     {400, "Bad Request"},
                                                                     {401, "Unauthorized"},
                                                                     {402, "Payment Required"},
                                                                     {403, "Forbidden"},
                                                                     {404, "Not Found"},
                                                                     {405, "Method Not Allowed"},
                                                                     {406, "Not Acceptable"},
                                                                     {407, "Proxy Authentication Required"},
                                                                     {408, "Request Timeout"},
                                                                     {409, "Conflict"},
                                                                     {410, "Gone"},
                                                                     {411, "Length Required"},
                                                                     {412, "Precondition Failed"},
                                                                     {413, "Payload Too Large"},
                                                                     {414, "URI Too Long"},
                                                                     {415, "Unsupported Media Type"},
                                                                     {416, "Range Not Satisfiable"},
                                                                     {417, "Expectation Failed"},
                                                                     {418, "I'm a teapot"},
                                                                     {421, "Misdirected Request"},
                                                                     {422, "Unprocessable Entity"},
                                                                     {423, "Locked"},
                                                                     {424, "Failed Dependency"},
                                                                     {426, "Upgrade Required"},
                                                                     {428, "Precondition Required"},
                                                                     {429, "Too Many Requests"},
                                                                     {431, "Request Header Fields Too Large"},
                                                                     {451, "Unavailable For Legal Reasons"},
                                                                     {500, "Internal Server Error"},
                                                                     {501, "Not Implemented"},
                                                                     {502, "Bad Gateway"},
                                                                     {503, "Service Unavailable"},
                                                                     {504, "Gateway Timeout"},
                                                                     {505, "HTTP Version Not Supported"},
                                                                     {506, "Variant Also Negotiates"},
                                                                     {507, "Insufficient Storage"},
                                                                     {508, "Loop Detected"},
                                                                     {510, "Not Extended"},
                                                                     {511, "Network Authentication Required"}};
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + std::string(phrase);
    return std::to_string(status) + " <unknown status code>";
}

// Gathers the body in memory through on_chunk and returns it whole, without looking at the
// signature. The callback refers to local variables of this method, so it must not be called after
// client.get has returned.
std::expected<std::string, std::string> download_update(const UpdateRecord& update, const DownloadProgress& progress) {
    platform::HttpsRequest request;
    request.url = update.download_url;
    request.headers = update.headers;
    // Header names are compared without regard to case, so an `ACCEPT` set in the record keeps its
    // value and gets no second header beside it.
    const bool has_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                        [](const auto& h) { return lower(h.first) == "accept"; });
    if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
    request.headers.emplace_back("User-Agent", user_agent(update.settings));
    request.timeout = update.timeout;
    request.max_body = kMaxInstallerBytes;

    std::string buffer;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    bool head_read = false;
    std::optional<std::string> refused;
    request.on_chunk = [&](std::string_view piece, const platform::HttpsResponse& head) {
        // Pieces of an error page are dropped, but the transfer goes on, so that the status test
        // after the request reports the failure.
        if (head.status < 200 || head.status > 299) return true;  // an error page: not ours to keep
        // The announced length is read once, with the first piece of a good answer. If it is
        // missing or unreadable, `total` stays empty, the two size tests here do not apply and the
        // progress callback gets no total.
        if (!head_read) {
            head_read = true;
            if (auto cl = head.header("content-length")) total = parse_content_length(*cl);
            if (total && *total > kMaxInstallerBytes) {
                refused = "the installer is larger than " + std::to_string(kMaxInstallerBytes) + " bytes";
                return false;
            }
            // Reserved only after the limit test, so the header cannot claim more memory in
            // advance than kMaxInstallerBytes.
            if (total) buffer.reserve(static_cast<std::size_t>(*total));
        }
        // Never more than the answer announced.
        if (total && done + piece.size() > *total) {
            // With 100 bytes announced and 90 received, a piece of 11 bytes is refused before any
            // of it is counted or stored.
            refused = "the installer is longer than its Content-Length";
            return false;
        }
        done += piece.size();
        // `done` already includes this piece although the buffer does not yet, so the last call
        // reports the full size.
        if (progress) progress(done, total);
        buffer.append(piece);
        return true;
    };
    platform::HttpsClient client;
    auto response = client.get(request);
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected("Download request failed with status: " + status_text(response->status));
    // Looked at before body_error, so the precise reason set in the callback wins if both are
    // present.
    if (refused) return std::unexpected(*refused);
    if (response->body_error) return std::unexpected(*response->body_error);
    return buffer;
}

// ---- the signature ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";

// Decodes standard base64, passing over blanks, tabs and line breaks. sodium stops at a foreign
// character and reports the place through `end`, so the comparison with the end of the text is
// what refuses input that was only partly read.
std::optional<std::string> unbase64(std::string_view text) {
    // Four characters decode to three bytes, and the extra three leave room for an incomplete last
    // group: 10 characters get 2 * 3 + 3 = 9 bytes.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines are views into `text`, which has to outlive them. A final line break adds no empty
// line, while an empty line in the middle is kept, so positions in the result match those in the
// file. Both `\n` and `\r\n` endings work.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

// Both text arguments are base64 around a whole minisign file, so the key and signature lines
// inside are decoded a second time. The layout is checked first, then the key id, then the
// signature over the data, and last the global signature over the trusted comment. Success is
// returned only when all of these hold.
std::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature_base64,
                                                  std::string_view pubkey_base64) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0) return std::unexpected(std::string("the signature library could not start"));
    auto pub_text = unbase64(pubkey_base64);
    auto sig_text = unbase64(signature_base64);
    if (!pub_text || !sig_text) return std::unexpected(std::string(kBadEncoding));
    // The key file: a comment line, then the key (a comment line is optional).
    auto pub_lines = lines_of(*pub_text);
    if (pub_lines.empty()) return std::unexpected(std::string(kBadEncoding));
    std::string_view key_line = pub_lines.size() >= 2 ? pub_lines[1] : pub_lines[0];
    auto key = unbase64(key_line);
    // The decoded key has 42 bytes: two for the algorithm, eight for the key id and 32 for the
    // Ed25519 key. The exact size makes the fixed offsets below valid.
    if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
        return std::unexpected(std::string(kBadEncoding));
    // The signature file: untrusted comment, signature, trusted comment, global signature.
    auto sig_lines = lines_of(*sig_text);
    // The count is tested first because the lines are indexed right after it. Lines beyond the
    // fourth are ignored.
    if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment: ") ||
        !sig_lines[2].starts_with("trusted comment: "))
        return std::unexpected(std::string(kBadEncoding));
    auto sig = unbase64(sig_lines[1]);
    auto global = unbase64(sig_lines[3]);
    // The signature has the same ten bytes in front, 74 in all, while the global signature is the
    // bare 64 bytes.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string(kBadEncoding));
    // `Ed` means that the data itself was signed, `ED` that its BLAKE2b hash was. The key is
    // marked `Ed` in both cases.
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(std::string(kBadEncoding));
    // The key id tells a wrong key from damaged data and allows a clearer message. It proves
    // nothing by itself; the verification below does that.
    if (sig->substr(2, 8) != key->substr(2, 8))
        return std::unexpected(std::string("The signature was created with a different key than the one provided"));
    // Offset 10 skips the algorithm and the key id. Both pointers lead into `key` and `sig`, which
    // must stay unchanged while they are in use.
    const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int ok;
    if (algorithm == "ED") {
        // The digest length is part of a BLAKE2b hash, so these 64 bytes have to match what the
        // signer used; a shorter digest would be a different value and not a prefix of it.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk);
    } else {
        ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                         pk);
    }
    if (ok != 0) return std::unexpected(std::string("The signature verification failed"));
    // The trusted comment is signed together with the signature.
    std::string signed_comment(sig->substr(10));
    // The signed text is the 64 raw signature bytes followed by the comment without its prefix.
    // This binds the comment to this one signature, so a comment taken from another signature file
    // fails.
    signed_comment.append(sig_lines[2].substr(std::string_view("trusted comment: ").size()));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), pk) != 0)
        return std::unexpected(std::string("The signature verification failed"));
    return {};
}

// ---- packages ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Judges by the leading bytes alone. Other content, a zip archive included, gives an empty result.
std::optional<PackageKind> kind_of(std::string_view bytes) {
    if (bytes.starts_with("MZ")) return PackageKind::Exe;
    if (bytes.starts_with(kMsiMagic)) return PackageKind::Msi;
    return std::nullopt;
}

// Reads `n` bytes from the highest down, so that each shift makes room for the next lower one: 2C
// 01 gives 0x01, then 0x012C, which is 300. There is no bounds check, so the caller has to make
// sure that at + n lies within `b`, and `n` may be 4 at most.
std::uint32_t le(std::string_view b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Unpacks in a single call into a buffer of exactly the size the archive states. Z_STREAM_END
// together with a matching total_out means the stream ended just where the buffer does; a shorter
// or longer stream gives an empty result.
std::optional<std::string> inflate_raw(std::string_view in, std::size_t out_size) {
    // The size comes from the archive, so it is limited before any memory is allocated for it.
    if (out_size > kMaxInstallerBytes) return std::nullopt;
    std::string out(out_size, '\0');
    z_stream z{};
    // Negative window bits select raw deflate data, because zip entries carry no zlib header or
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.total_out == out_size;
    // Called before the result is judged, so zlib's state is released on failure as well.
    inflateEnd(&z);
    if (!ok) return std::nullopt;
    return out;
}

// The first entry of a zip archive that is an installer, read through the central directory.
std::expected<Package, std::string> from_zip(std::string_view zip) {
    const std::string bad = "the update archive could not be read";
    // The end record takes 22 bytes without its comment, so nothing shorter can be an archive. The
    // test also keeps the subtraction below from wrapping.
    if (zip.size() < 22) return std::unexpected(bad);
    std::size_t eocd = std::string_view::npos;
    // Searches backwards, since the end record may be followed by a comment of up to 65535 bytes.
    // For an archive of 100 bytes the first position tried is 78. The decrement is part of the
    // condition, so position 0 is still tried and `i` is not used after it wraps.
    for (std::size_t i = zip.size() - 22 + 1; i-- > 0 && zip.size() - i <= 22 + 0xFFFF;)
        if (zip.substr(i, 4) == std::string_view("PK\x05\x06", 4)) {
            eocd = i;
            break;
        }
    if (eocd == std::string_view::npos) return std::unexpected(bad);
    // The end record holds the number of entries at offset 10 and the position of the central
    // directory at offset 16.
    const std::size_t count = le(zip, eocd + 10, 2);
    std::size_t at = le(zip, eocd + 16, 4);
    for (std::size_t n = 0; n < count; ++n) {
        // A central header has 46 fixed bytes and a local one 30. Testing for them first keeps the
        // field reads that follow within the archive.
        if (at + 46 > zip.size() || zip.substr(at, 4) != std::string_view("PK\x01\x02", 4)) return std::unexpected(bad);
        const std::uint32_t method = le(zip, at + 10, 2);
        const std::uint32_t packed = le(zip, at + 20, 4);
        const std::uint32_t size = le(zip, at + 24, 4);
        const std::size_t name_len = le(zip, at + 28, 2), extra_len = le(zip, at + 30, 2),
                          comment_len = le(zip, at + 32, 2);
        const std::size_t local = le(zip, at + 42, 4);
        // Moves on to the next header before this entry is judged, so the `continue` below can
        // skip it without losing the place.
        at += 46 + name_len + extra_len + comment_len;
        if (local + 30 > zip.size() || zip.substr(local, 4) != std::string_view("PK\x03\x04", 4))
            return std::unexpected(bad);
        // The name and extra lengths are read again from the local header, because its extra field
        // may differ from the one in the central directory. The packed and full sizes come from
        // the central directory, as a local header may leave them at zero.
        const std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
        if (data + packed > zip.size()) return std::unexpected(bad);
        std::string_view raw = zip.substr(data, packed);
        std::optional<std::string> content;
        // Method 0 is stored data and 8 is deflate. An entry with another method, or one that does
        // not unpack, is passed over, whereas a damaged header ends the whole search with an
        // error.
        if (method == 0 && packed == size)
            content = std::string(raw);
        else if (method == 8)
            content = inflate_raw(raw, size);
        if (!content) continue;
        if (auto kind = kind_of(*content)) return Package{*kind, std::move(*content)};
    }
    return std::unexpected(std::string("the update archive holds no installer"));
}

}  // namespace

// An installer is handed on as it is, moved and not copied; an archive is searched for the first
// entry that is one. An archive inside an archive is not opened, since from_zip tests its entries
// with kind_of only.
std::expected<Package, std::string> sniff_package(std::string bytes) {
    if (auto kind = kind_of(bytes)) return Package{*kind, std::move(bytes)};
    if (bytes.starts_with("PK")) return from_zip(bytes);
    return std::unexpected(std::string("the update is neither an installer nor an archive holding one"));
}

// ---- install -----------------------------------------------------------------------------------

namespace {
// Double quotes around every argument, with the backslashes before a quote doubled.
std::string quote_arg(std::string_view arg) {
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character is known, because they are special
        // only in front of a quote. `a\b` keeps its single one, while `a\"` gets 1 * 2 + 1 = 3
        // before the quote.
        if (c == '"')
            out.append(slashes * 2 + 1, '\\');
        else
            out.append(slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote and are doubled for that reason;
    // otherwise `C:\dir\` would escape the quote and run into the next argument.
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}
}  // namespace

// An install mode other than `quiet` and `basicUi` gets the passive switches. `package_path` is
// used for Msi only, where msiexec is the program being started and the package is its argument;
// an Exe package is started directly.
std::string installer_arguments(PackageKind kind, const UpdaterSettings& settings, std::string_view package_path) {
    if (kind == PackageKind::Msi) {
        std::string mode = settings.install_mode == "quiet"     ? "/quiet"
                           : settings.install_mode == "basicUi" ? "/qb"
                                                                : "/passive";
        return "/i " + quote_arg(package_path) + " " + mode + " /promptrestart AUTOLAUNCHAPP=True";
    }
    std::string out = settings.install_mode == "quiet"     ? "/S /UPDATE"
                      : settings.install_mode == "basicUi" ? "/UPDATE"
                                                           : "/P /UPDATE";
    out += " /R /ARGS";
    // Element 0, by convention the program path, is not passed on. The arguments come after
    // `/ARGS`, so further switches have to be added before it.
    for (std::size_t i = 1; i < settings.program_args.size(); ++i) out += " " + quote_arg(settings.program_args[i]);
    return out;
}

// ShellExecuteW signals success with a value above 32, so install_update comes here only with
// codes up to 32. Codes without a text of their own keep their number in the message.
std::string shell_execute_error(std::intptr_t code) {
    switch (code) {
    case 28:
    case 29:
    case 30: return "the DDE transaction failed";
    case 27:
    case 31: return "no application is associated with the installer";
    case 32: return "the specified DLL was not found";
    case 0:
    case 8: return "the system is out of memory or resources";
    case 26: return "a sharing violation occurred";
    default: return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

namespace {
// create_directory returns false without an error when the name is already taken; only then is
// another random number tried, up to 16 times in all. A real error ends the search at once.
// sodium_init must have run before, which install_update sees to.
std::expected<fs::path, std::string> new_temp_folder(const std::string& product) {
    const fs::path base = base::temp_dir();
    if (base.empty()) return std::unexpected(std::string("failed to create temporary directory"));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path dir = base / (product + "-update-" + std::to_string(randombytes_random()));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) return std::unexpected("failed to create temporary directory: " + ec.message());
    }
    return std::unexpected(std::string("failed to create temporary directory"));
}
}  // namespace

// On success this ends the process, so the final return is reached only if the ending call comes
// back. With an error, `hook_ran` tells the caller how far it got: while it is false, before_exit
// has not finished and the failure came before the installer was started. It turns true even when
// no callback is set.
std::expected<void, std::string> install_update(const UpdateRecord& update, std::string bytes, bool& hook_ran,
                                                const InstallHooks& hooks) {
    hook_ran = false;
    if (sodium_init() < 0) return std::unexpected(std::string("the random source could not start"));
    // Recognised and unpacked before the folder is made, so an unusable download leaves nothing on
    // disk.
    auto package = sniff_package(std::move(bytes));
    if (!package) return std::unexpected(package.error());
    auto dir = new_temp_folder(update.settings.product_name);
    if (!dir) return std::unexpected(dir.error());
    const std::string file_name = update.settings.product_name + "_" + update.version + "_x64" +
                                  (package->kind == PackageKind::Msi ? ".msi" : "-setup.exe");
    const fs::path path = *dir / file_name;
    // Uses the form of remove_all with an error code, so a failed clean-up does not throw and hide
    // the error being returned.
    auto remove_folder = [&] {
        std::error_code ec;
        fs::remove_all(*dir, ec);
    };
    if (auto written = base::write_file(path, package->bytes); !written) {
        remove_folder();
        return std::unexpected(written.error());
    }
    package->bytes = {};
    const std::string path_text = base::path_to_utf8(path);

    // The package is complete on disk by now, so this callback does not run for a bad download or
    // a failed write. Only the start of the installer can still fail after it.
    if (update.before_exit) update.before_exit();
    hook_ran = true;
    std::intptr_t result;
    if (package->kind == PackageKind::Msi)
        result = platform::ShellExecuteW({}, "open", "msiexec.exe",
                                         installer_arguments(PackageKind::Msi, update.settings, path_text), "",
                                         platform::SW_SHOWNORMAL);
    else
        result = platform::ShellExecuteW({}, "open", path_text,
                                         installer_arguments(PackageKind::Exe, update.settings, path_text), "",
                                         platform::SW_SHOWNORMAL);
    // The folder is removed only when the start failed. After a successful start it has to stay,
    // because the installer runs from it or reads the package there.
    if (result <= 32) {
        remove_folder();
        return std::unexpected(shell_execute_error(result));
    }
    // A hook that is set takes the place of the real end of the process; both get exit code 0.
    if (hooks.exit_process)
        hooks.exit_process(0);
    else
        base::end_process(0);
    return {};
}

}  // namespace kelvane::shell
