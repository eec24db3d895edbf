#pragma once
// The page the benchmark servers serve: no framework, just the bridge connection a real
// page makes (meta element, WebSocket, "loaded").
#include <optional>
#include <string_view>

#include "shell/asset.hpp"

namespace kelvane::bench {

inline std::optional<shell::Asset> bench_lookup(std::string_view path) {
    if (path == "/page.js")
        return shell::Asset{
            "const c = JSON.parse(document.querySelector('meta[name=\"kelvane-bridge\"]').content);\n"
            "const ws = new WebSocket(`ws://${location.host}/bridge?view=${c.token}&page=${c.page}`);\n"
            "ws.onopen = () => { ws.send('{\"loaded\":true}'); document.title = 'connected'; };\n"
            "ws.onclose = () => { document.title = 'closed'; };\n",
            "text/javascript"};
    return shell::Asset{
        "<!doctype html><html><head><title>page</title><script src=\"/page.js\" defer></script>"
        "</head><body></body></html>",
        "text/html"};
}

}  // namespace kelvane::bench
