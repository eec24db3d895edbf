#include "shell/builtin_commands.hpp"

#include <nlohmann/json.hpp>

#include "platform/window.hpp"
#include "shell/app_core.hpp"
#include "shell/request.hpp"

namespace kelvane::shell {

bool is_builtin_command(std::string_view name) { return name.starts_with(kBuiltinPrefix); }

bool split_builtin(std::string_view name, std::string_view& group, std::string_view& operation) {
    if (!is_builtin_command(name)) return false;
    name.remove_prefix(kBuiltinPrefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return false;
    group = name.substr(0, bar);
    operation = name.substr(bar + 1);
    return operation.find('|') == std::string_view::npos;
}

namespace {

using WindowOp = std::expected<void, std::string> (Window::*)() const;

struct WindowCommand {
    std::string_view operation;
    WindowOp op;
};

constexpr WindowCommand kWindowCommands[] = {
    {"show", &Window::show},
    {"hide", &Window::hide},
    {"set_focus", &Window::set_focus},
    {"minimize", &Window::minimize},
    {"unminimize", &Window::unminimize},
    {"toggle_maximize", &Window::toggle_maximize},
    {"internal_toggle_maximize", &Window::toggle_maximize},
    {"start_dragging", &Window::start_dragging},
    {"close", &Window::close},
};

void reply_result(Responder& responder, const std::expected<void, std::string>& r) {
    if (r)
        responder.reply_json(nullptr);
    else
        responder.reply_error(r.error());
}

}  // namespace

void run_builtin(AppCore& core, Request& request) {
    const std::string& name = request.command();
    Responder& responder = request.responder;
    std::string_view group, operation;
    if (!split_builtin(name, group, operation)) {
        responder.reply_error("Command " + name + " not found");
        return;
    }
    // Pages of the browser host are always of the app's own origin: it serves no other.
    constexpr bool origin_is_local = true;
    const auto& check = core.config().permission_check;
    if (!check || !check(request.label(), group, operation, origin_is_local)) {
        responder.reply_error("Command " + name + " not allowed");
        return;
    }

    if (group == "app") {
        const AppInfo info = core.app_info();
        if (operation == "version") return void(responder.reply_json(info.version));
        if (operation == "name") return void(responder.reply_json(info.name));
        if (operation == "identifier") return void(responder.reply_json(info.identifier));
    } else if (group == "window" && operation == "start_resize_dragging") {
        auto window = core.get_window(request.label());
        if (!window) return void(responder.reply_error("window " + request.label() + " not found"));
        const auto& args = request.args();
        auto value = args.is_object() ? args.find("value") : args.end();
        if (!args.is_object() || value == args.end() || !value->is_string())
            return void(responder.reply_error("Command " + name + " needs the argument value as a string"));
        return reply_result(responder, window->start_resize_dragging(value->get<std::string>()));
    } else if (group == "window") {
        for (const auto& c : kWindowCommands) {
            if (c.operation != operation) continue;
            auto window = core.get_window(request.label());
            if (!window) return void(responder.reply_error("window " + request.label() + " not found"));
            // A double click on a drag region maximises only windows that can be maximised.
            if (operation == "internal_toggle_maximize") {
                auto h = window->hwnd();
                if (h && !(platform::GetWindowLongPtrW(*h, platform::GWL_STYLE) & platform::WS_MAXIMIZEBOX))
                    return void(responder.reply_json(nullptr));
            }
            return reply_result(responder, ((*window).*(c.op))());
        }
    } else if (group == "opener" && operation == "open_url") {
        const auto& args = request.args();
        auto url = args.is_object() ? args.find("url") : args.end();
        if (!args.is_object() || url == args.end() || !url->is_string())
            return void(responder.reply_error("Command " + name + " needs the argument url as a string"));
        const std::string text = url->get<std::string>();
        const auto& scope = core.config().opener_scope;
        if (!scope || !scope(text)) return void(responder.reply_error("the URL is outside the opener's scope"));
        return reply_result(responder, core.open_url(text));
    }
    responder.reply_error("Command " + name + " not found");
}

}  // namespace kelvane::shell
