#pragma once
// The single popup window that the bar widgets open their panels in: which panel is open,
// from which bar and where, the handshake with its page (popup:show -> popup_ready -> placed
// and shown), closing with its exit animation, and the watcher that closes it on outside
// clicks and when a hover popup's pointer leaves.
//
// Timed parts run on the main loop's timers (the delayed hide, the ready watchdog) or as the
// pure watch step below, so a test drives them on a fake clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bar/sticky.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::bar {

inline constexpr std::chrono::milliseconds kPopupHideDelay{150};
inline constexpr std::chrono::milliseconds kPopupHoverHideDelay{280};
inline constexpr std::chrono::milliseconds kPopupReadyWatchdog{1500};
inline constexpr std::chrono::milliseconds kPopupReopenSuppression{350};
inline constexpr std::chrono::milliseconds kPopupWatchTick{30};
inline constexpr std::chrono::milliseconds kPopupHoverLeaveDelay{120};
inline constexpr std::int32_t kPopupHoverMargin = 2;
inline constexpr double kPopupPlacementMargin = 8;  // logical pixels
inline constexpr std::string_view kPopupLabel = "popup";

// The popup now open.
struct PopupRecord {
    std::string kind;
    std::string from;                      // the label of the bar that opened it
    platform::RECT anchor;                 // the clicked element, screen pixels
    std::optional<platform::RECT> placed;  // where popup_ready last put the window
    bool hover = false;
    std::uint64_t generation = 0;  // popup_generation when it opened or last switched kind
};

struct LastClosedPopup {
    std::string kind;
    std::string from;
    SteadyTime at;
};

struct PopupShared {
    std::optional<PopupRecord> open;
    std::optional<LastClosedPopup> last_closed;
};

// Builds the hidden window "popup" with its focus and page-load handlers and starts the
// popup watcher.
std::expected<void, std::string> create_popup_window(const shell::ShellHandle& app);

// The label of the window that opened the popup now open, into `out` (empty when no popup
// is open); reuses `out`'s storage.
void popup_opened_by(std::string& out);

// ---- the three commands, with the instant they run at ----
// `caller` is the calling window's label, `caller_scale` its scale factor (1.0 when unknown).
void popup_open(const shell::ShellHandle& app, std::string_view kind, const std::array<double, 4>& anchor, bool hover,
                std::string_view caller, double caller_scale, SteadyTime now);
void popup_ready(const shell::ShellHandle& app, std::string_view kind, const std::array<double, 2>& size);
// `record`: an outside click or focus loss, so that click's own popup_open does not reopen.
void close_popup(const shell::ShellHandle& app, bool record, SteadyTime now);

// Hides the window (when it exists), then tells its page.
void hide_popup_window(const shell::ShellHandle& app);

// ---- placement, pure ----
// The anchor in screen pixels: logical [left, top, width, height] of the caller's client
// area at `scale`, from the bar's top-left corner; saturated, never overflowing.
platform::RECT popup_anchor_rect(const platform::RECT& bar, const std::array<double, 4>& anchor, double scale);
// Where a card of `size` logical pixels goes at `scale` under its anchor, inside `monitor`.
platform::RECT popup_placement(const PopupRecord& popup, const platform::RECT& bar, const platform::RECT& monitor,
                               const std::array<double, 2>& size, double scale);

// ---- the watcher, as a pure step and a thin thread ----
struct PopupWatchInput {
    SteadyTime now;
    platform::POINT pointer;
    bool button_down = false;                // left or right
    const PopupRecord* popup = nullptr;      // none: no popup is open
    std::optional<platform::RECT> from_bar;  // the opening bar's rectangle
};
struct PopupWatchMemory {
    std::optional<SteadyTime> leave_since;
    bool was_down = false;
};
enum class PopupWatchAction { None, Close, CloseRecorded };
PopupWatchAction popup_watch_step(const PopupWatchInput& in, PopupWatchMemory& memory);

// One look against the real state, pointer and buttons; false when no popup is open.
bool popup_watch_tick(const shell::ShellHandle& app, PopupWatchMemory& memory, SteadyTime now);
// Looks every 30 ms while a popup is open and rests until the next opening otherwise.
void popup_watch_thread(shell::ShellHandle app);

}  // namespace kelvane::bar
