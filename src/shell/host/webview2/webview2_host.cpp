// The WebView2 host: COM over the SDK's headers, the loader taken from WebView2Loader.dll
// beside the program at run time.
#include "shell/host/webview2/webview2_host.hpp"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace kelvane::shell::host::webview2 {

std::span<const std::byte> carried_loader();  // loader_bytes.cpp

using Microsoft::WRL::ComPtr;

namespace {

void log(std::string_view text) { base::diag("webview", text); }

std::string hr_text(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

std::wstring wide(std::string_view utf8) {
    const auto w = base::utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* w) {
    if (!w) return {};
    return base::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), std::wcslen(w)));
}

// Takes over a reference the caller already owns. mingw-w64's ComPtr::Attach adds a
// reference of its own (Microsoft's does not), so with Attach every object leaks one.
template <class T>
ComPtr<T> adopt(T* p) {
    ComPtr<T> c;
    *c.ReleaseAndGetAddressOf() = p;
    return c;
}

// A text the runtime handed over, freed with CoTaskMemFree.
struct CoText {
    LPWSTR p = nullptr;
    ~CoText() { ::CoTaskMemFree(p); }
    std::string utf8() const { return narrow(p); }
};

// ---- COM objects of our own: completion and event handlers, environment options ----------

// The IUnknown of an object of ours that offers one interface: counted, deleted at zero.
template <class Self, class I, const IID* Id>
class OneInterface : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Id)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete static_cast<Self*>(this);
        return n;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// The Invoke each handler interface declares, forwarded to the function.
#define KELVANE_HANDLER(I, ...)                                   \
    class I##Fn final : public OneInterface<I##Fn, I, &IID_##I> { \
    public:                                                       \
        using Function = std::function<HRESULT(__VA_ARGS__)>;     \
        explicit I##Fn(Function f) : fn_(std::move(f)) {}         \
        template <class... A>                                     \
        HRESULT call(A... a) {                                    \
            return fn_ ? fn_(a...) : S_OK;                        \
        }                                                         \
                                                                  \
    private:                                                      \
        Function fn_;                                             \
                                                                  \
    public:

KELVANE_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*)
HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Environment* env) override { return call(hr, env); }
};
KELVANE_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*)
HRESULT STDMETHODCALLTYPE Invoke(HRESULT hr, ICoreWebView2Controller* c) override { return call(hr, c); }
};
KELVANE_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2WebMessageReceivedEventArgs* a) override {
    return call(s, a);
}
}
;
KELVANE_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2NavigationStartingEventArgs* a) override {
    return call(s, a);
}
}
;
KELVANE_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationCompletedEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2NavigationCompletedEventArgs* a) override {
    return call(s, a);
}
}
;
KELVANE_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2WebResourceRequestedEventArgs* a) override {
    return call(s, a);
}
}
;
KELVANE_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2NewWindowRequestedEventArgs* a) override {
    return call(s, a);
}
}
;
KELVANE_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)
HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* s, ICoreWebView2ProcessFailedEventArgs* a) override {
    return call(s, a);
}
}
;
#undef KELVANE_HANDLER

template <class H>
ComPtr<H> handler(typename H::Function f) {
    return adopt(new H(std::move(f)));
}

// QueryInterface by the SDK's IID constants: mingw's __uuidof knows only the interfaces its
// own headers declare.
template <class T>
HRESULT query(IUnknown* from, const IID& iid, ComPtr<T>& out) {
    out.Reset();
    if (!from) return E_POINTER;
    return from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
}

HRESULT co_text(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, value.c_str(), bytes);
    return S_OK;
}

