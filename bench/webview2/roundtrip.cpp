// bench_webview2_roundtrip: one view whose page sends `echo` requests one after the other
// and times each from postMessage to its reply; the host answers each at once. Prints the
// median and the 95th percentile. Without a runtime it prints why and ends with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/host/webview2/webview2_host.hpp"

namespace {

using namespace kelvane::shell;
using namespace kelvane::shell::host::webview2;

constexpr int kRequests = 500;

const char* kPage = "<!doctype html><html><head><script src=\"/bench.js\"></script></head><body></body></html>";

// The page's side: the transport's framing, without the UI.
std::string bench_script() {
    return "(async () => {"
           "  const w = window.chrome.webview; const waiting = new Map(); let id = 1;"
           "  w.addEventListener('message', (e) => { const r = waiting.get(e.data.id); if (r) { "
           "waiting.delete(e.data.id); r(); } });"
           "  const ask = () => new Promise((r) => { const i = id++; waiting.set(i, r);"
           "    w.postMessage(JSON.stringify({ id: i, cmd: 'echo', args: {} })); });"
           "  for (let i = 0; i < 20; i++) await ask();"
           "  const t = [];"
           "  for (let i = 0; i < " +
           std::to_string(kRequests) +
           "; i++) { const t0 = performance.now(); await ask(); t.push(performance.now() - t0); }"
           "  t.sort((a, b) => a - b);"
           "  w.postMessage(JSON.stringify({ id: id++, cmd: 'done', args: { median: t[t.length >> 1], p95: "
           "t[Math.floor(t.length * 0.95)] } }));"
           "})();";
}

LRESULT CALLBACK window_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

}  // namespace

int wmain() {
    WebView2HostOptions o;
    const std::string script = bench_script();
    o.lookup = [&script](std::string_view path) -> std::optional<Asset> {
        if (path == "/bench.js") return Asset{script, "text/javascript", "", ""};
        return Asset{kPage, "text/html", "", ""};
    };
    o.identifier = "app.kelvane.bench";
    if (const char* local = std::getenv("LOCALAPPDATA")) o.local_app_data = local;
    auto made = make_webview2_host(std::move(o));
    if (!made) {
        std::printf("[bench] webview2 round trip: skipped: %s\n", made.error().reason.c_str());
        return 0;
    }
    std::shared_ptr<WebViewHost> host = *made;
    int status = 1;
    WebViewHost::Callbacks cb;
    cb.on_request = [&](HostRequest r) {
        if (r.command == "echo") {
            host->reply(r.label, r.page_id, r.request_id, ReplyJson{"null"});
        } else if (r.command == "done" && r.args) {
            std::printf("[bench] webview2 round trip: median %.3f ms, p95 %.3f ms over %d requests\n",
                        (*r.args)["median"].get<double>(), (*r.args)["p95"].get<double>(), kRequests);
            status = 0;
            PostQuitMessage(0);
        }
    };
    host->set_callbacks(std::move(cb));

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvaneBenchWebView";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd) {
        std::printf("[bench] webview2 round trip: skipped: no window (error %lu)\n", GetLastError());
        return 0;
    }
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    ViewOptions v;
    v.label = "bench";
    host->create_view(v, reinterpret_cast<std::uintptr_t>(hwnd));
    // Bounded: a page that never reports ends the run as a failure.
    SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(2); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (status != 0) std::printf("[bench] webview2 round trip: no result within 60 s\n");
    return status;
}
