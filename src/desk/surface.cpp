/*
 * Describes the monitor a desktop window is on and routes drags and handoffs to desktop windows by
 * screen point. Both routes pick their target with the same hit test over the app's current
 * windows; a drag then informs every desktop window, a handoff only the one hit.
 */
#include "desk/surface.hpp"

#include <nlohmann/json.hpp>

#include "state/monitor_list.hpp"

namespace kelvane::desk {

using base::Json;

namespace {

bool is_desktop_label(const std::string& label) { return label.starts_with("desktop-"); }

// Turns origin and size into edges: (-1920, 0, 1920, 1080) gives [-1920, 0, 0, 1080].
Json ltrb(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) { return Json::array({x, y, x + w, y + h}); }

}  // namespace

Json desk_surface(const shell::Window& window) {
    auto m = window.current_monitor();
    if (!m) return Json();
    const auto& wa = m->work_area;
    return Json{{"key", state::monitor_key(m->position.x, m->position.y)},
                {"monitor", ltrb(m->position.x, m->position.y, m->size.width, m->size.height)},
                {"work", ltrb(wa.position.x, wa.position.y, wa.size.width, wa.size.height)},
                {"scale", static_cast<double>(m->scale_factor)}};
}

// The first desktop window containing the point wins. Right and bottom edges are exclusive, so
// with left 0 and width 1920, x = 1919 hits and 1920 belongs to the neighbour. Windows without a
// rectangle are skipped.
std::optional<std::string> desk_window_at(const shell::ShellHandle& app, std::int32_t x, std::int32_t y) {
    const std::int64_t px = x, py = y;
    for (const shell::Window& w : app.windows()) {
        if (!is_desktop_label(w.label())) continue;
        auto rect = w.outer_rect();
        if (!rect) continue;
        const std::int64_t left = rect->position.x, top = rect->position.y;
        if (left <= px && px < left + rect->size.width && top <= py && py < top + rect->size.height) return w.label();
    }
    return std::nullopt;
}

// A null entry skips the hit test, so every desktop window receives null and the drag is cleared
// everywhere.
void desk_drag(const shell::ShellHandle& app, const Json& entry, std::int32_t x, std::int32_t y) {
    const auto target = entry.is_null() ? std::nullopt : desk_window_at(app, x, y);
    for (const shell::Window& w : app.windows()) {
        if (!is_desktop_label(w.label())) continue;
        if (target && w.label() == *target)
            w.emit("desk:drag", Json{{"entry", entry}, {"x", x}, {"y", y}});
        else
            w.emit("desk:drag", Json());
    }
}

bool desk_handoff(const shell::ShellHandle& app, Json payload, std::int32_t x, std::int32_t y) {
    const auto target = desk_window_at(app, x, y);
    if (!target) return false;
    // Indexing an array or a string by key would throw, so any non-object payload is replaced;
    // existing x and y are overwritten.
    if (!payload.is_object()) payload = Json::object();
    payload["x"] = x;
    payload["y"] = y;
    // The window can be gone since the hit test, so it is looked up again by label.
    auto window = app.get_window(*target);
    if (!window) return false;
    window->emit("desk:handoff", payload);
    return true;
}

}  // namespace kelvane::desk
