#pragma once
// A fresh stand-in desktop per test: its own root folder, an emptied model.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/messages.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform::testing {

class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-platform-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("KELVANE_SIM_ROOT", root_.c_str(), 1);
        standin::reset(true);
    }
    void TearDown() override {
        standin::reset(true);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Runs everything queued for this thread.
    static int pump() {
        int n = 0;
        while (dispatch_one_message()) ++n;
        return n;
    }
    std::string root_;
};

}  // namespace kelvane::platform::testing

#include <ostream>
#include <tuple>
#include <vector>

#include "platform/window.hpp"

namespace kelvane::platform {
inline void PrintTo(const RECT& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const HWND& h, std::ostream* os) { *os << "hwnd " << h.value; }
}  // namespace kelvane::platform

namespace kelvane::platform::testing {

// A window of this process whose procedure writes down every message it gets.
struct Recorder {
    struct Msg {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
    };
    std::vector<Msg> msgs;
    HWND hwnd;

    HWND create(RECT rc = RECT{100, 100, 400, 300}, DWORD ex_style = 0, bool visible = true,
                const char* cls = "TestWindow") {
        hwnd = CreateWindowExW(ex_style, cls, "test", WS_POPUP | (visible ? WS_VISIBLE : 0), rc.left, rc.top,
                               rc.width(), rc.height(), HWND{}, [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                   msgs.push_back({m, w, l});
                                   return 0;
                               });
        return hwnd;
    }
    int count(UINT m) const {
        int n = 0;
        for (const auto& x : msgs) n += x.msg == m;
        return n;
    }
    std::vector<Msg> of(UINT m) const {
        std::vector<Msg> out;
        for (const auto& x : msgs)
            if (x.msg == m) out.push_back(x);
        return out;
    }
};

}  // namespace kelvane::platform::testing
