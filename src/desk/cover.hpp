#pragma once
// Whether some other program's window hides a desktop window completely (a maximised or
// full-screen window): the page then pauses its animations. A watch thread checks twice a
// second and tells each desktop page when its state changes.
#include <map>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

// Desktop window label -> covered, kept from the first evaluation of each window on.
base::Guarded<std::map<std::string, bool>>& cover_state();

// The enumeration callback: adds the rectangle of `hwnd` when it is a visible, not
// minimised, activatable, opaque window of another process, not cloaked and not the
// taskbar or the desktop host. Always continues.
bool collect_cover_rect(platform::HWND hwnd, platform::DWORD own_pid, std::vector<platform::RECT>& rects);

// Some rectangle holds the whole window rectangle.
bool is_covered(const platform::RECT& window, const std::vector<platform::RECT>& rects);

// One evaluation: the collected rectangles against every desktop window of the program;
// a new or changed state is stored, written as "[cover] <label> covered=<flag>" and sent
// to that window as "desk:covered".
void cover_pass(const shell::ShellHandle& app, platform::DWORD own_pid);

// The state the page asks for when it starts (false for a window never evaluated).
bool desk_covered(const std::string& label);

// The watch thread: a pass twice a second.
void cover_watch(shell::ShellHandle app);

}  // namespace kelvane::desk
