// A small program on the shell for the end-to-end tests: the stand-in desktop with two
// monitors, three web view windows (one of them resizable), one window of another program and a tray icon, all
// shown through the browser host.
//
//   kelvane_echo_app --assets <folder> [--port <n>]
//
// Serves the files of <folder> (index.html for any path it lacks). Once the host listens it
// writes one line "screen <address of the virtual screen>" to standard output, and the
// address to <stand-in root>/screen-url for scripts/open-screen.
//
// Commands: echo (replies its arguments), echo_bytes ({"data": [bytes]} -> those bytes),
// fail ({"message"} -> that error text), emit ({"payload", "label"?} -> event "echo:event"
// to every view or one label), whoami (the calling window's label), rects (every window's
// outer rectangle [left, top, right, bottom] by label), left_button (whether the stand-in
// holds the left button down). Tray menu: "hello" emits
// "echo:tray", "quit" ends the program.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/stand-in/control.hpp"
#include "shell/app.hpp"
#include "shell/host/browser/browser_host.hpp"

namespace fs = std::filesystem;
namespace standin = kelvane::platform::standin;
using kelvane::shell::Asset;
using nlohmann::json;
using namespace kelvane::shell;

namespace {

std::string content_type(const fs::path& p) {
    auto ext = p.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The folder's file for a request path; the entry page for any path that names no file.
// A path never leaves the folder.
std::optional<Asset> lookup(const fs::path& root, std::string_view path) {
    std::string rel;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            rel.push_back(static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            rel.push_back(path[i]);
        }
    }
    fs::path candidate = fs::path(rel).relative_path().lexically_normal();
    bool inside = !candidate.empty() && *candidate.begin() != "..";
    fs::path file = root / candidate;
    if (!inside || !fs::is_regular_file(file)) file = root / "index.html";
    auto bytes = read_file(file);
    if (!bytes) return std::nullopt;
    return Asset{std::move(*bytes), content_type(file)};
}

bool handle(const ShellHandle& shell, Request& r) {
    const json& args = r.args();
    if (r.command() == "echo") {
        r.responder.reply_json(args);
    } else if (r.command() == "echo_bytes") {
        Bytes out;
        if (args.is_object() && args.contains("data") && args["data"].is_array())
            for (const auto& b : args["data"]) out.push_back(static_cast<std::uint8_t>(b.get<int>()));
        r.responder.reply_bytes(std::move(out));
    } else if (r.command() == "fail") {
        std::string text = "Ошибка эха";
        if (args.is_object() && args.contains("message") && args["message"].is_string()) text = args["message"];
        r.responder.reply_error(text);
    } else if (r.command() == "emit") {
        json payload = args.is_object() && args.contains("payload") ? args["payload"] : json();
        if (args.is_object() && args.contains("label") && args["label"].is_string())
            shell.emit_to(args["label"].get<std::string>(), "echo:event", payload);
        else
            shell.emit_all("echo:event", payload);
        r.responder.reply_json(nullptr);
    } else if (r.command() == "whoami") {
        r.responder.reply_json(r.label());
    } else if (r.command() == "left_button") {
        r.responder.reply_json(standin::input_state().left);
    } else if (r.command() == "rects") {
        json out = json::object();
        for (const auto& w : shell.windows()) {
            auto rect = w.outer_rect();
            if (!rect) continue;
            const auto& p = rect->position;
            const auto& s = rect->size;
            out[w.label()] = {p.x, p.y, p.x + s.width, p.y + s.height};
        }
        r.responder.reply_json(out);
    } else {
        return false;
    }
    return true;
}

std::expected<void, std::string> setup(const ShellHandle& shell) {
    auto bar = shell.build_window(WindowBuilder("bar-0")
                                      .title("Панель")
                                      .position(0, 0)
                                      .inner_size(1920, 48)
                                      .decorations(false)
                                      .transparent(true)
                                      .focused(false));
    if (!bar) return std::unexpected(bar.error());
    // On the second monitor (scale 1.25, so its left edge is at logical 1536).
    auto popup = shell.build_window(WindowBuilder("popup")
                                        .title("Всплывающее окно")
                                        .position(1636, 200)
                                        .inner_size(400, 300)
                                        .decorations(false)
                                        .resizable(false)
                                        .transparent(true)
                                        .focused(false));
    if (!popup) return std::unexpected(popup.error());
    // Sized by the pointer on its frame's band or through start_resize_dragging.
    auto sizer = shell.build_window(WindowBuilder("sizer")
                                        .title("Изменяемое окно")
                                        .position(1000, 500)
                                        .inner_size(500, 300)
                                        .min_inner_size(400, 250)
                                        .decorations(false)
                                        .resizable(true)
                                        .focused(false));
    if (!sizer) return std::unexpected(sizer.error());
    standin::add_foreign_window(
        {.class_name = "Notepad", .title = "Заметки <b>не разметка</b>", .rect = {200, 200, 900, 700}});
    TrayIconSpec tray;
    tray.id = "main";
    tray.tooltip = "Эхо";
    tray.menu = {{"hello", "Сказать привет"}, {"quit", "Выход"}};
    tray.on_menu = [](const ShellHandle& h, const std::string& item) {
        if (item == "quit")
            h.exit(0);
        else
            h.emit_all("echo:tray", item);
    };
    return shell.create_tray(std::move(tray));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path assets;
    std::optional<std::uint16_t> port;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--assets" && i + 1 < argc)
            assets = argv[++i];
        else if (a == "--port" && i + 1 < argc)
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    }
    if (assets.empty() || !fs::is_regular_file(assets / "index.html")) {
        std::fprintf(stderr, "[echo] usage: kelvane_echo_app --assets <folder with index.html> [--port <n>]\n");
        return 2;
    }

    standin::set_monitors(
        {{.rect = {0, 0, 1920, 1080}, .scale = 1.0, .primary = true}, {.rect = {1920, 0, 3200, 1024}, .scale = 1.25}},
        false);

    host::BrowserHostOptions options;
    options.port = port;
    options.lookup = [assets](std::string_view path) { return lookup(assets, path); };
    options.screen.describe = [] { return standin::describe_screen().dump(); };
    options.screen.pointer_move = [](int x, int y) { standin::move_pointer({x, y}); };
    options.screen.input = [](const host::ScreenInput& in) {
        standin::set_input_state({in.left, in.right, in.middle, in.shift, in.ctrl, in.alt});
    };
    options.screen.tray_invoke = [](std::uint32_t icon, std::uint32_t item) { standin::invoke_tray_item(icon, item); };
    auto browser = std::make_shared<host::BrowserHost>(std::move(options));
    if (auto started = browser->start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    standin::set_change_callback([weak = std::weak_ptr(browser)] {
        if (auto b = weak.lock()) b->screen_changed();
    });

    AppConfig config;
    config.info = {"Kelvane Echo", "0.1.0", "app.kelvane.echo"};
    config.args.assign(argv, argv + argc);
    config.host = browser;
    config.permission_check = [](std::string_view, std::string_view, std::string_view, bool local) { return local; };
    config.request_handler = handle;
    config.setup = setup;
    auto app = App::build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "[echo] %s\n", app.error().c_str());
        return 1;
    }
    std::cout << "screen " << browser->screen_url() << std::endl;
    if (auto w = browser->write_screen_address(standin::sim_root() + "/screen-url"); !w)
        std::fprintf(stderr, "%s\n", w.error().c_str());
    int code = app->run();
    standin::set_change_callback({});
    browser->stop();
    return code;
}
