#pragma once
// The stand-in desktop's control interface: what the user, the other programs and Windows
// itself would do to the desktop. Tests and the browser host's virtual screen drive the
// model through it. It exists only in the stand-in build (never include it from subsystem
// code that must also build for Windows).
//
// Stand-in root: the folder named by KELVANE_SIM_ROOT (default <temp>/kelvane-sim), read at
// the first use of the model and again by reset(). Files in it:
//   monitors.json   the monitor configuration (format below); written by set_monitors
//   registry.json   the registry (registry.hpp)
//   explorer.json   Explorer's desktop folder flags (folder_view.hpp)
//   appbars.json    application desktop toolbar registrations and strips (appbar.hpp)
//   calls.jsonl     one JSON line per recorded call, appended by every process
//   consent         the answer of the consent prompt (admin_control.hpp)
//   windows.json    other programs' windows that exist from the start (read only):
//                   { "windows": [ { "class": "AppWindow", "title": "...", "exe": "...",
//                     "monitor": 0, "maximised": true } or { ..., "rect": [l, t, r, b] } ] },
//                   each in turn the frontmost and foreground window
//   certs/*.pem     the user's certificate store: CAs the HTTPS client trusts besides the
//                   system's (https.hpp); read at each request, never by the Windows build
//   updater.pub     a minisign public key the updater trusts in place of the built-in one
//                   (updater_key.hpp); read at each update check
//
// monitors.json:
//   { "monitors": [
//       { "name": "\\\\.\\DISPLAY1",      // optional, default \\.\DISPLAY<n> (n from 1)
//         "x": 0, "y": 0, "width": 1920, "height": 1080,
//         "scale": 1.0,                   // optional, default 1.0; DPI = round(96 * scale)
//         "primary": true,                // optional; default: the first monitor
//         "taskbar": "bottom",            // optional: "bottom" (default), "top", "left",
//                                         // "right" or "none"
//         "taskbar_size": 48 }            // optional, default 48 physical pixels
//   ] }
// Missing or unreadable: one 1920x1080 monitor at 0,0, scale 1.0, taskbar 48 px at the bottom.
//
// The model starts with Explorer running: a "Progman" window titled "Program Manager"
// (with a "SHELLDLL_DefView" child holding a "SysListView32") at the bottom of the z-order
// covering the virtual screen, a topmost "Shell_TrayWnd" on the primary monitor's taskbar
// and a "Shell_SecondaryTrayWnd" on every other monitor with a taskbar, all owned by the
// process "C:\Windows\explorer.exe". Progman is the first foreground window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/types.hpp"

