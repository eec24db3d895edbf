#include "shell/host/browser/protocol.hpp"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "base/json.hpp"
#include "shell/host/browser/screen_files.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace kelvane::shell::host {
namespace {

using nlohmann::json;

// Counting the frame as level 1: deeper arguments are refused while the frame is read,
// so a frame of megabytes of brackets never becomes a tree (nor a deep recursion when
// the arguments are written back out).
constexpr std::size_t max_level = 512;
constexpr std::uint64_t max_safe_id = (std::uint64_t{1} << 53) - 1;  // exact in a JS number

constexpr std::string_view too_deep_text = "invalid request: arguments nested too deeply";

std::optional<std::uint64_t> read_id(const json& obj) {
    auto it = obj.find("id");
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto id = it->get<std::uint64_t>();
        if (id <= max_safe_id) return id;
        return std::nullopt;
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

// What a request frame's header says; `body` filled in by the caller.
PageFrame read_request(json& obj, bool args_allowed) {
    auto id = read_id(obj);
    if (!id) return PageMalformed{"request without a usable id", std::nullopt};
    auto cmd = obj.find("cmd");
    if (cmd == obj.end() || !cmd->is_string())
        return PageMalformed{"invalid request: the command name must be a text", id};
    PageRequest req;
    req.id = *id;
    req.command = cmd->get<std::string>();
    if (args_allowed) {
        auto args = obj.find("args");
        if (args == obj.end()) {
            req.body = std::string("{}");
            req.args = std::make_shared<json>(json::object());
        } else {
            req.body = args->dump(-1, ' ', false, json::error_handler_t::replace);
            // Handed on as read, so the shell need not read the text again.
            req.args = std::make_shared<json>(std::move(*args));
        }
    }
    return req;
}

void put_u32le(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' ? ' ' : c);
    }
    return out;
}

std::string attribute_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Joins pieces; also keeps g++ 12 from a false -Wrestrict on literal + std::string.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string out;
    out.reserve(n);
    for (auto p : parts) out += p;
    return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace {

// A frame that could not be read. Only a frame refused for its depth is answered by the id
// read before the refusal: the depth is reached inside a value, so every number before it
// had ended. A syntax error may cut the id itself ("{\"id\":1" of "{\"id\":12,..."), and an
// answer to that prefix would settle another request of the page.
PageMalformed unreadable(const base::JsonMessageError& e, std::string_view what) {
    if (e.too_deep) {
        std::optional<std::uint64_t> id;
        if (e.partial && e.partial->is_object()) id = read_id(*e.partial);
        return PageMalformed{std::string(too_deep_text), id};
    }
    return PageMalformed{std::string(what) + " (" + e.message + ")", std::nullopt};
}

}  // namespace

PageFrame parse_page_text(std::string_view frame) {
    // A lone surrogate escape (a string cut inside a pair) reads as U+FFFD.
    auto parsed = base::parse_json_message(frame, max_level);
    if (!parsed) return unreadable(parsed.error(), "frame is not a JSON object");
    json& obj = *parsed;
    if (!obj.is_object()) return PageMalformed{"frame is not a JSON object", std::nullopt};
    if (!obj.contains("id")) {
        auto loaded = obj.find("loaded");
        if (loaded != obj.end() && *loaded == true) return PageLoaded{};
        if (auto listening = obj.find("listening"); listening != obj.end()) {
            const PageMalformed unlisted{"listening must be a list of event names", std::nullopt};
            if (!listening->is_array()) return unlisted;
            PageListening out;
            out.events.reserve(listening->size());
            for (auto& name : *listening) {
                if (!name.is_string()) return unlisted;
                out.events.push_back(std::move(name.get_ref<std::string&>()));
            }
            return out;
        }
    }
    return read_request(obj, true);
}

PageFrame parse_page_binary(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return PageMalformed{"binary frame too short", std::nullopt};
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{frame[i]} << (8 * i);
    if (len > frame.size() - 4) return PageMalformed{"binary frame header overruns the frame", std::nullopt};
    auto head = frame.subspan(4, len);
    auto parsed = base::parse_json_message({reinterpret_cast<const char*>(head.data()), head.size()}, max_level);
    if (!parsed) return unreadable(parsed.error(), "binary frame header is not a JSON object");
    json& obj = *parsed;
    if (!obj.is_object()) return PageMalformed{"binary frame header is not a JSON object", std::nullopt};
    auto out = read_request(obj, false);
    if (auto* req = std::get_if<PageRequest>(&out)) {
        auto body = frame.subspan(4 + len);
        req->body = Bytes(body.begin(), body.end());
    }
    return out;
}

std::string json_quote(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply_json_frame(std::uint64_t id, std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + 32);
    out += "{\"id\":";
    out += std::to_string(id);
    out += ",\"ok\":";
    out += json_text.empty() ? std::string_view("null") : json_text;
    out += '}';
    return out;
}

std::string reply_error_frame(std::uint64_t id, std::string_view text) {
    return cat({"{\"id\":", std::to_string(id), ",\"err\":", json_quote(text), "}"});
}

std::string reply_bytes_frame(std::uint64_t id, std::span<const std::uint8_t> bytes) {
    std::string head = cat({"{\"id\":", std::to_string(id), "}"});
    std::string out;
    out.reserve(4 + head.size() + bytes.size());
    put_u32le(out, static_cast<std::uint32_t>(head.size()));
    out += head;
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

std::string event_frame(std::string_view event, std::string_view payload_json) {
    std::string out;
    out.reserve(event.size() + payload_json.size() + 32);
    out += "{\"event\":";
    out += json_quote(event);
    out += ",\"payload\":";
    out += payload_json.empty() ? std::string_view("null") : payload_json;
    out += '}';
    return out;
}

std::string reload_frame() { return "{\"reload\":true}"; }

ScreenFrame parse_screen_frame(std::string_view frame) {
    json obj = json::parse(frame.begin(), frame.end(), nullptr, false);
    if (obj.is_discarded() || !obj.is_object()) return ScreenIgnored{};
    auto point = [](const json& p) -> std::optional<ScreenPointer> {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
        auto clamp = [](double v) {
            constexpr double lim = 1 << 30;  // far outside any desktop, and fits an int
            return static_cast<int>(v < -lim ? -lim : v > lim ? lim : v);
        };
        return ScreenPointer{clamp(p[0].get<double>()), clamp(p[1].get<double>())};
    };
    if (auto p = obj.find("pointer"); p != obj.end()) {
        if (auto pt = point(*p)) return *pt;
        return ScreenIgnored{};
    }
    if (auto in = obj.find("input"); in != obj.end()) {
        if (!in->is_object()) return ScreenIgnored{};
        ScreenInput out;
        if (auto at = in->find("at"); at != in->end()) {
            out.at = point(*at);
            if (!out.at) return ScreenIgnored{};
        }
        auto held = [&](const char* key) {
            auto it = in->find(key);
            return it != in->end() && it->is_boolean() && it->get<bool>();
        };
        out.left = held("left");
        out.right = held("right");
        out.middle = held("middle");
        out.shift = held("shift");
        out.ctrl = held("ctrl");
        out.alt = held("alt");
        return out;
    }
    if (auto fd = obj.find("filedrag"); fd != obj.end()) {
        if (!fd->is_object()) return ScreenIgnored{};
        auto label = fd->find("label");
        auto type = fd->find("type");
        if (label == fd->end() || !label->is_string() || label->get<std::string>().empty()) return ScreenIgnored{};
        if (type == fd->end() || !type->is_string()) return ScreenIgnored{};
        const std::string t = type->get<std::string>();
        if (t != "enter" && t != "over" && t != "drop" && t != "leave") return ScreenIgnored{};
        json payload = {{"type", t}};
        if (t == "enter" || t == "drop") {
            auto paths = fd->find("paths");
            if (paths == fd->end() || !paths->is_array() ||
                !std::all_of(paths->begin(), paths->end(), [](const json& v) { return v.is_string(); }))
                return ScreenIgnored{};
            payload["paths"] = *paths;
        }
        if (t != "leave") {
            auto at = fd->find("at");
            auto pt = at == fd->end() ? std::nullopt : point(*at);
            if (!pt) return ScreenIgnored{};
            payload["position"] = json::array({pt->x, pt->y});
        }
        return ScreenFileDrag{label->get<std::string>(), payload.dump(-1, ' ', false, json::error_handler_t::replace)};
    }
    if (auto e = obj.find("session"); e != obj.end() && *e == "end") return ScreenSessionEnd{};
    if (auto snd = obj.find("sound"); snd != obj.end() && snd->is_object()) return ScreenSound{snd->dump()};
    if (auto t = obj.find("tray"); t != obj.end() && t->is_object()) {
        auto icon = t->find("icon"), item = t->find("item");
        if (icon != t->end() && item != t->end() && icon->is_number_unsigned() && item->is_number_unsigned() &&
            icon->get<std::uint64_t>() <= UINT32_MAX && item->get<std::uint64_t>() <= UINT32_MAX)
            return ScreenTray{static_cast<std::uint32_t>(icon->get<std::uint64_t>()),
                              static_cast<std::uint32_t>(item->get<std::uint64_t>())};
    }
    if (auto m = obj.find("menu"); m != obj.end() && m->is_object()) {
        auto item = m->find("item");
        if (item != m->end() && item->is_number_unsigned() && item->get<std::uint64_t>() <= UINT32_MAX)
            return ScreenMenu{static_cast<std::uint32_t>(item->get<std::uint64_t>())};
    }
    if (auto d = obj.find("dialog"); d != obj.end() && d->is_object()) {
        auto path = d->find("path");
        if (path != d->end() && path->is_null()) return ScreenDialog{std::nullopt};
        if (path != d->end() && path->is_string()) return ScreenDialog{path->get<std::string>()};
    }
    if (auto c = obj.find("consent"); c != obj.end() && c->is_object()) {
        auto id = c->find("id"), yes = c->find("yes");
        if (id != c->end() && yes != c->end() && id->is_number_unsigned() && yes->is_boolean())
            return ScreenConsent{id->get<std::uint64_t>(), yes->get<bool>()};
    }
    return ScreenIgnored{};
}

std::string screen_state_frame(std::string_view desktop_json, std::span<const ScreenView> views) {
    std::string out = "{\"state\":{\"desktop\":";
    out += desktop_json.empty() ? std::string_view("null") : desktop_json;
    out += ",\"views\":[";
    bool first = true;
    for (const auto& v : views) {
        if (!first) out += ',';
        first = false;
        out += cat({"{\"handle\":", std::to_string(v.handle), ",\"label\":", json_quote(v.label),
                    ",\"url\":", json_quote(v.url), ",\"transparent\":", v.transparent ? "true" : "false", "}"});
    }
    out += "]}}";
    return out;
}

std::string screen_reload_frame(std::string_view label) { return cat({"{\"reload\":", json_quote(label), "}"}); }

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Calls fn(item) for each comma-separated item, trimmed.
template <class F>
bool any_item(std::string_view list, F fn) {
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (!item.empty() && fn(item)) return true;
    }
    return false;
}

}  // namespace

