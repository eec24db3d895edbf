// The stand-in desktop's model: its lock, thread queues, message delivery, z-order,
// foreground, full-screen detection, Explorer's windows and the reset.
#include "platform/stand-in/model.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/diag.hpp"
#include "platform/messages.hpp"

namespace kelvane::platform::standin::detail {

namespace {

std::atomic<DWORD> g_next_tid{0x104};
const auto g_start = std::chrono::steady_clock::now();

DWORD now_ms() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count());
}

bool is_shell_class(const std::string& cls) {
    return cls == "Progman" || cls == "WorkerW" || cls == "Shell_TrayWnd" || cls == "Shell_SecondaryTrayWnd";
}

bool contains(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

RECT virtual_rect(const Model& md) {
    if (md.monitors.empty()) return RECT{0, 0, 0, 0};
    RECT r = md.monitors.front().cfg.rect;
    for (const auto& m : md.monitors) {
        r.left = std::min(r.left, m.cfg.rect.left);
        r.top = std::min(r.top, m.cfg.rect.top);
        r.right = std::max(r.right, m.cfg.rect.right);
        r.bottom = std::max(r.bottom, m.cfg.rect.bottom);
    }
    return r;
}

// The frames of messages being delivered on this thread, innermost last; DefSubclassProc
// continues the chain of the innermost frame of its window.
struct Frame {
    HWND h;
    std::vector<Subclass> chain;
    std::size_t index;
    std::shared_ptr<WNDPROC> proc;
};
thread_local std::vector<Frame*> t_frames;

LRESULT call_next(Frame& f, UINT msg, WPARAM wp, LPARAM lp) {
    while (f.index > 0) {
        --f.index;
        const Subclass s = f.chain[f.index];
        std::optional<DWORD_PTR> ref;
        {
            Tx tx;
            if (Win* w = tx.md.find(f.h)) {
                for (const auto& cur : w->subclasses)
                    if (cur.proc == s.proc && cur.id == s.id) ref = cur.ref;
            }
        }
        // A subclass removed while this message travels is skipped.
        if (ref) return s.proc(f.h, msg, wp, lp, s.id, *ref);
    }
    if (f.proc && *f.proc) return (*f.proc)(f.h, msg, wp, lp);
    return DefWindowProcW(f.h, msg, wp, lp);
}

}  // namespace

Model& model_raw() {
    static Model* md = new Model;  // never destroyed: detached threads may still use it
    return *md;
}

DWORD current_tid() {
    thread_local DWORD tid = g_next_tid.fetch_add(4);
    return tid;
}

Tx::Tx() : md(model_raw()), lk(md.m) {
    if (!md.initialised) {
        md.initialised = true;
        reset_locked(*this, false);
    }
}

Tx::~Tx() {
    if (changed) {
        ++md.change;
        if (md.change_cb) {
            auto cb = md.change_cb;
            after.push_back([cb] { (*cb)(); });
        }
    }
    if (changed || input)
        for (const auto& [id, fn] : md.desktop_watchers) after.push_back([fn] { (*fn)(); });
    lk.unlock();
    for (auto& f : after) {
        try {
            if (f) f();
        } catch (const std::exception& e) {
            base::diag("platform", std::string("callback failed: ") + e.what());
        } catch (...) {
            base::diag("platform", "callback failed");
        }
    }
}

// A posted item wakes its thread once the model is unlocked: woken while it is still
// locked, the thread would at once wait again, for the lock. A sent item wakes it at once,
// because its sender may wait for the answer inside this very transaction (a low-level
// hook's call). Queues live as long as the model.
void Tx::enqueue(DWORD tid, std::function<void()> item, bool sent) {
    Queue& q = md.queue(tid);
    (sent ? q.sent : q.posted).push_back(std::move(item));
    if (sent)
        q.cv.notify_all();
    else
        after.push_back([cv = &q.cv] { cv->notify_all(); });
    end_rest(q, sent);
    if (q.wakeup) after.push_back(q.wakeup);
}

void Tx::wake(DWORD tid) {
    Queue& q = md.queue(tid);
    q.woken = true;
    after.push_back([cv = &q.cv] { cv->notify_all(); });
    end_rest(q, false);
    if (q.wakeup) after.push_back(q.wakeup);
}

