#pragma once
// Internal state of the stand-in desktop. One process-wide model behind one mutex; every
// public operation takes it through a Tx, which also collects what must run after the lock
// is released (queue wake-ups, the change callback). Window procedures, hooks and tray
// handlers never run under the lock: they are queued for their thread and run by
// dispatch_one_message(), or called directly by deliver() outside any Tx.
#include <semaphore.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/appbar.hpp"
#include "platform/hooks.hpp"
#include "platform/monitor.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform::standin::detail {

struct Subclass {
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR ref;
};

struct Win {
    HWND h;
    std::string cls, title;
    std::string folder;  // a file window's folder (windows.json), whose files the screen lists
    DWORD pid = 0, tid = 0;
    DWORD style = 0, ex_style = 0;  // ex_style without WS_EX_TOPMOST; `topmost` holds that
    RECT rect, restore_rect;
    bool visible = false, minimised = false, maximised = false, topmost = false;
    HWND parent, owner;
    std::vector<HWND> children;  // front to back
    std::optional<std::vector<RegionPart>> region;
    bool layered_set = false;
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD lwa_flags = 0;
    std::vector<Subclass> subclasses;  // installation order; the last runs first
    std::shared_ptr<WNDPROC> proc;     // windows of this process only
    bool own = false;
    bool explorer = false;
    DWORD cloaked = 0;              // DWMWA_CLOAKED
    DWORD nc_rendering_policy = 0;  // DWMWA_NCRENDERING_POLICY as last set
};

struct ForeignProc {
    std::string exe;
    bool protected_process = false;
    std::uint64_t created = 0;  // creation time (FILETIME count); 0: unknown
};

struct Hook {
    HWINEVENTHOOK h;
    DWORD min = 0, max = 0;
    WINEVENTPROC proc = nullptr;
    DWORD pid_filter = 0, tid_filter = 0, flags = 0;
    DWORD owner_tid = 0;
};

struct MouseHook {
    HHOOK h;
    HOOKPROC proc = nullptr;
    DWORD owner_tid = 0;
};

struct TrayEntry {
    NotifyIcon icon;
    DWORD tid = 0;
};

struct Queue {
    Queue() { ::sem_init(&rest, 0, 0); }
    ~Queue() { ::sem_destroy(&rest); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    std::deque<std::function<void()>> sent, posted;
    std::deque<MSG> thread_msgs;  // PostThreadMessageW, taken by GetMessageW
    std::condition_variable cv;
    // The thread rests in wait_for_messages on `rest`, not on `cv`: a thread woken from a
    // condition variable takes the model's lock back marked as contended, so each wake-up
    // would cost it one more system call when it unlocks. Posted at most once per rest.
    sem_t rest;
    bool resting = false;
    bool woken = false;
    std::function<void()> wakeup;
    std::uint64_t replies = 0;  // grows when a reply to one of this thread's sends arrives
};

// The shell items' side of the model (shell_items.hpp).
struct MenuEntry {
    UINT id = 0;
    std::string verb, text;
};
struct TrackedMenu {
    std::uintptr_t menu = 0;
    DWORD tid = 0;
    POINT pt;
    std::optional<UINT> answer;
};
// A consent prompt of an elevated start that the user answers on the virtual screen.
struct ConsentShown {
    std::uint64_t id = 0;
    std::string program, parameters;
    std::optional<bool> answer;  // yes or no, once chosen
};
struct OpenDialogShown {
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;
    DWORD tid = 0;
    bool answered = false;
    std::optional<std::string> answer;
};

struct Monitor {
    MonitorConfig cfg;
    HMONITOR h;
};

// One app-bar registration as appbars.json keeps it.
struct AppBarRec {
    std::uintptr_t hwnd = 0;
    DWORD pid = 0;
    UINT callback = 0;
    std::optional<UINT> edge;  // set by ABM_SETPOS
    std::optional<RECT> rect;  // the reserved strip
};
struct AppBarFile {
    std::vector<AppBarRec> bars;  // registration order
    LPARAM taskbar_state = ABS_ALWAYSONTOP;
    // Registrations of processes that have ended, left out by read_appbars (not kept in the
    // file): the next write removes them from the file too.
    std::size_t dropped = 0;
};

// The system's move or size loop for one window, from a press on its title bar or frame
// (WM_NCLBUTTONDOWN) until the left button comes up; pointer moves meanwhile move the edge.
struct SizeMove {
    HWND h;
    LRESULT code = 0;  // HTCAPTION or one of the edge and corner codes
    POINT start;       // the pointer when the loop began
    RECT start_rect;
    POINT min_track;  // WM_GETMINMAXINFO's ptMinTrackSize
};

// Where the window's rectangle is with the pointer at `now`: the edges the code names follow
// the pointer, the others stay, and no side passes the minimum size.
RECT size_move_rect(const SizeMove& loop, POINT now);

struct Model {
    std::mutex m;
    bool initialised = false;
    std::string root;
    DWORD self_pid = 0;

    std::vector<Monitor> monitors;
    std::uintptr_t next_monitor = 0x10001;

    std::unordered_map<HWND, Win> windows;
    std::vector<HWND> zorder;  // top-level windows, front to back
    std::uintptr_t next_hwnd = 0x10010;
    HWND foreground;

    std::map<DWORD, ForeignProc> procs;
    std::vector<Hook> hooks;
    std::uintptr_t next_hook = 0x5001;
    std::vector<MouseHook> mouse_hooks;  // installation order; the newest runs first
    bool left_button = false, right_button = false, middle_button = false;
    std::map<UINT, TrayEntry> tray;
    POINT pointer;
    std::map<DWORD, std::unique_ptr<Queue>> queues;
    std::map<std::string, UINT> registered_messages;
    UINT next_message = 0xC000;
    std::vector<RecordedCall> calls;

