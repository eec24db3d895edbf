#pragma once
// Plain records the shell hands out: positions and sizes, monitors, run and window events.
#include <cstdint>
#include <functional>
#include <string>

namespace kelvane::shell {

// A closure handed to the main thread or the async runtime.
using Job = std::move_only_function<void()>;

// Names a timer of the main loop; 0 is none.
using TimerId = std::uint64_t;

struct PhysicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct LogicalSize {
    double width = 0;
    double height = 0;
};

// A colour with its opacity, 0-255 each.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

// One monitor as the shell lists it, in physical pixels.
struct MonitorInfo {
    std::string name;
    PhysicalSize size;
    PhysicalPosition position;
    PhysicalRect work_area;
    double scale_factor = 1.0;
    bool primary = false;
    std::uintptr_t handle = 0;  // the HMONITOR value
};

// Events of the main loop, delivered to the run-event callback on the main thread.
enum class RunEventKind {
    Ready,  // the setup step has run; the loop starts
    Exit,   // the loop has ended and delivers nothing more
};
struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    int exit_code = 0;  // for Exit
};

// Events of one window, delivered to its handler on the main thread.
enum class WindowEvent {
    Focused,
    Unfocused,
    Destroyed,
};

}  // namespace kelvane::shell
