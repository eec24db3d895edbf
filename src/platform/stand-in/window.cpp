// Windows of the stand-in desktop.
#include <algorithm>

#include "platform/detail/utf.hpp"
#include "platform/hooks.hpp"
#include "platform/messages.hpp"
#include "platform/off_screen.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {

using standin::detail::current_tid;
using standin::detail::deliver;
using standin::detail::Tx;
using standin::detail::Win;

namespace {

bool can_activate(const Win& w) { return !w.parent && w.visible && !w.minimised && !(w.ex_style & WS_EX_NOACTIVATE); }

std::vector<HWND>* sibling_list(Tx& tx, const Win& w) {
    if (!w.parent) return &tx.md.zorder;
    Win* p = tx.md.find(w.parent);
    return p ? &p->children : nullptr;
}

void collect_descendants(Tx& tx, HWND parent, std::vector<HWND>& out) {
    Win* p = tx.md.find(parent);
    if (!p) return;
    for (HWND c : p->children) {
        out.push_back(c);
        collect_descendants(tx, c, out);
    }
}

}  // namespace

HWND CreateWindowExW(DWORD ex_style, std::string_view class_name, std::string_view title, DWORD style, int x, int y,
                     int width, int height, HWND parent, WNDPROC proc) {
    Win w;
    w.cls = std::string(class_name);
    w.title = std::string(title);
    w.tid = current_tid();
    w.style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w.ex_style = ex_style & ~WS_EX_TOPMOST;
    w.topmost = (ex_style & WS_EX_TOPMOST) != 0;
    w.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w.restore_rect = w.rect;
    w.visible = (style & WS_VISIBLE) != 0;
    w.own = true;
    w.proc = std::make_shared<WNDPROC>(std::move(proc));
    HWND h;
    {
        Tx tx;
        w.pid = tx.md.self_pid;
        if (parent && !tx.md.find(parent)) return HWND{};
        if (std::find(tx.md.refused_classes.begin(), tx.md.refused_classes.end(), w.cls) != tx.md.refused_classes.end())
            return HWND{};
        if (style & WS_CHILD)
            w.parent = parent;
        else
            w.owner = parent;
        h = create_window_locked(tx, std::move(w), true);
    }
    if (deliver(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return HWND{};
    }
    Tx tx;
    if (Win* nw = tx.md.find(h); nw && can_activate(*nw)) set_foreground_locked(tx, h);
    if (Win* nw = tx.md.find(h); nw && nw->visible) update_fullscreen(tx);
    return h;
}

bool DestroyWindow(HWND hwnd) {
    {
        Tx tx;
        Win* w = tx.md.find(hwnd);
        if (!w || !w->own || w->tid != current_tid()) return false;
    }
    deliver(hwnd, WM_DESTROY, 0, 0);
    Tx tx;
    destroy_window_locked(tx, hwnd);
    update_fullscreen(tx);
    return true;
}

bool IsWindow(HWND hwnd) {
    Tx tx;
    return tx.md.find(hwnd) != nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return 0;
    if (index == GWL_EXSTYLE) return static_cast<LONG_PTR>(w->ex_style | (w->topmost ? WS_EX_TOPMOST : 0));
    if (index == GWL_STYLE)
        return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimised ? WS_MINIMIZE : 0) |
                                     (w->maximised ? WS_MAXIMIZE : 0));
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return 0;
    const auto v = static_cast<DWORD>(value);
    if (index == GWL_EXSTYLE) {
        const LONG_PTR prev = static_cast<LONG_PTR>(w->ex_style | (w->topmost ? WS_EX_TOPMOST : 0));
        if ((w->ex_style & WS_EX_LAYERED) && !(v & WS_EX_LAYERED)) w->layered_set = false;
        w->ex_style = v & ~WS_EX_TOPMOST;
        tx.touch();
        return prev;
    }
    if (index == GWL_STYLE) {
        const LONG_PTR prev =
            static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimised ? WS_MINIMIZE : 0) |
                                  (w->maximised ? WS_MAXIMIZE : 0));
        w->style = v & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        tx.touch();
        return prev;
    }
    return 0;
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    if (windows_off_screen()) flags &= ~SWP_SHOWWINDOW;
    WINDOWPOS wp{hwnd, insert_after, x, y, cx, cy, flags};
    bool own = false;
    {
        Tx tx;
        Win* w = tx.md.find(hwnd);
        if (!w) return false;
        own = w->own;
    }
    if (own && !(flags & SWP_NOSENDCHANGING))
        SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    {
        Tx tx;
        Win* w = tx.md.find(hwnd);
        if (!w) return false;
        const UINT f = wp.flags;
        if (!(f & SWP_NOMOVE) || !(f & SWP_NOSIZE)) {
            RECT r = w->rect;
            if (!(f & SWP_NOMOVE)) r = RECT{wp.x, wp.y, wp.x + r.width(), wp.y + r.height()};
            if (!(f & SWP_NOSIZE)) {
                r.right = r.left + std::max(wp.cx, 0);
                r.bottom = r.top + std::max(wp.cy, 0);
            }
            if (r != w->rect) {
                w->rect = r;
                w->maximised = false;
            }
        }
        if (f & SWP_SHOWWINDOW) w->visible = true;
        if (f & SWP_HIDEWINDOW) w->visible = false;
        if (!(f & SWP_NOZORDER)) place_in_zorder(tx, *w, wp.hwndInsertAfter);
        w = tx.md.find(hwnd);
        if (!(f & SWP_NOACTIVATE) && w && can_activate(*w)) set_foreground_locked(tx, hwnd);
        if (tx.md.foreground == hwnd) foreground_fallback(tx);
        update_fullscreen(tx);
        tx.touch();
    }
    if (own) SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return true;
}

