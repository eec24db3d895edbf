#include "shell/window_frame.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvane::shell {

namespace pf = kelvane::platform;

pf::LRESULT frame_hit_test(const pf::RECT& window, pf::POINT pt, int band) {
    if (pt.x < window.left || pt.x >= window.right || pt.y < window.top || pt.y >= window.bottom) return pf::HTNOWHERE;
    if (band <= 0) return pf::HTCLIENT;
    const int corner = 2 * band;
    const bool left = pt.x < window.left + band, right = pt.x >= window.right - band;
    const bool top = pt.y < window.top + band, bottom = pt.y >= window.bottom - band;
    const bool near_left = pt.x < window.left + corner, near_right = pt.x >= window.right - corner;
    const bool near_top = pt.y < window.top + corner, near_bottom = pt.y >= window.bottom - corner;
    if ((top && near_left) || (left && near_top)) return pf::HTTOPLEFT;
    if ((top && near_right) || (right && near_top)) return pf::HTTOPRIGHT;
    if ((bottom && near_left) || (left && near_bottom)) return pf::HTBOTTOMLEFT;
    if ((bottom && near_right) || (right && near_bottom)) return pf::HTBOTTOMRIGHT;
    if (left) return pf::HTLEFT;
    if (right) return pf::HTRIGHT;
    if (top) return pf::HTTOP;
    if (bottom) return pf::HTBOTTOM;
    return pf::HTCLIENT;
}

pf::RECT frame_client_rect(const pf::RECT& window, int band) {
    pf::RECT r{window.left + band, window.top + band, window.right - band, window.bottom - band};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

std::optional<pf::LRESULT> resize_direction_code(std::string_view direction) {
    static constexpr std::array<std::pair<std::string_view, pf::LRESULT>, 8> kCodes{{
        {"North", pf::HTTOP},
        {"South", pf::HTBOTTOM},
        {"East", pf::HTRIGHT},
        {"West", pf::HTLEFT},
        {"NorthEast", pf::HTTOPRIGHT},
        {"NorthWest", pf::HTTOPLEFT},
        {"SouthEast", pf::HTBOTTOMRIGHT},
        {"SouthWest", pf::HTBOTTOMLEFT},
    }};
    for (const auto& [name, code] : kCodes)
        if (name == direction) return code;
    return std::nullopt;
}

pf::POINT min_track_size(int min_client_width, int min_client_height, const pf::RECT& window, const pf::RECT& client) {
    const int frame_w = std::max<int>(0, window.width() - client.width());
    const int frame_h = std::max<int>(0, window.height() - client.height());
    return pf::POINT{min_client_width + frame_w, min_client_height + frame_h};
}

}  // namespace kelvane::shell