void Tx::end_rest(Queue& q, bool at_once) {
    if (!q.resting) return;
    q.resting = false;
    if (at_once)
        ::sem_post(&q.rest);
    else
        after.push_back([rest = &q.rest] { ::sem_post(rest); });
}

void post_window_message(Tx& tx, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Win* w = tx.md.find(h);
    if (!w || !w->own) return;
    tx.enqueue(w->tid, [h, msg, wp, lp] { deliver(h, msg, wp, lp); });
}

void post_to_own_top_levels(Tx& tx, UINT msg, WPARAM wp, LPARAM lp) {
    for (HWND h : tx.md.zorder) post_window_message(tx, h, msg, wp, lp);
}

void fire_winevent(Tx& tx, DWORD event, HWND h) {
    Win* w = tx.md.find(h);
    const bool own = w && w->own;
    const DWORD pid = w ? w->pid : 0;
    const DWORD tid = w ? w->tid : 0;
    const DWORD time = now_ms();
    for (const Hook& hook : tx.md.hooks) {
        if (event < hook.min || event > hook.max) continue;
        if ((hook.flags & WINEVENT_SKIPOWNPROCESS) && own) continue;
        if ((hook.flags & WINEVENT_SKIPOWNTHREAD) && own && tid == hook.owner_tid) continue;
        if (hook.pid_filter && hook.pid_filter != pid) continue;
        if (hook.tid_filter && hook.tid_filter != tid) continue;
        tx.enqueue(hook.owner_tid, [hh = hook.h, proc = hook.proc, event, h, tid, time] {
            bool alive = false;
            {
                Tx t;
                for (const Hook& cur : t.md.hooks) alive = alive || cur.h == hh;
            }
            if (alive) proc(hh, event, h, OBJID_WINDOW, CHILDID_SELF, tid, time);
        });
    }
}

void place_in_zorder(Tx& tx, Win& w, HWND insert_after) {
    Model& md = tx.md;
    tx.touch();
    if (w.parent) {
        Win* p = md.find(w.parent);
        if (!p) return;
        auto& list = p->children;
        auto it = std::find(list.begin(), list.end(), w.h);
        const std::size_t old = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
        if (it != list.end()) list.erase(it);
        std::size_t pos = old;
        if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
            pos = 0;
        } else if (insert_after == HWND_BOTTOM) {
            pos = list.size();
        } else {
            auto x = std::find(list.begin(), list.end(), insert_after);
            if (x != list.end()) pos = static_cast<std::size_t>(x - list.begin()) + 1;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())), w.h);
        return;
    }
    auto& list = md.zorder;
    auto it = std::find(list.begin(), list.end(), w.h);
    const std::size_t old = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
    if (it != list.end()) list.erase(it);
    auto band_end = [&] {
        std::size_t n = 0;
        while (n < list.size() && md.find(list[n]) && md.find(list[n])->topmost) ++n;
        return n;
    };
    std::size_t pos = old;
    if (insert_after == HWND_TOPMOST) {
        w.topmost = true;
        pos = 0;
    } else if (insert_after == HWND_NOTOPMOST) {
        if (w.topmost) {
            w.topmost = false;
            pos = band_end();
        }
    } else if (insert_after == HWND_TOP) {
        pos = w.topmost ? 0 : band_end();
    } else if (insert_after == HWND_BOTTOM) {
        w.topmost = false;
        pos = list.size();
    } else {
        auto x = std::find(list.begin(), list.end(), insert_after);
        Win* xw = md.find(insert_after);
        if (x != list.end() && xw) {
            w.topmost = xw->topmost;
            pos = static_cast<std::size_t>(x - list.begin()) + 1;
        }
    }
    // Keep the topmost band in front whatever position was asked for.
    pos = std::min(pos, list.size());
    const std::size_t be = band_end();
    if (w.topmost)
        pos = std::min(pos, be);
    else
        pos = std::max(pos, be);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), w.h);
}

HWND create_window_locked(Tx& tx, Win w, bool front) {
    Model& md = tx.md;
    w.h = HWND{md.next_hwnd};
    md.next_hwnd += 4;
    HWND h = w.h;
    auto [it, ok] = md.windows.emplace(h, std::move(w));
    Win& nw = it->second;
    if (nw.parent) {
        if (Win* p = md.find(nw.parent)) {
            if (front)
                p->children.insert(p->children.begin(), h);
            else
                p->children.push_back(h);
        } else {
            nw.parent = HWND{};
        }
    }
    if (!nw.parent) {
        md.zorder.push_back(h);  // placed below
        place_in_zorder(tx, nw, front ? HWND_TOP : HWND_BOTTOM);
        if (!front) nw.topmost = false;
    }
    tx.touch();
    return h;
}