bool ShowWindow(HWND hwnd, int cmd) {
    if (windows_off_screen() && cmd != SW_HIDE) return IsWindowVisible(hwnd);
    bool was = false, own = false, changed = false;
    WINDOWPOS wp{hwnd, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER};
    {
        Tx tx;
        Win* w = tx.md.find(hwnd);
        if (!w) return false;
        was = w->visible;
        own = w->own;
        const Win before = *w;
        bool activate = false;
        switch (cmd) {
        case SW_HIDE: w->visible = false; break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            w->visible = true;
            if (w->minimised) {
                w->minimised = false;
            } else if (w->maximised) {
                w->maximised = false;
                w->rect = w->restore_rect;
            }
            activate = true;
            break;
        case SW_SHOW:
            w->visible = true;
            activate = true;
            break;
        case SW_SHOWNOACTIVATE:
            w->visible = true;
            w->minimised = false;
            break;
        case SW_SHOWNA: w->visible = true; break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            w->visible = true;
            w->minimised = true;
            break;
        case SW_MAXIMIZE: {
            w->visible = true;
            w->minimised = false;
            if (!w->maximised) {
                w->restore_rect = w->rect;
                w->maximised = true;
                auto wa = work_areas(tx);
                std::size_t i = monitor_index_from_rect(tx.md, w->rect, nullptr);
                if (i < wa.size()) w->rect = wa[i];
            }
            activate = true;
            break;
        }
        default: return was;
        }
        changed = before.visible != w->visible || before.minimised != w->minimised ||
                  before.maximised != w->maximised || before.rect != w->rect;
        if (changed) tx.touch();
        if (w->visible != before.visible) wp.flags |= w->visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
        if (activate && can_activate(*w)) set_foreground_locked(tx, hwnd);
        if (tx.md.foreground == hwnd) foreground_fallback(tx);
        update_fullscreen(tx);
    }
    if (own && changed) SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    return was;
}

bool IsWindowVisible(HWND hwnd) {
    Tx tx;
    for (Win* w = tx.md.find(hwnd); w; w = w->parent ? tx.md.find(w->parent) : nullptr) {
        if (!w->visible) return false;
        if (!w->parent) return true;
    }
    return false;
}

bool IsIconic(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    return w && w->minimised;
}

bool IsZoomed(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    return w && w->maximised;
}

bool GetWindowRect(HWND hwnd, RECT& out) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    out = w->rect;
    return true;
}

bool GetClientRect(HWND hwnd, RECT& out) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    out = RECT{0, 0, w->rect.width(), w->rect.height()};
    return true;
}

bool ReleaseCapture() { return true; }

bool SetWindowRgn(HWND hwnd, std::optional<std::vector<RegionPart>> region, bool) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    w->region = std::move(region);
    tx.touch();
    return true;
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || !(w->ex_style & WS_EX_LAYERED)) return false;
    w->layered_set = true;
    w->key = key;
    w->alpha = alpha;
    w->lwa_flags = flags;
    tx.touch();
    return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || !(w->ex_style & WS_EX_LAYERED) || !w->layered_set) return false;
    if (key) *key = w->key;
    if (alpha) *alpha = w->alpha;
    if (flags) *flags = w->lwa_flags;
    return true;
}

