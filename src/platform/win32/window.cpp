// Windows over user32 and comctl32.
#include "platform/win32/common.hpp"

#include "platform/off_screen.hpp"

#include <commctrl.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

static_assert(sizeof(kelvane::platform::WINDOWPOS) == sizeof(::WINDOWPOS));
static_assert(sizeof(kelvane::platform::RECT) == sizeof(::RECT));
static_assert(sizeof(kelvane::platform::POINT) == sizeof(::POINT));
static_assert(sizeof(kelvane::platform::MINMAXINFO) == sizeof(::MINMAXINFO));

namespace kelvane::platform {

using namespace win32;

namespace {

std::mutex g_m;
std::unordered_map<::HWND, std::shared_ptr<WNDPROC>> g_procs;
std::set<std::wstring> g_classes;

struct SubRec {
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR ref = 0;  // kept here too: the import library lacks GetWindowSubclass
};
std::map<std::tuple<::HWND, SUBCLASSPROC, UINT_PTR>, std::unique_ptr<SubRec>> g_subclasses;

LRESULT CALLBACK window_proc(::HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::shared_ptr<WNDPROC> proc;
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* p = static_cast<std::shared_ptr<WNDPROC>*>(cs->lpCreateParams);
        if (p) {
            std::lock_guard g(g_m);
            g_procs[h] = *p;
        }
    }
    {
        std::lock_guard g(g_m);
        auto it = g_procs.find(h);
        if (it != g_procs.end()) proc = it->second;
        if (msg == WM_NCDESTROY) g_procs.erase(h);
    }
    if (proc && *proc) return (*proc)(from_win(h), msg, wp, lp);
    return ::DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK subclass_trampoline(::HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR uid, DWORD_PTR ref) {
    auto* rec = reinterpret_cast<SubRec*>(uid);
    return rec->proc(from_win(h), msg, wp, lp, rec->id, ref);
}

SubRec* find_sub(::HWND h, SUBCLASSPROC proc, UINT_PTR id, bool create) {
    std::lock_guard g(g_m);
    auto key = std::make_tuple(h, proc, id);
    auto it = g_subclasses.find(key);
    if (it != g_subclasses.end()) return it->second.get();
    if (!create) return nullptr;
    auto rec = std::make_unique<SubRec>(SubRec{proc, id});
    auto* raw = rec.get();
    g_subclasses.emplace(key, std::move(rec));
    return raw;
}

BOOL CALLBACK enum_thunk(::HWND h, LPARAM lp) {
    auto* cb = reinterpret_cast<const std::function<bool(HWND)>*>(lp);
    return (*cb)(from_win(h)) ? TRUE : FALSE;
}

}  // namespace

HWND CreateWindowExW(DWORD ex_style, std::string_view class_name, std::string_view title, DWORD style, int x, int y,
                     int width, int height, HWND parent, WNDPROC proc) {
    const std::wstring cls = wide(class_name);
    {
        std::lock_guard g(g_m);
        if (!g_classes.contains(cls)) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = window_proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.lpszClassName = cls.c_str();
            if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return HWND{};
            g_classes.insert(cls);
        }
    }
    auto holder = std::make_shared<WNDPROC>(std::move(proc));
    ::HWND h = ::CreateWindowExW(ex_style, cls.c_str(), wide(title).c_str(), style, x, y, width, height, to_win(parent),
                                 nullptr, ::GetModuleHandleW(nullptr), &holder);
    return from_win(h);
}

bool DestroyWindow(HWND hwnd) { return ::DestroyWindow(to_win(hwnd)) != FALSE; }
bool IsWindow(HWND hwnd) { return ::IsWindow(to_win(hwnd)) != FALSE; }

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return ::GetWindowLongPtrW(to_win(hwnd), index); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return ::SetWindowLongPtrW(to_win(hwnd), index, value);
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    if (windows_off_screen()) flags &= ~SWP_SHOWWINDOW;
    return ::SetWindowPos(to_win(hwnd), to_win(insert_after), x, y, cx, cy, flags) != FALSE;
}

bool ShowWindow(HWND hwnd, int cmd) {
    if (windows_off_screen() && cmd != SW_HIDE) return ::IsWindowVisible(to_win(hwnd)) != FALSE;
    return ::ShowWindow(to_win(hwnd), cmd) != FALSE;
}
bool IsWindowVisible(HWND hwnd) { return ::IsWindowVisible(to_win(hwnd)) != FALSE; }
bool IsIconic(HWND hwnd) { return ::IsIconic(to_win(hwnd)) != FALSE; }
bool IsZoomed(HWND hwnd) { return ::IsZoomed(to_win(hwnd)) != FALSE; }

bool GetWindowRect(HWND hwnd, RECT& out) {
    ::RECT r{};
    if (!::GetWindowRect(to_win(hwnd), &r)) return false;
    out = from_win(r);
    return true;
}

bool GetClientRect(HWND hwnd, RECT& out) {
    ::RECT r{};
    if (!::GetClientRect(to_win(hwnd), &r)) return false;
    out = from_win(r);
    return true;
}

bool ReleaseCapture() { return ::ReleaseCapture() != FALSE; }