namespace {

// One coding named without a zero weight ("q=0", "q=0.0", "q=0.000" refuse it).
bool accepts_coding(std::string_view accept_encoding, std::initializer_list<std::string_view> names) {
    return any_item(accept_encoding, [&](std::string_view item) {
        auto semi = item.find(';');
        auto coding = trim(item.substr(0, semi));
        if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return ascii_iequal(coding, n); }))
            return false;
        if (semi == std::string_view::npos) return true;
        auto params = trim(item.substr(semi + 1));
        if (params.size() < 2 || lower(params[0]) != 'q' || params[1] != '=') return true;
        auto q = trim(params.substr(2));
        if (q.empty() || q[0] != '0') return true;
        for (char c : q.substr(1))
            if (c != '.' && c != '0') return true;
        return false;
    });
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) { return accepts_coding(accept_encoding, {"br"}); }

bool accepts_gzip(std::string_view accept_encoding) { return accepts_coding(accept_encoding, {"gzip", "x-gzip"}); }

std::string gzip(std::string_view content) {
    z_stream z{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    std::size_t written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    out.resize(written);
    return out;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    if (trim(if_none_match) == "*") return true;
    return any_item(if_none_match, [&](std::string_view item) {
        if (item.starts_with("W/")) item.remove_prefix(2);
        return item == etag;
    });
}

std::string_view asset_cache_control(std::string_view path) {
    if (path.starts_with("/assets/")) return "public, max-age=31536000, immutable";
    return "no-cache";
}

Target split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = part.find('=');
        auto key = percent_decode(part.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1));
    }
    return std::nullopt;
}

