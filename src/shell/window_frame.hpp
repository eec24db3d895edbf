#pragma once
// The frame of a window built resizable and without decorations. The web view covers the
// client area and takes every press that lands on it, so the window keeps a thin band of
// its own around the client area (its non-client area) where the pointer sizes it, with
// the system's own cursors and size loop. The band paints nothing of its own and casts no
// shadow: it is no system frame.
#include <optional>
#include <string_view>

#include "platform/window.hpp"

namespace kelvane::shell {

// The band's width in logical pixels; corners reach twice as far along each edge.
inline constexpr double kResizeBandLogical = 4;

// What a point (screen pixels) of a window with the outer rectangle `window` and a band of
// `band` pixels is: an edge or a corner code within the band, HTCLIENT inside it,
// HTNOWHERE outside the window. A band of 0 sizes nothing.
platform::LRESULT frame_hit_test(const platform::RECT& window, platform::POINT pt, int band);

// The client rectangle of such a window whose outer rectangle is `window`: the band off
// each side, never less than empty.
platform::RECT frame_client_rect(const platform::RECT& window, int band);

// The sizing code of a direction a page names ("North", "SouthEast", ...), none for any
// other text.
std::optional<platform::LRESULT> resize_direction_code(std::string_view direction);

// The outer size below which sizing stops: the minimum client size plus what the window
// has around its client area now (outer minus client).
platform::POINT min_track_size(int min_client_width, int min_client_height, const platform::RECT& window,
                               const platform::RECT& client);

}  // namespace kelvane::shell