void destroy_window_locked(Tx& tx, HWND h) {
    Model& md = tx.md;
    Win* w = md.find(h);
    if (!w) return;
    auto children = w->children;
    for (HWND c : children) destroy_window_locked(tx, c);
    std::vector<HWND> owned;
    for (auto& [oh, ow] : md.windows)
        if (ow.owner == h) owned.push_back(oh);
    for (HWND o : owned) destroy_window_locked(tx, o);
    w = md.find(h);
    if (!w) return;
    if (w->parent) {
        if (Win* p = md.find(w->parent)) std::erase(p->children, h);
    } else {
        std::erase(md.zorder, h);
    }
    md.windows.erase(h);
    tx.touch();
    if (md.foreground == h) {
        md.foreground = HWND{};
        foreground_fallback(tx);
    }
}

void set_foreground_locked(Tx& tx, HWND h) {
    Model& md = tx.md;
    if (md.foreground == h) return;
    HWND old = md.foreground;
    md.foreground = h;
    tx.touch();
    if (Win* w = md.find(h); w && !w->parent) place_in_zorder(tx, *w, HWND_TOP);
    if (old) post_window_message(tx, old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(h.value));
    if (h) post_window_message(tx, h, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(old.value));
    if (h) fire_winevent(tx, EVENT_SYSTEM_FOREGROUND, h);
    update_fullscreen(tx);
}

void foreground_fallback(Tx& tx) {
    Model& md = tx.md;
    if (Win* f = md.find(md.foreground); f && f->visible && !f->minimised) return;
    HWND next;
    for (HWND h : md.zorder) {
        Win* w = md.find(h);
        if (!w || !w->visible || w->minimised) continue;
        if (w->ex_style & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)) continue;
        if (is_shell_class(w->cls)) continue;
        next = h;
        break;
    }
    if (!next) {
        for (HWND h : md.zorder)
            if (Win* w = md.find(h); w && w->explorer && w->cls == "Progman") next = h;
    }
    if (next == md.foreground) {
        md.foreground = HWND{};
        tx.touch();
        return;
    }
    set_foreground_locked(tx, next);
}

