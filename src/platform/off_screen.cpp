// The switch both backends read before they show a window, register an app bar or hide
// Explorer's icons.
#include "platform/off_screen.hpp"

#include <atomic>

#include "platform/appbar.hpp"

namespace kelvane::platform {
namespace {
std::atomic<bool> g_off_screen{false};
}

void keep_windows_off_screen(bool on) { g_off_screen.store(on); }
bool windows_off_screen() { return g_off_screen.load(); }

bool appbar_own_message(DWORD message) {
    return message == ABM_NEW || message == ABM_REMOVE || message == ABM_QUERYPOS || message == ABM_SETPOS ||
           message == ABM_ACTIVATE || message == ABM_WINDOWPOSCHANGED || message == ABM_SETAUTOHIDEBAR;
}

}  // namespace kelvane::platform
