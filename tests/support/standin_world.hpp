#pragma once
// A fresh stand-in desktop and program state for one in-process test: its own stand-in
// root with the given monitors, its own data folder, and every process-wide registry of
// the bar, desktop, settings and hub code emptied. Stand-in builds only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "desk/desk_state.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "platform/messages.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/window.hpp"
#include "shell/handle.hpp"
#include "shell/monitors.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"
#include "support/recording_shell.hpp"
#include "support/text_files.hpp"

namespace kelvane::worldtest {

namespace fs = std::filesystem;
namespace standin = kelvane::platform::standin;
using nlohmann::json;

struct Monitor {
    int x = 0, y = 0, width = 1920, height = 1080;
    double scale = 1.0;
    std::string taskbar = "bottom";
};

using testsupport::read_text;
using testsupport::write_text;

class StandinWorld {
public:
    explicit StandinWorld(const std::vector<Monitor>& monitors = {Monitor{}}) {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("kvw" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sim");
        fs::create_directories(root_ / "appdata");
        json list = json::array();
        for (const auto& m : monitors)
            list.push_back({{"x", m.x},
                            {"y", m.y},
                            {"width", m.width},
                            {"height", m.height},
                            {"scale", m.scale},
                            {"taskbar", m.taskbar}});
        write_text(root_ / "sim" / "monitors.json", json{{"monitors", list}}.dump());
        ::setenv("KELVANE_SIM_ROOT", (root_ / "sim").c_str(), 1);
        ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
        standin::reset();
        state::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
        bar::detail::bar_reset_for_tests();
        desk::detail::reset_for_tests();
    }
    ~StandinWorld() {
        state::detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    StandinWorld(const StandinWorld&) = delete;
    StandinWorld& operator=(const StandinWorld&) = delete;

    fs::path sim() const { return root_ / "sim"; }
    fs::path data_dir() const { return root_ / "appdata" / "Kelvane"; }
    void write_settings(const json& s) const { write_text(data_dir() / "settings.json", s.dump()); }

private:
    fs::path root_;
};

using testsupport::RecordingShell;

// A hidden popup with the default window procedure, where a test needs a bar's window.
inline platform::HWND plain_window(int width = 10, int height = 10) {
    namespace pf = kelvane::platform;
    return pf::CreateWindowExW(
        0, "BarTest", "bar", pf::WS_POPUP, 0, 0, width, height, pf::HWND{},
        [](pf::HWND h, pf::UINT m, pf::WPARAM w, pf::LPARAM l) { return pf::DefWindowProcW(h, m, w, l); });
}

inline shell::MonitorInfo monitor_info(int x, int y, int w, int h, double scale) {
    shell::MonitorInfo m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_area = {{x, y}, {w, h}};
    m.scale_factor = scale;
    return m;
}

}  // namespace kelvane::worldtest
