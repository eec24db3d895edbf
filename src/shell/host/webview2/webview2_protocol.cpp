#include "shell/host/webview2/webview2_protocol.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kelvane::shell::host::webview2 {

using nlohmann::json;

std::string app_request_filter() { return std::string(kAppOrigin) + "/*"; }

std::string view_url(std::string_view page) { return std::string(kAppOrigin) + page_path(page); }

std::optional<std::string> app_request_path(std::string_view uri) {
    if (uri.size() < kAppOrigin.size() ||
        !std::equal(kAppOrigin.begin(), kAppOrigin.end(), uri.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); }))
        return std::nullopt;
    std::string_view rest = uri.substr(kAppOrigin.size());
    // "https://app.kelvane.localhost.example/" or ":8080/" is another origin.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::string("/");
    return std::string(rest);
}

std::optional<Asset> app_resource(std::string_view uri, const AssetLookup& lookup) {
    auto path = app_request_path(uri);
    if (!path || !lookup) return std::nullopt;
    return lookup(*path);
}

std::string app_response_headers(std::string_view content_type, std::string_view content_security_policy) {
    std::string out = "Content-Type: ";
    out += content_type;
    if (!content_security_policy.empty()) {
        out += "\r\nContent-Security-Policy: ";
        out += content_security_policy;
    }
    return out;
}

namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

EnvironmentOptions environment_options(const ViewOptions& first, std::string_view local_app_data,
                                       std::string_view identifier) {
    EnvironmentOptions env;
    if (!first.user_data_folder.empty()) {
        env.user_data_folder = first.user_data_folder;
    } else if (!local_app_data.empty()) {
        env.user_data_folder = std::string(local_app_data);
        if (env.user_data_folder.back() != '\\' && env.user_data_folder.back() != '/') env.user_data_folder += '\\';
        env.user_data_folder += identifier;
    }
    std::vector<std::string> args;
    for (const auto& a : first.browser_args)
        for (auto& w : words(a))
            if (std::find(args.begin(), args.end(), w) == args.end()) args.push_back(std::move(w));
    if (std::find(args.begin(), args.end(), kSharedRendererArgument) == args.end())
        args.emplace_back(kSharedRendererArgument);
    for (const auto& a : args) {
        if (!env.browser_arguments.empty()) env.browser_arguments += ' ';
        env.browser_arguments += a;
    }
    return env;
}

std::vector<std::string> arguments_missing(const EnvironmentOptions& env, const ViewOptions& view) {
    const auto have = words(env.browser_arguments);
    std::vector<std::string> missing;
    for (const auto& a : view.browser_args)
        for (auto& w : words(a))
            if (std::find(have.begin(), have.end(), w) == have.end() &&
                std::find(missing.begin(), missing.end(), w) == missing.end())
                missing.push_back(std::move(w));
    return missing;
}

std::optional<Background> default_background(const ViewOptions& view) {
    if (view.background_color) {
        const auto& c = *view.background_color;  // RGBA
        if (c[3] < 255) return Background{0, c[0], c[1], c[2]};
        return Background{255, c[0], c[1], c[2]};
    }
    if (view.transparent) return Background{0, 0, 0, 0};
    return std::nullopt;
}

Layout view_layout(ClientRect client, unsigned dpi) {
    Layout out;
    out.bounds.right = std::max(0L, client.right - client.left);
    out.bounds.bottom = std::max(0L, client.bottom - client.top);
    out.rasterization_scale = dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0;
    return out;
}

std::string view_script(std::string_view label) {
    return "window.__kelvaneWebView=Object.freeze({\"label\":" + json_quote(label) + "});";
}

PageFrame parse_page_message(std::string_view text) {
    PageFrame frame = parse_page_text(text);
    auto* req = std::get_if<PageRequest>(&frame);
    if (!req || text.find("\"bytes\"") == std::string_view::npos) return frame;
    // A bytes request: its body is the decoded member, not the arguments.
    json obj = json::parse(text, nullptr, false);
    auto bytes = obj.is_object() ? obj.find("bytes") : obj.end();
    if (bytes == obj.end()) return frame;
    if (!bytes->is_string()) return PageMalformed{"invalid request: bytes must be a base64 text", req->id};
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return PageMalformed{"invalid request: bytes is not base64", req->id};
    req->body = std::move(*decoded);
    req->args.reset();
    return frame;
}

std::string reply_message(std::uint64_t id, const Reply& reply) {
    if (auto* j = std::get_if<ReplyJson>(&reply)) return reply_json_frame(id, j->json_text);
    if (auto* e = std::get_if<ReplyError>(&reply)) return reply_error_frame(id, e->text);
    const auto& b = std::get<ReplyBytes>(reply).bytes;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"bytes\":\"";
    out += base64_encode(b);
    out += "\"}";
    return out;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    return event_frame(event, payload_json);
}

std::string drag_drop_payload(DragKind kind, const std::vector<std::string>& paths, DragPoint at) {
    static constexpr std::string_view kNames[] = {"enter", "over", "drop", "leave"};
    json payload = {{"type", kNames[static_cast<int>(kind)]}};
    if (kind == DragKind::Enter || kind == DragKind::Drop) payload["paths"] = paths;
    if (kind != DragKind::Leave) payload["position"] = json::array({at.x, at.y});
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

FailureAction failure_action(int kind) {
    switch (kind) {
    case 0: return FailureAction::NewView;  // browser process exited
    case 1:                                 // render process exited
    case 2:                                 // render process unresponsive
        return FailureAction::Reload;
    default: return FailureAction::RuntimeOwn;
    }
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            s[k] = sextet(c);
            if (s[k] < 0) return std::nullopt;
        }
        const std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) | (std::uint32_t(s[2]) << 6) |
                                std::uint32_t(s[3]);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return out;
}

std::string runtime_missing_text(RuntimeMissingProgram program) {
    std::string text =
        "Для работы Kelvane нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере её нет.\n\n"
        "Её можно бесплатно скачать на странице Microsoft:\n";
    text += kRuntimeDownloadPage;
    text += "\n\n";
    switch (program) {
    case RuntimeMissingProgram::Main:
        text +=
            "Пока её нет, Kelvane не показывает ни панели, ни рабочего стола. Завершить его можно из значка в "
            "области уведомлений. После установки среды запустите Kelvane снова.";
        break;
    case RuntimeMissingProgram::Setup:
        text += "Установка не выполнена, ничего не изменено. После установки среды запустите установщик снова.";
        break;
    case RuntimeMissingProgram::Uninstaller:
        text += "Удаление не выполнено, ничего не удалено. После установки среды запустите удаление снова.";
        break;
    }
    return text;
}

}  // namespace kelvane::shell::host::webview2