bool host_header_ok(std::string_view host, std::uint16_t port) {
    return host == cat({"127.0.0.1:", std::to_string(port)});
}

bool origin_header_ok(std::string_view origin, std::uint16_t port) {
    return origin == cat({"http://127.0.0.1:", std::to_string(port)});
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

std::string app_content_security_policy(std::span<const std::string> inline_script_hashes) {
    std::string csp = "script-src 'self'";
    for (const auto& h : inline_script_hashes) {
        csp += ' ';
        csp += h;
    }
    csp += "; object-src 'none'; base-uri 'self'; frame-ancestors 'self'";
    return csp;
}

const std::string& view_scale_script_element() {
    static const std::string element = cat({"<script>", view_scale_js(), "</script>"});
    return element;
}

std::string screen_content_security_policy() {
    return cat({"default-src 'self'; script-src 'self' ", screen_script_hash(), "; style-src 'self' ",
                screen_style_hash(),
                "; img-src 'self' data:; frame-src 'self'; connect-src 'self'; object-src 'none'; "
                "base-uri 'none'; frame-ancestors 'none'"});
}

namespace {

// Puts `markup` right after the <head> tag, or at the start when there is none.
std::string insert_after_head(std::string_view html, std::string_view markup) {
    // Find "<head" followed by '>' or white space, then the end of that tag.
    for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
        if (html[i] != '<') continue;
        bool match = true;
        for (std::size_t k = 0; k < 4; ++k)
            if (lower(html[i + 1 + k]) != "head"[k]) {
                match = false;
                break;
            }
        if (!match) continue;
        if (i + 5 < html.size()) {
            char next = html[i + 5];
            if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
        }
        auto close = html.find('>', i + 5);
        if (close == std::string_view::npos) break;
        std::string out;
        out.reserve(html.size() + markup.size());
        out.append(html.substr(0, close + 1));
        out += markup;
        out.append(html.substr(close + 1));
        return out;
    }
    return cat({markup, html});
}

}  // namespace

std::string inject_view_meta(std::string_view html, std::string_view label, std::string_view token,
                             std::uint64_t page_id, std::string_view after_meta) {
    json content = {{"label", std::string(label)}, {"token", std::string(token)}, {"page", page_id}};
    return insert_after_head(
        html, cat({"<meta name=\"kelvane-bridge\" content=\"",
                   attribute_escape(content.dump(-1, ' ', false, json::error_handler_t::replace)), "\">", after_meta}));
}

std::string inject_screen_state(std::string_view html, std::string_view state_frame) {
    return insert_after_head(
        html, cat({"<meta name=\"kelvane-screen-state\" content=\"", attribute_escape(state_frame), "\">"}));
}

std::string page_path(std::string_view page) {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    if (page.empty() || page == "index.html") return "/";
    return cat({"/", page});
}

std::string random_token(std::size_t n) {
    std::vector<unsigned char> buf(n);
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("system random generator failed");
#else
    std::size_t got = 0;
    while (got < n) {
        auto r = getrandom(buf.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("system random generator failed");
        }
        got += static_cast<std::size_t>(r);
    }
#endif
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : buf) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace kelvane::shell::host