// The environment's options: only the browser arguments are ours.
class EnvironmentOptionsObject final : public OneInterface<EnvironmentOptionsObject, ICoreWebView2EnvironmentOptions,
                                                           &IID_ICoreWebView2EnvironmentOptions> {
public:
    explicit EnvironmentOptionsObject(std::wstring args) : args_(std::move(args)) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return co_text(args_, v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
        args_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return co_text(language_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
        language_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return co_text(target_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
        target_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        if (!v) return E_POINTER;
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

private:
    std::wstring args_, language_, target_;
};

// ---- The loader ---------------------------------------------------------------------------

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
    CreateEnvironmentFn create = nullptr;
    std::string runtime_version;
};

std::string error_text(DWORD code) { return "error " + std::to_string(code); }

// The carried loader in `folder`: written there unless a file of the same bytes is there
// already (another copy of the program may have it loaded, and then it cannot be replaced).
std::expected<HMODULE, std::string> carried_loader_in(const std::string& folder) {
    const auto bytes = carried_loader();
    if (bytes.empty()) return std::unexpected(std::string("the program carries no loader"));
    if (folder.empty()) return std::unexpected(std::string("no folder to write the carried loader in"));
    const std::filesystem::path dir = base::path_from_utf8(folder);
    const std::filesystem::path file = dir / "WebView2Loader.dll";
    const std::string_view want(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto have = base::read_file(file);
    if (!have || *have != want) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (auto written = base::write_file_atomic(file, want); !written)
            return std::unexpected("cannot write " + base::path_to_utf8(file) + ": " + written.error());
    }
    // Its own folder first for whatever it loads in turn, then the system's.
    HMODULE dll =
        ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!dll)
        return std::unexpected("cannot load " + base::path_to_utf8(file) + " (" + error_text(::GetLastError()) + ")");
    return dll;
}

// A loader beside the program where that is allowed (never the current folder or PATH),
// else the one it carries, and the version of the runtime the loader finds.
std::expected<Loader, HostUnavailable> load_loader(const std::string& loader_folder, bool beside) {
    HMODULE dll =
        beside ? ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR) : nullptr;
    if (!dll) {
        auto carried = carried_loader_in(loader_folder);
        if (!carried) return std::unexpected(HostUnavailable{false, carried.error()});
        dll = *carried;
    }
    Loader l;
    l.create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    auto version = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!l.create || !version)
        return std::unexpected(HostUnavailable{false, "WebView2Loader.dll lacks the loader's functions"});
    CoText v;
    const HRESULT hr = version(nullptr, &v.p);
    if (FAILED(hr) || !v.p)
        return std::unexpected(HostUnavailable{true, "no WebView2 runtime is installed (" + hr_text(hr) + ")"});
    l.runtime_version = v.utf8();
    return l;
}

// ---- The host -----------------------------------------------------------------------------

constexpr UINT_PTR kSubclassId = 0x57E2;  // the host's subclass of a view's window
constexpr UINT kJobsMessage = WM_APP + 0x57E;

struct View {
    std::string label;
    HWND hwnd = nullptr;
    ViewOptions options;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    std::uint64_t environment_made = 0;  // which environment the controller came from
    // Files dragged in from other programs: our drop target on the window and on every
    // window the runtime puts inside it.
    ComPtr<IDropTarget> drop_target;
    std::vector<HWND> drop_windows;
    std::uint64_t page_id = 0;  // the current page load; 0 before the first starts
    // The event names the current page listens for, once it has said (window thread only);
    // until then it gets every event.
    std::optional<std::set<std::string, std::less<>>> listening;
    bool closed = false;
    bool failed = false;  // no controller can be had: the window stays hidden
};

// The paths of the files a drag carries, or none when it carries no files.
std::vector<std::string> dragged_paths(IDataObject* data) {
    std::vector<std::string> out;
    if (!data) return out;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) return out;
    if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
            const UINT n = ::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
            path.resize(n);
            if (!path.empty()) out.push_back(narrow(path.c_str()));
        }
        ::GlobalUnlock(medium.hGlobal);
    }
    ::ReleaseStgMedium(&medium);
    return out;
}

