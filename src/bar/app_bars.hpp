#pragma once
// The bar windows: one per monitor along its top edge, each registered with the shell as
// an application desktop toolbar, kept in one process-wide registry.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "shell/handle.hpp"
#include "state/settings.hpp"

namespace kelvane::bar {

inline constexpr platform::UINT kAppBarCallbackMessage = 0x8042;
inline constexpr platform::UINT_PTR kBarSubclassId = 0xBA5;

// Logical pixels.
struct BarMetrics {
    double height = 40;
    double top = 6;
    double side = 10;
};

// From bar_theme's height, top, side read as the page reads them (theme_number.hpp;
// defaults 40, 6, 10), clamped to 28..56, 0..20 and 0..60.
BarMetrics bar_metrics(const state::Settings& settings);

// Physical pixels of one bar; bottom is always the top gap.
struct BarPixels {
    std::int32_t height = 0;
    std::int32_t top = 0;
    std::int32_t side = 0;
    std::int32_t bottom = 0;
    bool operator==(const BarPixels&) const = default;
};
BarPixels bar_pixels(const BarMetrics& metrics, double scale);

// The mode of one monitor's bar, read from the settings' text once (bar_modes.hpp).
enum class BarMode : std::uint8_t {
    Auto,    // shown on demand by auto-hide; nothing reserved
    Pinned,  // the shell reserves a strip for it
    Float,   // always shown over other windows; nothing reserved
    Off,     // hidden
};

struct AppBarEntry {
    std::string label;
    platform::HWND window;
    platform::RECT monitor;  // the whole monitor, physical pixels
    platform::RECT bar;      // where the bar was last placed; zero until then
    std::int32_t height = 0;
    std::int32_t top = 0;
    std::int32_t side = 0;
    std::int32_t bottom = 0;
    BarMode mode = BarMode::Auto;  // auto until the first mode change applies the settings

    bool reserve() const { return mode == BarMode::Pinned; }  // the shell reserves a strip
    bool autohide() const { return mode == BarMode::Auto; }
    bool visible() const { return mode != BarMode::Off; }
};

// A copy of every entry, in creation (monitor) order.
std::vector<AppBarEntry> snapshot_app_bars();
// The same copy into `out`, reusing its storage (the auto-hide tick allocates nothing).
void snapshot_app_bars_into(std::vector<AppBarEntry>& out);
std::optional<AppBarEntry> find_app_bar(const std::string& label);

// Appends one entry (the creation step).
void add_app_bar(AppBarEntry entry);

// Changes one entry's fields under the lock; false when the label is not registered.
bool set_app_bar_mode(const std::string& label, BarMode mode);
bool set_app_bar_monitor(const std::string& label, const platform::RECT& monitor);
// Stores new metrics. nullopt: no such bar; false: the values were already stored.
// On a change, `visible` tells whether the bar is shown.
struct MetricsChange {
    bool changed = false;
    bool visible = false;
};
std::optional<MetricsChange> set_app_bar_pixels(const std::string& label, const BarPixels& pixels);

// Takes every entry out of the registry and sends ABM_REMOVE for each; a second call
// finds nothing to do.
void remove_app_bars();
// Registers these entries (a snapshot taken before remove_app_bars) with the shell again
// and places them, as when the program goes on running after all. Main thread.
void restore_app_bars(const std::vector<AppBarEntry>& entries);

// Places the registered bar of this window: asks the shell for its strip when it reserves
// one, stores the bar rectangle and moves the window topmost there without activating it.
void position_app_bar(platform::HWND window);

// The message id of "TaskbarCreated", registered before the first bar.
platform::UINT taskbar_created_message();

// The per-monitor creation step: builds "bar-<n>", sets its styles, registers it with the
// shell, subclasses it, adds its entry, places and shows it.
std::expected<void, std::string> create_bar_window(const shell::ShellHandle& app, std::size_t n,
                                                   const shell::MonitorInfo& monitor);

// Steps after the window exists: styles, registration with the shell, subclass, registry
// entry (mode auto until the modes apply), placement, shown without activation. The
// subclass keeps its own copy of `app` for the jobs the window's messages start (none
// without a shell); the copy goes with the window.
void register_bar_window(const shell::ShellHandle& app, platform::HWND hwnd, std::size_t n,
                         const shell::MonitorInfo& monitor, const BarMetrics& metrics);

// `ref` is the shell handle register_bar_window gave the subclass.
platform::LRESULT bar_subclass_proc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM wparam,
                                    platform::LPARAM lparam, platform::UINT_PTR id, platform::DWORD_PTR ref);

namespace detail {
// Empties every process-wide value of the bar code: registry, island regions, the
// mode-change flag and the sticky edge.
void bar_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::bar