namespace kelvane::platform::standin {

enum class TaskbarEdge { Bottom, Top, Left, Right, None };

struct MonitorConfig {
    std::string name;  // empty: \\.\DISPLAY<n>
    RECT rect{0, 0, 1920, 1080};
    double scale = 1.0;
    bool primary = false;  // none marked: the first one
    TaskbarEdge taskbar = TaskbarEdge::Bottom;
    int taskbar_size = 48;
};

// The stand-in root folder in use.
std::string sim_root();

// Back to the start state, as a fresh process would find it: re-reads KELVANE_SIM_ROOT and
// monitors.json, forgets every window, hook, queue item, tray icon, recorded call and the
// pointer (0,0), and starts Explorer again. The files under the root stay (so a test can
// stand for "the next process" with reset(false)); `clear_files` removes them first.
void reset(bool clear_files = false);

// ---- monitors (each change sends WM_DISPLAYCHANGE to every top-level window) ----
std::vector<MonitorConfig> monitor_configs();
// Replaces the monitor list and writes monitors.json (when `persist`).
void set_monitors(const std::vector<MonitorConfig>& monitors, bool persist = true);
void add_monitor(const MonitorConfig& monitor, bool persist = true);
bool remove_monitor(std::size_t index, bool persist = true);

// ---- pointer ----
// As the user moving the mouse: the move passes the low-level mouse hooks (mouse_hook.hpp),
// which may swallow it.
void move_pointer(POINT pt);
// The mouse buttons and modifier keys held down, as GetAsyncKeyState reports them
// (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_MENU); the keys are the
// same state set_key_state sets and GetKeyState reads.
struct InputState {
    bool left = false, right = false, middle = false;
    bool shift = false, ctrl = false, alt = false;
    bool operator==(const InputState&) const = default;
};
InputState input_state();
// As the user pressing and releasing them at the pointer: a button that goes down makes the
// window under the pointer (window_from_point) the foreground window, as a click does,
// unless it has WS_EX_NOACTIVATE.
void set_input_state(const InputState& state);
// The left and right buttons only; the rest stays as it is.
void set_mouse_buttons(bool left, bool right);
// How many low-level mouse hooks are installed.
std::size_t mouse_hook_count();
// The top-level window that a click at the point reaches: the frontmost visible, not
// minimised window containing it, passing through layered windows with WS_EX_TRANSPARENT
// and through a window whose region leaves the point out. Null over no window.
HWND window_from_point(POINT pt);

// ---- windows of other programs ----
struct ForeignWindow {
    std::string class_name;
    std::string title;
    RECT rect;
    DWORD pid = 4242;
    std::string exe = "C:\\Program Files\\Other\\other.exe";  // its process image path
    bool protected_process = false;                           // the limited query of its process fails
    DWORD ex_style = 0;
    bool visible = true;
    bool minimised = false;
    bool topmost = false;
    DWORD cloaked = 0;  // DWMWA_CLOAKED (e.g. 2: on another virtual desktop)
    HWND parent;        // empty: top-level
    HWND owner;         // empty: unowned (GetWindow with GW_OWNER)
};
// Adds the window at the top of its band (without making it the foreground).
HWND add_foreign_window(const ForeignWindow& window);
// A maximised window covering the monitor's work area, or a full-screen one covering the
// whole monitor, made the foreground window.
HWND add_maximised_window(std::size_t monitor_index, const std::string& title, const std::string& exe, DWORD pid);
HWND add_fullscreen_window(std::size_t monitor_index, const std::string& title, const std::string& exe, DWORD pid);
struct WindowPatch {
    std::optional<std::string> title;  // raises EVENT_OBJECT_NAMECHANGE
    std::optional<RECT> rect;
    std::optional<bool> visible;
    std::optional<bool> minimised;
    std::optional<DWORD> ex_style;
    std::optional<DWORD> cloaked;
};
bool modify_window(HWND hwnd, const WindowPatch& patch);
bool remove_window(HWND hwnd);
// As a click on the window: it becomes the foreground window (raising the hook event),
// even when it has WS_EX_NOACTIVATE.
bool set_foreground(HWND hwnd);

// ---- Explorer ----
// Stop + start: the Explorer windows are made anew (new handles, new pid), every app-bar
// registration and strip is forgotten, then "TaskbarCreated" is posted to every top-level
// window of this process.
void restart_explorer();
void stop_explorer();   // its windows go, the folder view cannot be opened
void start_explorer();  // without the broadcast
bool explorer_running();

// ---- Explorer's desktop items (folder_view.hpp, shell_folders.hpp) ----
// The two Desktop folders (created when missing) and the Trash folder.
std::string user_desktop_dir();
std::string public_desktop_dir();
std::string trash_dir();
// As the user dragging an icon in Explorer: its position in screen pixels.
void set_desktop_item_position(const std::string& parsing_name, POINT screen);
// The icon spacing the view reports; nothing: the view reports none.
void set_desktop_view_spacing(std::optional<POINT> spacing);
// Moves a file or folder into the Trash as a file manager does (an info file beside it).
bool move_to_trash(const std::string& path);

// ---- shell items (shell_items.hpp) ----
struct MenuVerb {
    std::string verb, text;
};
// Verbs every item's menu gets after its own, as an installed extension would add them.
void set_extra_menu_verbs(std::vector<MenuVerb> verbs);
// Ends the menu that TrackPopupMenuEx shows with that command id (0: dismissed, as Escape
// or a click elsewhere). False when no menu shows.
bool choose_menu_item(UINT id);
// As the user holding a key down (GetKeyState).
void set_key_state(int virtual_key, bool down);
// The answers of the next confirmations SHFileOperationW asks, in order (yes when none).
void script_confirmations(std::vector<bool> answers);
// The answer of the next open dialog, taken at once without showing it (nothing: cancel).
void script_open_dialog(std::optional<std::string> path);
// Answers the open dialog that shows (nothing: cancel). False when none shows.
bool answer_open_dialog(std::optional<std::string> path);
// The results of the next ShellExecuteW calls, in order, as when Windows refuses to start a
// program (32 or less). Each such call is recorded and does nothing else.
void script_shell_execute_results(std::vector<std::intptr_t> results);
// CreateWindowExW of the class fails from now on, as when the system refuses a window.
void refuse_window_class(std::string class_name);

// ---- recorded calls (facilities without a useful model) ----
struct RecordedCall {
    std::string name;               // e.g. "ShellExecuteW"
    std::vector<std::string> args;  // the arguments as texts
};
std::vector<RecordedCall> recorded_calls();
void clear_recorded_calls();
// Used by the backend; also appends the call to calls.jsonl.
void record_call(std::string name, std::vector<std::string> args);

// ---- session ----
// The user logs off or the system shuts down: the handler of watch_exit_requests gets
// ExitRequest::SessionEnd on its thread (exit_requests.hpp). Nothing when not watched.
void end_session();

// ---- tray ----
// Chooses the item of the icon's menu as a click would; the icon's handler runs on its
// thread's message loop. False for an unknown icon or item, or a disabled item.
bool invoke_tray_item(UINT icon_id, UINT item_id);

// ---- the whole screen, for the virtual screen page ----
// { "monitors": [ {index, handle, name, rect, work, scale, dpi, primary} ],
//   "windows":  [ front to back: {handle, class, title, rect, visible, minimised, ex_style,
//                 topmost, pid, own, foreground, layered_alpha (or null),
//                 region (null or [{rect, ellipse_width, ellipse_height}]), owner} ],
//   "appbars":  [ {handle, pid, edge, rect (or null), callback} ],
//   "tray":     [ {id, tip, has_image, menu: [{id, text, enabled}]} ],
//   "pointer":  {x, y},
//   "menu":     null or the menu TrackPopupMenuEx shows: {x, y, items: [{id, text}]},
//   "dialog":   null or the open dialog that shows: {title, filters: [{name, spec}]},
//   "consent":  null or the consent prompt that shows: {id, program, parameters},
//   "foreground": handle, "explorer_running": bool, "change": counter }
// Rectangles are [left, top, right, bottom]; handles are numbers.
nlohmann::json describe_screen();
// Grows on every change of anything describe_screen shows.
std::uint64_t change_counter();
// Called (on the changing thread, outside the model's lock) after each change. Keep it
// quick; an empty function removes it.
void set_change_callback(std::function<void()> callback);

}  // namespace kelvane::platform::standin