// Files dragged over a view from other programs become that page's drag-and-drop events.
// The runtime's own drop target is replaced by this one: the page gets no browser drop.
class FileDropTarget final : public OneInterface<FileDropTarget, IDropTarget, &IID_IDropTarget> {
public:
    using Emit = std::function<void(const std::string& payload)>;
    FileDropTarget(HWND hwnd, Emit emit) : hwnd_(hwnd), emit_(std::move(emit)) {}
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
        paths_ = dragged_paths(data);
        inside_ = !paths_.empty();
        if (inside_) emit_(drag_drop_payload(DragKind::Enter, paths_, at(pt)));
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL pt, DWORD* effect) override {
        if (inside_) emit_(drag_drop_payload(DragKind::Over, {}, at(pt)));
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        if (inside_) emit_(drag_drop_payload(DragKind::Leave, {}, {}));
        inside_ = false;
        paths_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
        auto paths = dragged_paths(data);
        if (paths.empty()) paths = std::move(paths_);
        const bool files = inside_ || !paths.empty();
        inside_ = false;
        paths_.clear();
        if (files) emit_(drag_drop_payload(DragKind::Drop, paths, at(pt)));
        if (effect) *effect = files ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

private:
    // Copy, never move: what the page does with the files is the page's to say, and a move
    // would let the source delete them.
    HRESULT answer(DWORD* effect) const {
        if (effect) *effect = inside_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    DragPoint at(POINTL pt) const {
        POINT p{pt.x, pt.y};
        ::ScreenToClient(hwnd_, &p);
        return {p.x, p.y};
    }

    HWND hwnd_;
    Emit emit_;
    std::vector<std::string> paths_;
    bool inside_ = false;
};

}  // namespace

class WebView2Host final : public WebViewHost, public std::enable_shared_from_this<WebView2Host> {
public:
    WebView2Host(WebView2HostOptions options, Loader loader)
        : options_(std::move(options)),
          loader_(std::move(loader)),
          csp_(app_content_security_policy(options_.inline_script_hashes)) {}

    ~WebView2Host() override {
        // At the end of the program; only the thread that owns the windows may touch them.
        if (ui_thread_ != ::GetCurrentThreadId()) return;
        for (auto& [label, v] : views_) {
            release_drops(*v);
            if (v->hwnd) ::RemoveWindowSubclass(v->hwnd, &WebView2Host::subclass_proc, kSubclassId);
            if (v->controller) v->controller->Close();
        }
        if (jobs_window_) ::DestroyWindow(jobs_window_);
    }

    void set_callbacks(Callbacks cb) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::make_shared<Callbacks>(std::move(cb));
    }

    void create_view(const ViewOptions& options, std::uintptr_t window_handle) override {
        HWND hwnd = reinterpret_cast<HWND>(window_handle);
        if (!hwnd) throw std::runtime_error("no window for the web view");
        if (ui_thread_ == 0) start_on_this_thread();
        if (ui_thread_ != ::GetCurrentThreadId())
            throw std::runtime_error("web views are made on the main thread only");
        auto view = std::make_shared<View>();
        view->label = options.label;
        view->hwnd = hwnd;
        view->options = options;
        {
            std::lock_guard lock(mutex_);
            views_[options.label] = view;
        }
        if (!::SetWindowSubclass(hwnd, &WebView2Host::subclass_proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
            log(options.label + ": cannot watch the window's size (error " + std::to_string(::GetLastError()) + ")");
        claim_drops(*view);
        if (environment_failed_) {
            fail(*view);
        } else if (!environment_requested_) {
            request_environment(options);
        } else if (auto missing = arguments_missing(env_options_, options); !missing.empty()) {
            std::string list;
            for (const auto& a : missing) list += (list.empty() ? "" : " ") + a;
            log(options.label + ": the shared environment was made without " + list);
        }
        if (environment_) make_controller(view);
    }

    void close_view(const std::string& label) override {
        on_ui([self = shared_from_this(), label] {
            std::shared_ptr<View> v;
            {
                std::lock_guard lock(self->mutex_);
                auto it = self->views_.find(label);
                if (it == self->views_.end()) return;
                v = it->second;
                self->views_.erase(it);
            }
            self->drop(*v);
        });
    }

    void reload_view(const std::string& label) override {
        on_ui([self = shared_from_this(), label] {
            auto v = self->find(label);
            if (!v || !v->webview) return;
            check(v->label, "Reload", v->webview->Reload());
        });
    }

    std::vector<std::string> view_labels() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [label, v] : views_) out.push_back(label);
        return out;
    }

    void reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, Reply reply) override {
        on_ui([self = shared_from_this(), label, page_id, text = wide(reply_message(request_id, reply))] {
            auto v = self->find(label);
            // The page that asked is gone when another load has started since.
            if (!v || !v->webview || v->page_id != page_id) return;
            check(v->label, "PostWebMessageAsJson", v->webview->PostWebMessageAsJson(text.c_str()));
        });
    }

    void emit(const std::string& label, const std::string& event, const std::string& payload_json) override {
        on_ui([self = shared_from_this(), label, event, text = wide(event_message(event, payload_json))] {
            std::vector<std::shared_ptr<View>> targets;
            {
                std::lock_guard lock(self->mutex_);
                for (const auto& [l, v] : self->views_)
                    if (label.empty() || l == label) targets.push_back(v);
            }
            for (const auto& v : targets)
                if (v->webview && v->page_id != 0 && (!v->listening || v->listening->contains(event)))
                    check(v->label, "PostWebMessageAsJson", v->webview->PostWebMessageAsJson(text.c_str()));
        });
    }