std::size_t monitor_index_from_rect(const Model& md, const RECT& rc, bool* overlaps) {
    std::size_t best = SIZE_MAX;
    long long best_area = 0;
    for (std::size_t i = 0; i < md.monitors.size(); ++i) {
        const RECT& m = md.monitors[i].cfg.rect;
        long long w = std::min(m.right, rc.right) - std::max(m.left, rc.left);
        long long hgt = std::min(m.bottom, rc.bottom) - std::max(m.top, rc.top);
        if (w > 0 && hgt > 0 && w * hgt > best_area) {
            best_area = w * hgt;
            best = i;
        }
    }
    if (overlaps) *overlaps = best != SIZE_MAX;
    if (best != SIZE_MAX) return best;
    // No overlap: the nearest monitor by the distance between the rectangles.
    long long best_d = -1;
    for (std::size_t i = 0; i < md.monitors.size(); ++i) {
        const RECT& m = md.monitors[i].cfg.rect;
        long long dx = std::max<long long>({0, m.left - rc.right, rc.left - m.right});
        long long dy = std::max<long long>({0, m.top - rc.bottom, rc.top - m.bottom});
        long long d = dx * dx + dy * dy;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

void update_fullscreen(Tx& tx) {
    Model& md = tx.md;
    Win* f = md.find(md.foreground);
    const bool candidate = f && f->visible && !f->minimised && !f->parent && !is_shell_class(f->cls);
    std::optional<AppBarFile> bars;
    for (const Monitor& m : md.monitors) {
        const bool fs = candidate && contains(f->rect, m.cfg.rect);
        bool& prev = md.fullscreen[m.h.value];
        if (fs == prev) continue;
        prev = fs;
        if (!bars) bars = read_appbars(md);
        for (const AppBarRec& b : bars->bars) {
            if (b.pid != md.self_pid) continue;
            Win* bw = md.find(HWND{b.hwnd});
            if (!bw || !bw->own) continue;
            std::size_t idx = monitor_index_from_rect(md, bw->rect, nullptr);
            if (idx < md.monitors.size() && md.monitors[idx].h == m.h)
                post_window_message(tx, bw->h, b.callback, ABN_FULLSCREENAPP, fs ? 1 : 0);
        }
    }
}

RECT taskbar_rect(const MonitorConfig& cfg) {
    const RECT& r = cfg.rect;
    const int s = cfg.taskbar_size;
    switch (cfg.taskbar) {
    case TaskbarEdge::Bottom: return RECT{r.left, r.bottom - s, r.right, r.bottom};
    case TaskbarEdge::Top: return RECT{r.left, r.top, r.right, r.top + s};
    case TaskbarEdge::Left: return RECT{r.left, r.top, r.left + s, r.bottom};
    case TaskbarEdge::Right: return RECT{r.right - s, r.top, r.right, r.bottom};
    case TaskbarEdge::None: break;
    }
    return RECT{r.left, r.bottom, r.right, r.bottom};
}

std::vector<RECT> work_areas(Tx& tx) {
    Model& md = tx.md;
    std::vector<RECT> wa;
    for (const Monitor& m : md.monitors) {
        RECT r = m.cfg.rect;
        if (md.explorer_running && m.cfg.taskbar != TaskbarEdge::None) {
            RECT t = taskbar_rect(m.cfg);
            switch (m.cfg.taskbar) {
            case TaskbarEdge::Bottom: r.bottom = t.top; break;
            case TaskbarEdge::Top: r.top = t.bottom; break;
            case TaskbarEdge::Left: r.left = t.right; break;
            case TaskbarEdge::Right: r.right = t.left; break;
            case TaskbarEdge::None: break;
            }
        }
        wa.push_back(r);
    }
    const AppBarFile f = read_appbars(md);
    for (const AppBarRec& b : f.bars) {
        if (!b.rect || !b.edge) continue;
        std::size_t i = monitor_index_from_rect(md, *b.rect, nullptr);
        if (i >= wa.size()) continue;
        RECT& r = wa[i];
        switch (*b.edge) {
        case ABE_TOP: r.top = std::max(r.top, b.rect->bottom); break;
        case ABE_BOTTOM: r.bottom = std::min(r.bottom, b.rect->top); break;
        case ABE_LEFT: r.left = std::max(r.left, b.rect->right); break;
        case ABE_RIGHT: r.right = std::min(r.right, b.rect->left); break;
        default: break;
        }
        r.bottom = std::max(r.bottom, r.top);
        r.right = std::max(r.right, r.left);
    }
    return wa;
}

void after_work_area_change(Tx& tx, const std::vector<RECT>& before) {
    Model& md = tx.md;
    const std::vector<RECT> now = work_areas(tx);
    if (now == before) return;
    tx.touch();
    // Maximised windows follow the work area of their monitor.
    for (auto& [h, w] : md.windows) {
        if (!w.maximised || w.parent) continue;
        std::size_t i = monitor_index_from_rect(md, w.rect, nullptr);
        if (i < now.size()) w.rect = now[i];
    }
    post_to_own_top_levels(tx, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
}

void start_explorer_locked(Tx& tx) {
    Model& md = tx.md;
    if (md.explorer_running) return;
    const std::vector<RECT> before = work_areas(tx);
    md.explorer_running = true;
    ++md.explorer_generation;
    md.explorer_pid = static_cast<DWORD>(5000 + 4 * md.explorer_generation);
    md.procs[md.explorer_pid] = ForeignProc{"C:\\Windows\\explorer.exe", false};
    const DWORD tid = md.explorer_pid + 1;

    Win progman;
    progman.cls = "Progman";
    progman.title = "Program Manager";
    progman.rect = virtual_rect(md);
    progman.visible = true;
    progman.explorer = true;
    progman.pid = md.explorer_pid;
    progman.tid = tid;
    HWND ph = create_window_locked(tx, progman, false);
    Win defview;
    defview.cls = "SHELLDLL_DefView";
    defview.rect = progman.rect;
    defview.visible = true;
    defview.explorer = true;
    defview.pid = md.explorer_pid;
    defview.tid = tid;
    defview.parent = ph;
    HWND dh = create_window_locked(tx, defview, true);
    Win list = defview;
    list.cls = "SysListView32";
    list.title = "FolderView";
    list.parent = dh;
    create_window_locked(tx, list, true);

    bool first = true;
    for (const Monitor& m : md.monitors) {
        const bool primary = m.cfg.primary;
        if (!primary && m.cfg.taskbar == TaskbarEdge::None) continue;
        Win tray;
        tray.cls = primary ? "Shell_TrayWnd" : "Shell_SecondaryTrayWnd";
        tray.rect = taskbar_rect(m.cfg);
        tray.visible = m.cfg.taskbar != TaskbarEdge::None;
        tray.topmost = true;
        tray.ex_style = WS_EX_TOOLWINDOW;
        tray.explorer = true;
        tray.pid = md.explorer_pid;
        tray.tid = tid;
        create_window_locked(tx, tray, true);
        first = false;
    }
    (void)first;
    if (!md.foreground) set_foreground_locked(tx, ph);
    after_work_area_change(tx, before);
    tx.touch();
}

void stop_explorer_locked(Tx& tx) {
    Model& md = tx.md;
    if (!md.explorer_running) return;
    const std::vector<RECT> before = work_areas(tx);
    std::vector<HWND> gone;
    for (HWND h : md.zorder)
        if (Win* w = md.find(h); w && w->explorer) gone.push_back(h);
    for (HWND h : gone) destroy_window_locked(tx, h);
    md.procs.erase(md.explorer_pid);
    md.explorer_running = false;
    // Explorer keeps the app-bar registrations in its memory: they end with it.
    AppBarFile f = read_appbars(md);
    f.bars.clear();
    write_appbars(md, f);
    foreground_fallback(tx);
    after_work_area_change(tx, before);
    tx.touch();
}

void reset_locked(Tx& tx, bool clear_files) {
    Model& md = tx.md;
    const char* env = std::getenv("KELVANE_SIM_ROOT");
    md.root = env && *env ? std::string(env) : default_root();
    md.self_pid = static_cast<DWORD>(::getpid());
    md.windows.clear();
    md.zorder.clear();
    md.foreground = HWND{};
    md.procs.clear();
    md.hooks.clear();
    md.mouse_hooks.clear();
    md.left_button = md.right_button = md.middle_button = false;
    md.tray.clear();
    md.pointer = POINT{0, 0};
    md.calls.clear();
    md.fullscreen.clear();
    md.menus.clear();
    md.extra_verbs.clear();
    md.tracked_menu.reset();
    md.size_move.reset();
    md.keys_down.clear();
    md.confirmations.clear();
    md.dialog_script.clear();
    md.open_dialog.reset();
    md.dialog_cv.notify_all();
    md.refused_classes.clear();
    md.explorer_running = false;
    md.next_hwnd = 0x10010;
    for (auto& [tid, q] : md.queues) {
        q->sent.clear();
        q->posted.clear();
        q->woken = false;
        q->wakeup = nullptr;
        q->cv.notify_all();
        tx.end_rest(*q, true);
    }
    if (clear_files) {
        std::error_code ec;
        for (const char* name : {"monitors.json", "registry.json", "explorer.json", "appbars.json", "calls.jsonl"})
            std::filesystem::remove(file_path(md, name), ec);
    }
    load_monitors(tx);
    start_explorer_locked(tx);
    load_foreign_windows(tx);
    tx.touch();
}

void record_call_locked(Tx& tx, std::string name, std::vector<std::string> args, bool to_file);

LRESULT deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Frame f;
    f.h = h;
    {
        Tx tx;
        Win* w = tx.md.find(h);
        if (!w || !w->own) return 0;
        f.chain = w->subclasses;
        f.proc = w->proc;
    }
    f.index = f.chain.size();
    t_frames.push_back(&f);
    struct Pop {
        ~Pop() { t_frames.pop_back(); }
    } pop;
    return call_next(f, msg, wp, lp);
}

}  // namespace kelvane::platform::standin::detail

namespace kelvane::platform {

LRESULT DefSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    using standin::detail::t_frames;
    for (auto it = t_frames.rbegin(); it != t_frames.rend(); ++it) {
        if ((*it)->h != hwnd) continue;
        auto& f = **it;
        const std::size_t saved = f.index;
        LRESULT r = standin::detail::call_next(f, msg, wparam, lparam);
        f.index = saved;
        return r;
    }
    return 0;
}

}  // namespace kelvane::platform