bool SetWindowRgn(HWND hwnd, std::optional<std::vector<RegionPart>> region, bool redraw) {
    if (!region) return ::SetWindowRgn(to_win(hwnd), nullptr, redraw) != 0;
    HRGN all = ::CreateRectRgn(0, 0, 0, 0);
    if (!all) return false;
    for (const auto& p : *region) {
        HRGN part =
            (p.ellipse_width > 0 || p.ellipse_height > 0)
                ? ::CreateRoundRectRgn(p.rc.left, p.rc.top, p.rc.right, p.rc.bottom, p.ellipse_width, p.ellipse_height)
                : ::CreateRectRgn(p.rc.left, p.rc.top, p.rc.right, p.rc.bottom);
        if (!part) continue;
        ::CombineRgn(all, all, part, RGN_OR);
        ::DeleteObject(part);
    }
    // On success the system owns the region.
    if (::SetWindowRgn(to_win(hwnd), all, redraw) == 0) {
        ::DeleteObject(all);
        return false;
    }
    return true;
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    return ::SetLayeredWindowAttributes(to_win(hwnd), key, alpha, flags) != FALSE;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    ::COLORREF k = 0;
    ::BYTE a = 0;
    ::DWORD f = 0;
    if (!::GetLayeredWindowAttributes(to_win(hwnd), &k, &a, &f)) return false;
    if (key) *key = k;
    if (alpha) *alpha = a;
    if (flags) *flags = f;
    return true;
}

bool SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR ref_data) {
    if (!proc) return false;
    SubRec* rec = find_sub(to_win(hwnd), proc, id, true);
    if (!::SetWindowSubclass(to_win(hwnd), subclass_trampoline, reinterpret_cast<UINT_PTR>(rec), ref_data))
        return false;
    std::lock_guard g(g_m);
    rec->ref = ref_data;
    return true;
}

bool RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id) {
    SubRec* rec = find_sub(to_win(hwnd), proc, id, false);
    if (!rec) return false;
    const bool ok = ::RemoveWindowSubclass(to_win(hwnd), subclass_trampoline, reinterpret_cast<UINT_PTR>(rec)) != FALSE;
    if (ok) {
        std::lock_guard g(g_m);
        g_subclasses.erase(std::make_tuple(to_win(hwnd), proc, id));
    }
    return ok;
}

bool GetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* ref_data) {
    SubRec* rec = find_sub(to_win(hwnd), proc, id, false);
    if (!rec || !::IsWindow(to_win(hwnd))) return false;
    std::lock_guard g(g_m);
    if (ref_data) *ref_data = rec->ref;
    return true;
}

LRESULT DefSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::DefSubclassProc(to_win(hwnd), msg, wparam, lparam);
}

std::string GetWindowTextW(HWND hwnd, int buffer_units) {
    if (buffer_units <= 1) return {};
    std::wstring buf(static_cast<std::size_t>(buffer_units), L'\0');
    int n = ::GetWindowTextW(to_win(hwnd), buf.data(), buffer_units);
    return n > 0 ? narrow(buf.data(), static_cast<std::size_t>(n)) : std::string{};
}

int GetWindowTextLengthW(HWND hwnd) { return ::GetWindowTextLengthW(to_win(hwnd)); }

bool SetWindowTextW(HWND hwnd, std::string_view text) {
    return ::SetWindowTextW(to_win(hwnd), wide(text).c_str()) != FALSE;
}

std::string GetClassNameW(HWND hwnd, int buffer_units) {
    if (buffer_units <= 1) return {};
    std::wstring buf(static_cast<std::size_t>(buffer_units), L'\0');
    int n = ::GetClassNameW(to_win(hwnd), buf.data(), buffer_units);
    return n > 0 ? narrow(buf.data(), static_cast<std::size_t>(n)) : std::string{};
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
    ::DWORD pid = 0;
    ::DWORD tid = ::GetWindowThreadProcessId(to_win(hwnd), &pid);
    if (process_id) *process_id = pid;
    return tid;
}

HWND GetForegroundWindow() { return from_win(::GetForegroundWindow()); }
bool SetForegroundWindow(HWND hwnd) { return ::SetForegroundWindow(to_win(hwnd)) != FALSE; }

bool EnumWindows(const std::function<bool(HWND)>& callback) {
    ::EnumWindows(enum_thunk, reinterpret_cast<LPARAM>(&callback));
    return true;
}

bool EnumChildWindows(HWND parent, const std::function<bool(HWND)>& callback) {
    ::EnumChildWindows(to_win(parent), enum_thunk, reinterpret_cast<LPARAM>(&callback));
    return true;
}

HWND GetWindow(HWND hwnd, UINT relation) { return from_win(::GetWindow(to_win(hwnd), relation)); }
HWND GetParent(HWND hwnd) { return from_win(::GetParent(to_win(hwnd))); }

HWND FindWindowExW(HWND parent, HWND child_after, std::string_view class_name, std::optional<std::string_view> title) {
    const std::wstring cls = wide(class_name);
    const std::wstring t = title ? wide(*title) : std::wstring{};
    return from_win(::FindWindowExW(to_win(parent), to_win(child_after), class_name.empty() ? nullptr : cls.c_str(),
                                    title ? t.c_str() : nullptr));
}

HWND FindWindowW(std::string_view class_name, std::optional<std::string_view> title) {
    return FindWindowExW(HWND{}, HWND{}, class_name, title);
}

}  // namespace kelvane::platform