private:
    static bool check(const std::string& label, std::string_view what, HRESULT hr) {
        if (SUCCEEDED(hr)) return true;
        log(label + ": " + std::string(what) + " failed (" + hr_text(hr) + ")");
        return false;
    }

    std::shared_ptr<View> find(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        return it == views_.end() ? nullptr : it->second;
    }

    std::shared_ptr<View> find(HWND hwnd) {
        std::lock_guard lock(mutex_);
        for (const auto& [l, v] : views_)
            if (v->hwnd == hwnd) return v;
        return nullptr;
    }

    std::shared_ptr<Callbacks> callbacks() {
        std::lock_guard lock(mutex_);
        return callbacks_;
    }

    // ---- The window thread ----

    void start_on_this_thread() {
        ui_thread_ = ::GetCurrentThreadId();
        // OLE, not only COM: the views take dropped files through OLE's drag and drop.
        const HRESULT hr = ::OleInitialize(nullptr);
        if (FAILED(hr)) check("host", "OleInitialize", hr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WebView2Host::jobs_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelvaneWebViewJobs";
        ::RegisterClassExW(&wc);
        HWND w =
            ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (!w) {
            log("cannot make the host's message window (error " + std::to_string(::GetLastError()) + ")");
            return;
        }
        ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        std::lock_guard lock(mutex_);
        jobs_window_ = w;
    }

    // Runs `job` on the window thread: at once when called there, else through its queue.
    void on_ui(std::function<void()> job) {
        if (ui_thread_ == ::GetCurrentThreadId()) {
            job();
            return;
        }
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            if (ui_thread_ == 0 || !jobs_window_) return;  // no view yet: nothing to deliver to
            first = jobs_.empty();
            jobs_.push_back(std::move(job));
        }
        // One message per batch: the queue is drained whole when it arrives.
        if (first) ::PostMessageW(jobs_window_, kJobsMessage, 0, 0);
    }

    void run_jobs() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(jobs_);
        }
        for (auto& job : batch) job();
    }

    static LRESULT CALLBACK jobs_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kJobsMessage) {
            if (auto* self = reinterpret_cast<WebView2Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
                self->run_jobs();
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    // Keeps the controller over the client area through resizes, moves, DPI changes and
    // visibility; lets everything through.
    static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR ref) {
        auto* self = reinterpret_cast<WebView2Host*>(ref);
        const LRESULT result = ::DefSubclassProc(hwnd, msg, wp, lp);
        switch (msg) {
        case WM_WINDOWPOSCHANGING:
            // A window without its page paints nothing, and may cover a whole monitor.
            if (auto* pos = reinterpret_cast<WINDOWPOS*>(lp); pos && (pos->flags & SWP_SHOWWINDOW))
                if (auto v = self->find(hwnd); v && v->failed) pos->flags &= ~SWP_SHOWWINDOW;
            break;
        case WM_SIZE:
        case WM_DPICHANGED:
            if (auto v = self->find(hwnd)) self->fit(*v);
            break;
        case WM_MOVE:
            if (auto v = self->find(hwnd); v && v->controller) v->controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SHOWWINDOW:
            if (auto v = self->find(hwnd); v && v->controller)
                check(v->label, "put_IsVisible", v->controller->put_IsVisible(wp ? TRUE : FALSE));
            break;
        case WM_WINDOWPOSCHANGED: {
            // SetWindowPos shows and hides without WM_SHOWWINDOW.
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
            auto v = pos ? self->find(hwnd) : nullptr;
            if (!v || !v->controller) break;
            if (pos->flags & SWP_SHOWWINDOW) check(v->label, "put_IsVisible", v->controller->put_IsVisible(TRUE));
            if (pos->flags & SWP_HIDEWINDOW) check(v->label, "put_IsVisible", v->controller->put_IsVisible(FALSE));
            if (!(pos->flags & SWP_NOSIZE)) self->fit(*v);
            if (!(pos->flags & SWP_NOMOVE)) v->controller->NotifyParentWindowPositionChanged();
            break;
        }
        case WM_NCDESTROY: {
            ::RemoveWindowSubclass(hwnd, &WebView2Host::subclass_proc, kSubclassId);
            if (auto v = self->find(hwnd)) {
                {
                    std::lock_guard lock(self->mutex_);
                    self->views_.erase(v->label);
                }
                v->hwnd = nullptr;
                self->drop(*v);
            }
            break;
        }
        default: break;
        }
        return result;
    }

    void drop(View& v) {
        v.closed = true;
        release_drops(v);
        if (v.hwnd) ::RemoveWindowSubclass(v.hwnd, &WebView2Host::subclass_proc, kSubclassId);
        if (v.controller) check(v.label, "Close", v.controller->Close());
        v.webview.Reset();
        v.controller.Reset();
    }

    // Our drop target on the view's window and on each window inside it that has none of
    // ours yet: OLE hands a drop to the innermost window with a target, and the runtime
    // registers its own on the windows it makes (again after a renderer restarts).
    void claim_drops(View& v) {
        if (!v.hwnd || v.closed) return;
        if (!v.drop_target) {
            std::weak_ptr<WebView2Host> weak = weak_from_this();
            const std::string label = v.label;
            v.drop_target = adopt<IDropTarget>(new FileDropTarget(v.hwnd, [weak, label](const std::string& payload) {
                if (auto self = weak.lock()) self->emit(label, std::string(kDragDropEvent), payload);
            }));
        }
        std::vector<HWND> windows{v.hwnd};
        ::EnumChildWindows(
            v.hwnd,
            [](HWND child, LPARAM lp) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        for (HWND w : windows) {
            if (std::find(v.drop_windows.begin(), v.drop_windows.end(), w) != v.drop_windows.end()) continue;
            // OLE takes targets only for windows of this process.
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid != ::GetCurrentProcessId()) continue;
            ::RevokeDragDrop(w);  // the runtime's, where it has one
            const HRESULT hr = ::RegisterDragDrop(w, v.drop_target.Get());
            if (SUCCEEDED(hr))
                v.drop_windows.push_back(w);
            else
                check(v.label, "RegisterDragDrop", hr);
        }
    }

    void release_drops(View& v) {
        for (HWND w : v.drop_windows)
            if (::IsWindow(w)) ::RevokeDragDrop(w);
        v.drop_windows.clear();
        v.drop_target.Reset();
    }

    void process_failed(const std::string& label, int kind) {
        auto v = find(label);
        if (!v || v->closed) return;
        const std::string what = label + ": ";
        switch (failure_action(kind)) {
        case FailureAction::Reload:
            log(what + "the page's renderer process failed (kind " + std::to_string(kind) +
                "); loading the page again");
            if (v->webview) check(label, "Reload", v->webview->Reload());
            return;
        case FailureAction::NewView: {
            log(what + "the browser process ended; making the view again");
            const bool same_environment = v->environment_made == environment_generation_;
            std::vector<HWND> kept;
            for (HWND w : v->drop_windows)
                if (w == v->hwnd) kept.push_back(w);
            v->drop_windows = std::move(kept);  // the runtime's windows die with it
            if (v->controller) v->controller->Close();
            v->webview.Reset();
            v->controller.Reset();
            if (same_environment) {
                // The first view to hear of it makes a new environment; it makes every view
                // that has no controller, and those that hear later are made at once.
                environment_.Reset();
                ++environment_generation_;
                request_environment(v->options);
            } else if (environment_) {
                make_controller(v);
            }
            return;
        }
        case FailureAction::RuntimeOwn:
            log(what + "a process of the runtime failed (kind " + std::to_string(kind) + "); the runtime restarts it");
            return;
        }
    }

    // The view will have no page: its window is hidden now and kept hidden.
    void fail(View& v) {
        v.failed = true;
        if (v.hwnd && ::IsWindowVisible(v.hwnd)) ::ShowWindow(v.hwnd, SW_HIDE);
    }

    void fail_all() {
        environment_failed_ = true;
        std::vector<std::shared_ptr<View>> views;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [l, v] : views_) views.push_back(v);
        }
        for (const auto& v : views) fail(*v);
    }

    void fit(View& v) {
        if (!v.controller || !v.hwnd) return;
        RECT rc{};
        if (!::GetClientRect(v.hwnd, &rc)) return;
        const Layout l = view_layout({rc.left, rc.top, rc.right, rc.bottom}, ::GetDpiForWindow(v.hwnd));
        ComPtr<ICoreWebView2Controller3> c3;
        if (SUCCEEDED(query(v.controller.Get(), IID_ICoreWebView2Controller3, c3)))
            check(v.label, "put_RasterizationScale", c3->put_RasterizationScale(l.rasterization_scale));
        const RECT bounds{l.bounds.left, l.bounds.top, l.bounds.right, l.bounds.bottom};
        check(v.label, "put_Bounds", v.controller->put_Bounds(bounds));
    }

    // ---- Environment and controllers ----

    void request_environment(const ViewOptions& first) {
        environment_requested_ = true;
        env_options_ = environment_options(first, options_.local_app_data, options_.identifier);
        auto opts =
            adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptionsObject(wide(env_options_.browser_arguments)));
        const std::wstring folder = wide(env_options_.user_data_folder);
        std::weak_ptr<WebView2Host> weak = weak_from_this();
        const std::uint64_t generation = environment_generation_;
        auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerFn>(
            [weak, generation](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
                auto self = weak.lock();
                if (!self || generation != self->environment_generation_) return S_OK;
                if (!check("host", "creating the environment", hr) || !env) {
                    self->fail_all();
                    return S_OK;
                }
                self->environment_ = env;
                std::vector<std::shared_ptr<View>> waiting;
                {
                    std::lock_guard lock(self->mutex_);
                    for (const auto& [l, v] : self->views_) waiting.push_back(v);
                }
                for (const auto& v : waiting) self->make_controller(v);
                return S_OK;
            });
        log("runtime " + loader_.runtime_version + ", arguments: " + env_options_.browser_arguments);
        if (!check("host", "CreateCoreWebView2EnvironmentWithOptions",
                   loader_.create(nullptr, folder.empty() ? nullptr : folder.c_str(), opts.Get(), done.Get())))
            fail_all();
    }

    void make_controller(const std::shared_ptr<View>& view) {
        if (view->controller || view->closed || !view->hwnd) return;
        view->environment_made = environment_generation_;
        std::weak_ptr<WebView2Host> weak = weak_from_this();
        std::weak_ptr<View> weak_view = view;
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerFn>(
            [weak, weak_view](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
                auto self = weak.lock();
                auto v = weak_view.lock();
                if (!self || !v) return S_OK;
                if (!check(v->label, "creating the controller", hr) || !controller) {
                    self->fail(*v);
                    return S_OK;
                }
                if (v->closed) {
                    controller->Close();
                    return S_OK;
                }
                self->set_up(*v, controller);
                return S_OK;
            });
        if (!check(view->label, "CreateCoreWebView2Controller",
                   environment_->CreateCoreWebView2Controller(view->hwnd, done.Get())))
            fail(*view);
    }

    void set_up(View& v, ICoreWebView2Controller* controller) {
        v.controller = controller;
        if (!check(v.label, "get_CoreWebView2", controller->get_CoreWebView2(&v.webview)) || !v.webview) {
            fail(v);
            return;
        }
        if (auto bg = default_background(v.options)) {
            ComPtr<ICoreWebView2Controller2> c2;
            if (check(v.label, "ICoreWebView2Controller2", query(v.controller.Get(), IID_ICoreWebView2Controller2, c2)))
                check(v.label, "put_DefaultBackgroundColor",
                      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{bg->a, bg->r, bg->g, bg->b}));
        }
        ComPtr<ICoreWebView2Controller3> c3;
        if (SUCCEEDED(query(v.controller.Get(), IID_ICoreWebView2Controller3, c3)))
            check(v.label, "put_ShouldDetectMonitorScaleChanges", c3->put_ShouldDetectMonitorScaleChanges(FALSE));
        fit(v);
        check(v.label, "put_IsVisible", controller->put_IsVisible(::IsWindowVisible(v.hwnd) ? TRUE : FALSE));
        claim_drops(v);

        ComPtr<ICoreWebView2Settings> settings;
        if (check(v.label, "get_Settings", v.webview->get_Settings(&settings))) {
            check(v.label, "put_IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE));
            check(v.label, "put_IsZoomControlEnabled", settings->put_IsZoomControlEnabled(FALSE));
        }
        const std::string label = v.label;
        std::weak_ptr<WebView2Host> weak = weak_from_this();
        EventRegistrationToken token{};

        check(label, "AddWebResourceRequestedFilter",
              v.webview->AddWebResourceRequestedFilter(wide(app_request_filter()).c_str(),
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
        check(label, "add_WebResourceRequested",
              v.webview->add_WebResourceRequested(
                  handler<ICoreWebView2WebResourceRequestedEventHandlerFn>(
                      [weak, label](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                          if (auto self = weak.lock()) self->serve(label, args);
                          return S_OK;
                      })
                      .Get(),
                  &token));
        check(label, "add_WebMessageReceived",
              v.webview->add_WebMessageReceived(
                  handler<ICoreWebView2WebMessageReceivedEventHandlerFn>(
                      [weak, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                          if (auto self = weak.lock()) self->receive(label, args);
                          return S_OK;
                      })
                      .Get(),
                  &token));
        check(label, "add_NavigationStarting",
              v.webview->add_NavigationStarting(
                  handler<ICoreWebView2NavigationStartingEventHandlerFn>(
                      [weak, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                          if (auto self = weak.lock()) self->navigation_starting(label, args);
                          return S_OK;
                      })
                      .Get(),
                  &token));
        check(label, "add_NavigationCompleted",
              v.webview->add_NavigationCompleted(
                  handler<ICoreWebView2NavigationCompletedEventHandlerFn>(
                      [weak, label](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                          auto self = weak.lock();
                          if (!self) return S_OK;
                          BOOL ok = FALSE;
                          if (check(label, "get_IsSuccess", args->get_IsSuccess(&ok)) && !ok) {
                              COREWEBVIEW2_WEB_ERROR_STATUS status{};
                              args->get_WebErrorStatus(&status);
                              log(label + ": the page did not load (status " + std::to_string(int(status)) + ")");
                          }
                          // The page's own window exists by now.
                          if (auto v = self->find(label)) self->claim_drops(*v);
                          if (auto cb = self->callbacks(); cb && cb->on_page_load)
                              cb->on_page_load(label, PageLoad::Finished);
                          return S_OK;
                      })
                      .Get(),
                  &token));
        // A page never opens windows of its own; links to the outside go through the opener.
        check(label, "add_NewWindowRequested",
              v.webview->add_NewWindowRequested(
                  handler<ICoreWebView2NewWindowRequestedEventHandlerFn>(
                      [label](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                          check(label, "put_Handled", args->put_Handled(TRUE));
                          return S_OK;
                      })
                      .Get(),
                  &token));
        check(label, "add_ProcessFailed",
              v.webview->add_ProcessFailed(
                  handler<ICoreWebView2ProcessFailedEventHandlerFn>(
                      [weak, label](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                          check(label, "get_ProcessFailedKind", args->get_ProcessFailedKind(&kind));
                          if (auto self = weak.lock()) self->process_failed(label, static_cast<int>(kind));
                          return S_OK;
                      })
                      .Get(),
                  &token));
        check(label, "AddScriptToExecuteOnDocumentCreated",
              v.webview->AddScriptToExecuteOnDocumentCreated(wide(view_script(label)).c_str(), nullptr));
        if (options_.global_script)
            check(label, "AddScriptToExecuteOnDocumentCreated",
                  v.webview->AddScriptToExecuteOnDocumentCreated(wide(global_script()).c_str(), nullptr));
        check(label, "Navigate", v.webview->Navigate(wide(view_url(v.options.page)).c_str()));
    }

    void navigation_starting(const std::string& label, ICoreWebView2NavigationStartingEventArgs* args) {
        CoText uri;
        check(label, "get_Uri", args->get_Uri(&uri.p));
        // The views show the app's pages only; anything else opens through the opener.
        if (!app_request_path(uri.utf8())) {
            log(label + ": navigation away from the app refused");
            check(label, "put_Cancel", args->put_Cancel(TRUE));
            return;
        }
        auto v = find(label);
        if (!v) return;
        ++v->page_id;
        v->listening.reset();
        if (auto cb = callbacks(); cb && cb->on_page_load) cb->on_page_load(label, PageLoad::Started);
    }

    void serve(const std::string& label, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (!check(label, "get_Request", args->get_Request(&request)) || !request) return;
        CoText uri;
        if (!check(label, "get_Uri", request->get_Uri(&uri.p))) return;
        auto asset = app_resource(uri.utf8(), options_.lookup);
        if (!asset) return;  // not the app's: the runtime goes on as it would
        if (!environment_) return;
        auto body = adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                              static_cast<UINT>(asset->bytes.size())));
        if (!body) {
            log(label + ": no memory for the answer to " + uri.utf8());
            return;
        }
        const std::wstring headers = wide(app_response_headers(asset->content_type, csp_));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        if (check(label, "CreateWebResourceResponse",
                  environment_->CreateWebResourceResponse(body.Get(), 200, L"OK", headers.c_str(), &response)))
            check(label, "put_Response", args->put_Response(response.Get()));
    }

    void receive(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args) {
        CoText source;
        if (!check(label, "get_Source", args->get_Source(&source.p))) return;
        // The bridge answers the app's own pages only.
        if (!app_request_path(source.utf8())) {
            log(label + ": a message from another origin was dropped");
            return;
        }
        CoText text;
        if (FAILED(args->TryGetWebMessageAsString(&text.p)) &&
            !check(label, "get_WebMessageAsJson", args->get_WebMessageAsJson(&text.p)))
            return;
        auto v = find(label);
        if (!v) return;
        auto frame = parse_page_message(text.utf8());
        if (auto* m = std::get_if<PageMalformed>(&frame)) {
            if (m->id) reply(label, v->page_id, *m->id, ReplyError{m->reason});
            return;
        }
        if (auto* l = std::get_if<PageListening>(&frame)) {
            v->listening.emplace(std::make_move_iterator(l->events.begin()), std::make_move_iterator(l->events.end()));
            return;
        }
        auto* req = std::get_if<PageRequest>(&frame);
        if (!req) return;  // the page's "loaded" note: the navigation says as much
        auto cb = callbacks();
        if (!cb || !cb->on_request) return;
        HostRequest out;
        out.label = label;
        out.page_id = v->page_id;
        out.request_id = req->id;
        out.command = std::move(req->command);
        out.body = std::move(req->body);
        out.args = std::move(req->args);
        cb->on_request(std::move(out));
    }

    WebView2HostOptions options_;
    Loader loader_;
    const std::string csp_;
    EnvironmentOptions env_options_;
    bool environment_requested_ = false;
    bool environment_failed_ = false;               // every view stays hidden
    ComPtr<ICoreWebView2Environment> environment_;  // window thread only
    std::uint64_t environment_generation_ = 1;      // a new one after the browser process ended
    std::atomic<DWORD> ui_thread_{0};               // set once, by the first create_view
    HWND jobs_window_ = nullptr;

    mutable std::mutex mutex_;  // views_, callbacks_, jobs_
    std::map<std::string, std::shared_ptr<View>> views_;
    std::shared_ptr<Callbacks> callbacks_;
    std::deque<std::function<void()>> jobs_;
};

std::expected<std::shared_ptr<WebViewHost>, HostUnavailable> make_webview2_host(WebView2HostOptions options) {
    auto loader = load_loader(options.loader_folder, options.loader_beside);
    if (!loader) return std::unexpected(loader.error());
    return std::make_shared<WebView2Host>(std::move(options), std::move(*loader));
}

void show_runtime_missing(std::string_view title, std::string_view text) {
    // Top-most and in front: no window of the program is there to bring it forward.
    ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace kelvane::shell::host::webview2