    bool explorer_running = false;
    DWORD explorer_pid = 0;
    std::uint64_t explorer_generation = 0;
    std::map<std::uintptr_t, bool> fullscreen;  // HMONITOR value -> a full-screen app is up

    std::map<std::uintptr_t, std::vector<MenuEntry>> menus;
    std::uintptr_t next_menu = 0x7001;
    std::vector<MenuVerb> extra_verbs;
    std::optional<TrackedMenu> tracked_menu;
    std::optional<SizeMove> size_move;
    std::map<int, bool> keys_down;
    std::deque<bool> confirmations;
    std::deque<std::optional<std::string>> dialog_script;
    std::optional<OpenDialogShown> open_dialog;
    std::condition_variable dialog_cv;
    std::deque<ConsentShown> consents;  // waiting to be answered; the first one shows
    std::uint64_t next_consent = 1;
    std::condition_variable consent_cv;
    std::vector<std::string> refused_classes;

    std::uint64_t change = 0;
    std::shared_ptr<std::function<void()>> change_cb;
    // Called after every change and every mouse button change (desktop_events.hpp).
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> desktop_watchers;
    std::uint64_t next_desktop_watch = 1;

    Queue& queue(DWORD tid) {
        auto& q = queues[tid];
        if (!q) q = std::make_unique<Queue>();
        return *q;
    }
    Win* find(HWND h) {
        auto it = windows.find(h);
        return it == windows.end() ? nullptr : &it->second;
    }
};

Model& model_raw();
DWORD current_tid();

// A locked transaction on the model.
class Tx {
public:
    Tx();
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    Model& md;
    std::unique_lock<std::mutex> lk;
    std::vector<std::function<void()>> after;
    bool changed = false;
    bool input = false;  // a mouse button changed: a desktop event, not a change of the model

    void touch() { changed = true; }
    // Queues an item for the thread's loop and arranges its wake-up.
    void enqueue(DWORD tid, std::function<void()> item, bool sent = false);
    void wake(DWORD tid);
    // Ends the rest of the queue's thread in wait_for_messages, if it rests: at once, or
    // once the model is unlocked.
    void end_rest(Queue& q, bool at_once);
};

// ---- helpers, all called with a Tx held ----
void ensure_initialised(Tx& tx);
void post_window_message(Tx& tx, HWND h, UINT msg, WPARAM wp, LPARAM lp);
void post_to_own_top_levels(Tx& tx, UINT msg, WPARAM wp, LPARAM lp);
void fire_winevent(Tx& tx, DWORD event, HWND h);
void set_foreground_locked(Tx& tx, HWND h);
// standin::window_from_point under a held transaction.
HWND window_from_point_locked(Tx& tx, POINT pt);
void foreground_fallback(Tx& tx);
void update_fullscreen(Tx& tx);
HWND create_window_locked(Tx& tx, Win w, bool front);
void destroy_window_locked(Tx& tx, HWND h);
void place_in_zorder(Tx& tx, Win& w, HWND insert_after);
std::vector<RECT> work_areas(Tx& tx);
void after_work_area_change(Tx& tx, const std::vector<RECT>& before);
std::size_t monitor_index_from_rect(const Model& md, const RECT& rc, bool* overlaps);
RECT taskbar_rect(const MonitorConfig& cfg);
void load_monitors(Tx& tx);
// The other programs' windows of windows.json, added at the start (control.hpp).
void load_foreign_windows(Tx& tx);
void normalise_monitors(std::vector<MonitorConfig>& list);
void apply_monitor_list(Tx& tx, std::vector<MonitorConfig> list);
void save_monitors(Tx& tx);
void start_explorer_locked(Tx& tx);
void stop_explorer_locked(Tx& tx);
void reset_locked(Tx& tx, bool clear_files);
// The registrations in appbars.json, without those whose process has ended.
AppBarFile read_appbars(const Model& md);
void write_appbars(const Model& md, const AppBarFile& f);
void record_call_locked(Tx& tx, std::string name, std::vector<std::string> args, bool to_file);

// The move or size loop after a pointer move: the window follows on its own thread.
void follow_size_move(Tx& tx);
// A left press over one of this program's windows, as Windows handles it: the window's
// thread asks it where the press is (WM_NCHITTEST) and hands a press on its frame to the
// size loop (WM_NCLBUTTONDOWN).
void press_on_frame(Tx& tx, HWND h, POINT pt);

// DefWindowProcW of WM_NCHITTEST and WM_NCLBUTTONDOWN: a frameless window is all client
// area, and a press on a title bar or a sizing frame's edge starts the loop while the left
// button is down. Must be called without a Tx, on the window's thread.
LRESULT frame_default(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Passes a pointer move through the low-level mouse hooks; true when one swallowed it.
// Must be called without a Tx.
bool run_mouse_hooks(POINT pt);

// Delivers a message to one of this thread's windows right now (subclasses, then the
// window procedure). Must be called without a Tx.
LRESULT deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// ---- files under the root ----
std::string default_root();
// Whether the stand-in may change the entry at `path`: an absolute path without "." or ".."
// parts whose folder, with every link in it followed, is the root or lies below it. The
// entry itself may be a link, which is acted on as the link. Must be called without a Tx.
bool inside_root(const std::string& path);
std::string file_path(const Model& md, const char* name);
// base::write_file_atomic with a temporary file per process; creates the root folder.
bool write_file_atomic(const std::string& path, const std::string& content);
// An exclusive advisory lock on <root>/<name>.lock held for the object's life, so that the
// read-modify-write of a file is whole across processes.
class FileLock {
public:
    FileLock(const Model& md, const char* name);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace kelvane::platform::standin::detail