// comctl32 refuses to subclass a window of another thread; so does the stand-in.
bool SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR ref_data) {
    if (!proc) return false;
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || !w->own || w->tid != current_tid()) return false;
    for (auto& s : w->subclasses) {
        if (s.proc == proc && s.id == id) {
            s.ref = ref_data;
            return true;
        }
    }
    w->subclasses.push_back({proc, id, ref_data});
    return true;
}

bool RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || !w->own || w->tid != current_tid()) return false;
    auto it = std::find_if(w->subclasses.begin(), w->subclasses.end(),
                           [&](const auto& s) { return s.proc == proc && s.id == id; });
    if (it == w->subclasses.end()) return false;
    w->subclasses.erase(it);
    return true;
}

bool GetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* ref_data) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || !w->own || w->tid != current_tid()) return false;
    for (const auto& s : w->subclasses) {
        if (s.proc == proc && s.id == id) {
            if (ref_data) *ref_data = s.ref;
            return true;
        }
    }
    return false;
}

std::string GetWindowTextW(HWND hwnd, int buffer_units) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    return w ? detail::truncate_utf16(w->title, buffer_units) : std::string{};
}

int GetWindowTextLengthW(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    return w ? static_cast<int>(detail::utf8_to_utf16(w->title).size()) : 0;
}

bool SetWindowTextW(HWND hwnd, std::string_view text) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    w->title = std::string(text);
    tx.touch();
    fire_winevent(tx, EVENT_OBJECT_NAMECHANGE, hwnd);
    return true;
}

std::string GetClassNameW(HWND hwnd, int buffer_units) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    return w ? detail::truncate_utf16(w->cls, buffer_units) : std::string{};
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (process_id) *process_id = w ? w->pid : 0;
    return w ? w->tid : 0;
}

HWND GetForegroundWindow() {
    Tx tx;
    return tx.md.foreground;
}

bool SetForegroundWindow(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w || w->parent || !w->visible || w->minimised) return false;
    set_foreground_locked(tx, hwnd);
    return true;
}

bool EnumWindows(const std::function<bool(HWND)>& callback) {
    std::vector<HWND> list;
    {
        Tx tx;
        list = tx.md.zorder;
    }
    for (HWND h : list)
        if (!callback(h)) break;
    return true;
}

bool EnumChildWindows(HWND parent, const std::function<bool(HWND)>& callback) {
    std::vector<HWND> list;
    {
        Tx tx;
        if (!tx.md.find(parent)) return false;
        collect_descendants(tx, parent, list);
    }
    for (HWND h : list)
        if (!callback(h)) break;
    return true;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return HWND{};
    if (relation == GW_OWNER) return w->owner;
    if (relation == GW_CHILD) return w->children.empty() ? HWND{} : w->children.front();
    auto* list = sibling_list(tx, *w);
    if (!list || list->empty()) return HWND{};
    auto it = std::find(list->begin(), list->end(), hwnd);
    switch (relation) {
    case GW_HWNDFIRST: return list->front();
    case GW_HWNDLAST: return list->back();
    case GW_HWNDNEXT: return it == list->end() || it + 1 == list->end() ? HWND{} : *(it + 1);
    case GW_HWNDPREV: return it == list->end() || it == list->begin() ? HWND{} : *(it - 1);
    default: return HWND{};
    }
}

HWND GetParent(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return HWND{};
    return w->parent ? w->parent : w->owner;
}

HWND FindWindowExW(HWND parent, HWND child_after, std::string_view class_name, std::optional<std::string_view> title) {
    Tx tx;
    const std::vector<HWND>* list = &tx.md.zorder;
    if (parent) {
        Win* p = tx.md.find(parent);
        if (!p) return HWND{};
        list = &p->children;
    }
    auto it = list->begin();
    if (child_after) {
        it = std::find(list->begin(), list->end(), child_after);
        if (it == list->end()) return HWND{};
        ++it;
    }
    for (; it != list->end(); ++it) {
        Win* w = tx.md.find(*it);
        if (!w) continue;
        if (!class_name.empty() && !detail::iequals(w->cls, class_name)) continue;
        if (title && w->title != *title) continue;
        return *it;
    }
    return HWND{};
}

HWND FindWindowW(std::string_view class_name, std::optional<std::string_view> title) {
    return FindWindowExW(HWND{}, HWND{}, class_name, title);
}

}  // namespace kelvane::platform
