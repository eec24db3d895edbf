// A stand-in for the web view runtime's loader, for the Wine tests only: the two functions a
// program takes from WebView2Loader.dll, and fake COM objects for just what the host calls.
// A test drives it over one loopback connection (KELVANE_FAKE_WEBVIEW2=127.0.0.1:<port>),
// one JSON text per line each way:
//   fake -> test  what the host did ({"ev": "bounds", "view": 1, ...}), see report() calls;
//   test -> fake  what the "browser" does ({"cmd": "request", "label": ..., "uri": ...}),
//                 see run_command().
// KELVANE_FAKE_WEBVIEW2_RUNTIME=none makes it a loader that finds no runtime.
// The objects are written against the SDK header's C layouts, so a method the fake does not
// implement answers E_NOTIMPL and is reported, instead of the fake needing all of them.
#define CINTERFACE
#define COBJMACROS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <WebView2.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// ---- Text ---------------------------------------------------------------------------------

std::string utf8(const wchar_t* w) {
    if (!w || !*w) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

HRESULT co_text(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, value.c_str(), bytes);
    return S_OK;
}

std::string base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8) |
                           std::uint8_t(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], rest == 2 ? a[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// ---- The connection to the test -----------------------------------------------------------

SOCKET g_socket = INVALID_SOCKET;
std::mutex g_send_mutex;
HWND g_jobs = nullptr;  // the fake's message window, on the thread that made the environment
constexpr UINT kJobMessage = WM_APP + 0x3F1;
std::mutex g_jobs_mutex;
std::deque<std::function<void()>> g_job_queue;

void report(json j) {
    j["ms"] = ::GetTickCount64();
    const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(g_send_mutex);
    if (g_socket == INVALID_SOCKET) return;
    for (std::size_t sent = 0; sent < line.size();) {
        const int n = ::send(g_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Runs `job` on the fake's window thread, later, as the runtime calls back: never inside
// the host's own call.
void later(std::function<void()> job) {
    {
        std::lock_guard lock(g_jobs_mutex);
        g_job_queue.push_back(std::move(job));
    }
    if (g_jobs) ::PostMessageW(g_jobs, kJobMessage, 0, 0);
}

void run_command(const json& c);

void read_commands() {
    std::string buf;
    char chunk[4096];
    for (;;) {
        const int n = ::recv(g_socket, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            json c = json::parse(buf.substr(0, nl), nullptr, false);
            buf.erase(0, nl + 1);
            if (c.is_object()) later([c] { run_command(c); });
        }
    }
}

void connect_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        char addr[64] = {};
        if (!::GetEnvironmentVariableA("KELVANE_FAKE_WEBVIEW2", addr, sizeof addr)) return;
        std::string text = addr;
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return;
        WSADATA wsa;
        if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = ::htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
        ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &sa.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::closesocket(s);
            return;
        }
        g_socket = s;
        wchar_t exe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        report({{"ev", "hello"}, {"pid", ::GetCurrentProcessId()}, {"exe", utf8(exe)}});
        std::thread(read_commands).detach();
    });
}

bool no_runtime() {
    char v[16] = {};
    return ::GetEnvironmentVariableA("KELVANE_FAKE_WEBVIEW2_RUNTIME", v, sizeof v) && std::strcmp(v, "none") == 0;
}

// ---- Objects ------------------------------------------------------------------------------

// Every fake object starts with its vtable, as COM wants; no virtual functions (they would
// put a vtable of C++'s own first).
struct Obj {
    const void* lpVtbl = nullptr;
    LONG refs = 1;
    const char* kind = "";
    int view = 0;  // the view the object belongs to; 0: none
    std::vector<const IID*> iids;
    void (*destroy)(Obj*) = nullptr;
};

std::set<Obj*> g_live;
std::map<int, std::string> g_labels;  // view -> label, once the host has said

std::string label_of(int view) {
    auto it = g_labels.find(view);
    return it == g_labels.end() ? std::string() : it->second;
}

template <class T>
T* make(const void* vtbl, const char* kind, int view, std::vector<const IID*> iids) {
    T* o = new T();
    o->lpVtbl = vtbl;
    o->kind = kind;
    o->view = view;
    o->iids = std::move(iids);
    o->destroy = [](Obj* self) { delete static_cast<T*>(self); };
    g_live.insert(o);
    return o;
}

HRESULT STDMETHODCALLTYPE obj_query(Obj* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    bool ok = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : self->iids) ok = ok || IsEqualIID(riid, *iid);
    if (!ok) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    ++self->refs;
    return S_OK;
}
ULONG STDMETHODCALLTYPE obj_addref(Obj* self) { return static_cast<ULONG>(++self->refs); }
ULONG STDMETHODCALLTYPE obj_release(Obj* self) {
    const LONG n = --self->refs;
    if (n == 0) {
        g_live.erase(self);
        report({{"ev", "freed"}, {"kind", self->kind}, {"view", self->view}, {"label", label_of(self->view)}});
        self->destroy(self);
    }
    return static_cast<ULONG>(n < 0 ? 0 : n);
}
void release(Obj* o) {
    if (o) obj_release(o);
}

// A method the fake does not have: reported, so a test sees what the host started to call.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE missing(Obj* self) {
    report({{"ev", "unimplemented"}, {"kind", self->kind}, {"slot", N}});
    return E_NOTIMPL;
}
template <std::size_t... I>
std::array<void*, sizeof...(I)> missing_table(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&missing<I>)...};
}

template <class V>
void complete(V& vt) {
    static const auto table = missing_table(std::make_index_sequence<128>());
    static_assert(sizeof(V) / sizeof(void*) <= 128);
    void** slot = reinterpret_cast<void**>(&vt);
    slot[0] = reinterpret_cast<void*>(&obj_query);
    slot[1] = reinterpret_cast<void*>(&obj_addref);
    slot[2] = reinterpret_cast<void*>(&obj_release);
    for (std::size_t i = 3; i < sizeof(V) / sizeof(void*); ++i)
        if (!slot[i]) slot[i] = table[i];
}

#define SET(vt, method, fn) (vt).method = reinterpret_cast<decltype((vt).method)>(reinterpret_cast<void*>(&fn))

// Every handler interface has Invoke(this, sender, args) in the same place.
struct AnyHandler;
struct AnyHandlerVtbl {
    void* query;
    ULONG(STDMETHODCALLTYPE* AddRef)(AnyHandler*);
    ULONG(STDMETHODCALLTYPE* Release)(AnyHandler*);
    HRESULT(STDMETHODCALLTYPE* Invoke)(AnyHandler*, void*, void*);
};
struct AnyHandler {
    const AnyHandlerVtbl* lpVtbl;
};

// ---- Event arguments, requests, responses, settings ---------------------------------------

struct Response : Obj {
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason, headers;
};

struct Request : Obj {
    std::wstring uri, method = L"GET";
};

struct Args : Obj {
    std::wstring uri, source, message;
    bool cancel = false;
    bool as_string = true;
    BOOL success = TRUE;
    COREWEBVIEW2_PROCESS_FAILED_KIND failed_kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    Request* request = nullptr;
    Response* response = nullptr;
    std::uint64_t navigation = 0;
};

HRESULT STDMETHODCALLTYPE resp_get_content(Response* self, IStream** out) {
    if (!out) return E_POINTER;
    *out = self->content;
    if (self->content) IStream_AddRef(self->content);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resp_get_status(Response* self, int* out) {
    if (!out) return E_POINTER;
    *out = self->status;
    return S_OK;
}

const void* response_vtbl() {
    static ICoreWebView2WebResourceResponseVtbl vt = [] {
        ICoreWebView2WebResourceResponseVtbl v{};
        SET(v, get_Content, resp_get_content);
        SET(v, get_StatusCode, resp_get_status);
        complete(v);
        return v;
    }();
    return &vt;
}

HRESULT STDMETHODCALLTYPE req_get_uri(Request* self, LPWSTR* out) { return co_text(self->uri, out); }
HRESULT STDMETHODCALLTYPE req_get_method(Request* self, LPWSTR* out) { return co_text(self->method, out); }
const void* request_vtbl() {
    static ICoreWebView2WebResourceRequestVtbl vt = [] {
        ICoreWebView2WebResourceRequestVtbl v{};
        SET(v, get_Uri, req_get_uri);
        SET(v, get_Method, req_get_method);
        complete(v);
        return v;
    }();
    return &vt;
}

HRESULT STDMETHODCALLTYPE args_get_request(Args* self, ICoreWebView2WebResourceRequest** out) {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(self->request);
    obj_addref(self->request);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(Args* self, ICoreWebView2WebResourceResponse* r) {
    if (r) obj_addref(reinterpret_cast<Obj*>(r));
    release(self->response);
    self->response = reinterpret_cast<Response*>(r);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_context(Args*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_uri(Args* self, LPWSTR* out) { return co_text(self->uri, out); }
HRESULT STDMETHODCALLTYPE args_get_source(Args* self, LPWSTR* out) { return co_text(self->source, out); }
HRESULT STDMETHODCALLTYPE args_get_json(Args* self, LPWSTR* out) {
    // The page posted a string: its JSON form is the quoted string.
    return co_text(self->as_string ? wide(json(utf8(self->message.c_str())).dump()) : self->message, out);
}
HRESULT STDMETHODCALLTYPE args_try_string(Args* self, LPWSTR* out) {
    if (!out) return E_POINTER;
    if (!self->as_string) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    return co_text(self->message, out);
}
HRESULT STDMETHODCALLTYPE args_put_cancel(Args* self, BOOL v) {
    self->cancel = v != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_bool_false(Args*, BOOL* out) {
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_navigation(Args* self, UINT64* out) {
    if (!out) return E_POINTER;
    *out = self->navigation;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_success(Args* self, BOOL* out) {
    if (!out) return E_POINTER;
    *out = self->success;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_status(Args*, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
    if (!out) return E_POINTER;
    *out = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_get_failed_kind(Args* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    if (!out) return E_POINTER;
    *out = self->failed_kind;
    return S_OK;
}

const void* resource_args_vtbl() {
    static ICoreWebView2WebResourceRequestedEventArgsVtbl vt = [] {
        ICoreWebView2WebResourceRequestedEventArgsVtbl v{};
        SET(v, get_Request, args_get_request);
        SET(v, put_Response, args_put_response);
        SET(v, get_ResourceContext, args_get_context);
        complete(v);
        return v;
    }();
    return &vt;
}
const void* message_args_vtbl() {
    static ICoreWebView2WebMessageReceivedEventArgsVtbl vt = [] {
        ICoreWebView2WebMessageReceivedEventArgsVtbl v{};
        SET(v, get_Source, args_get_source);
        SET(v, get_WebMessageAsJson, args_get_json);
        SET(v, TryGetWebMessageAsString, args_try_string);
        complete(v);
        return v;
    }();
    return &vt;
}
const void* starting_args_vtbl() {
    static ICoreWebView2NavigationStartingEventArgsVtbl vt = [] {
        ICoreWebView2NavigationStartingEventArgsVtbl v{};
        SET(v, get_Uri, args_get_uri);
        SET(v, get_IsUserInitiated, args_get_bool_false);
        SET(v, get_IsRedirected, args_get_bool_false);
        SET(v, put_Cancel, args_put_cancel);
        SET(v, get_NavigationId, args_get_navigation);
        complete(v);
        return v;
    }();
    return &vt;
}
const void* completed_args_vtbl() {
    static ICoreWebView2NavigationCompletedEventArgsVtbl vt = [] {
        ICoreWebView2NavigationCompletedEventArgsVtbl v{};
        SET(v, get_IsSuccess, args_get_success);
        SET(v, get_WebErrorStatus, args_get_status);
        SET(v, get_NavigationId, args_get_navigation);
        complete(v);
        return v;
    }();
    return &vt;
}
const void* failed_args_vtbl() {
    static ICoreWebView2ProcessFailedEventArgsVtbl vt = [] {
        ICoreWebView2ProcessFailedEventArgsVtbl v{};
        SET(v, get_ProcessFailedKind, args_get_failed_kind);
        complete(v);
        return v;
    }();
    return &vt;
}

struct Settings : Obj {};
#define SETTING(name)                                                                       \
    HRESULT STDMETHODCALLTYPE settings_put_##name(Settings* self, BOOL v) {                 \
        report({{"ev", "setting"}, {"view", self->view}, {"name", #name}, {"value", !!v}}); \
        return S_OK;                                                                        \
    }
SETTING(IsStatusBarEnabled)
SETTING(IsZoomControlEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreDevToolsEnabled)
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
#undef SETTING
const void* settings_vtbl() {
    static ICoreWebView2SettingsVtbl vt = [] {
        ICoreWebView2SettingsVtbl v{};
        SET(v, put_IsStatusBarEnabled, settings_put_IsStatusBarEnabled);
        SET(v, put_IsZoomControlEnabled, settings_put_IsZoomControlEnabled);
        SET(v, put_AreDefaultContextMenusEnabled, settings_put_AreDefaultContextMenusEnabled);
        SET(v, put_AreDevToolsEnabled, settings_put_AreDevToolsEnabled);
        SET(v, put_IsScriptEnabled, settings_put_IsScriptEnabled);
        SET(v, put_IsWebMessageEnabled, settings_put_IsWebMessageEnabled);
        complete(v);
        return v;
    }();
    return &vt;
}

// ---- The web view -------------------------------------------------------------------------

struct Controller;

struct Registered {
    std::string event;
    AnyHandler* handler;
    INT64 token;
};

struct WebView : Obj {
    Controller* controller = nullptr;  // not a reference: the controller owns the web view
    std::vector<Registered> handlers;
    std::vector<std::wstring> filters;
    std::vector<std::wstring> scripts;
    std::wstring source;
    std::uint64_t navigation = 0;
    bool closed = false;
};

struct Controller : Obj {
    HWND parent = nullptr;
    HWND child = nullptr;  // the runtime's own window over the bounds
    WebView* webview = nullptr;
    RECT bounds{};
    bool visible = true;
    bool closed = false;
    double scale = 1.0;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
};

std::map<int, Controller*> g_views;  // open controllers by view
INT64 g_next_token = 1;

Controller* find_view(const json& c) {
    if (auto v = c.find("view"); v != c.end() && v->is_number()) {
        auto it = g_views.find(v->get<int>());
        return it == g_views.end() ? nullptr : it->second;
    }
    const std::string label = c.value("label", "");
    for (auto& [id, ctl] : g_views)
        if (label_of(id) == label) return ctl;
    return nullptr;
}

void add_handler(WebView* self, const char* event, void* handler, EventRegistrationToken* token) {
    if (!handler || !token) return;
    auto* h = static_cast<AnyHandler*>(handler);
    h->lpVtbl->AddRef(h);
    token->value = g_next_token++;
    self->handlers.push_back({event, h, token->value});
}

void remove_handler(WebView* self, EventRegistrationToken token) {
    for (auto it = self->handlers.begin(); it != self->handlers.end(); ++it)
        if (it->token == token.value) {
            AnyHandler* h = it->handler;
            self->handlers.erase(it);
            h->lpVtbl->Release(h);
            return;
        }
}

// Calls every handler of `event`; each is held while it runs, as it may remove itself.
void raise(WebView* self, const std::string& event, Obj* args) {
    std::vector<AnyHandler*> list;
    for (auto& r : self->handlers)
        if (r.event == event) {
            r.handler->lpVtbl->AddRef(r.handler);
            list.push_back(r.handler);
        }
    for (AnyHandler* h : list) {
        h->lpVtbl->Invoke(h, self, args);
        h->lpVtbl->Release(h);
    }
}

#define EVENT(name)                                                                                    \
    HRESULT STDMETHODCALLTYPE wv_add_##name(WebView* self, void* handler, EventRegistrationToken* t) { \
        add_handler(self, #name, handler, t);                                                          \
        return handler && t ? S_OK : E_POINTER;                                                        \
    }                                                                                                  \
    HRESULT STDMETHODCALLTYPE wv_remove_##name(WebView* self, EventRegistrationToken t) {              \
        remove_handler(self, t);                                                                       \
        return S_OK;                                                                                   \
    }
EVENT(NavigationStarting)
EVENT(ContentLoading)
EVENT(SourceChanged)
EVENT(HistoryChanged)
EVENT(NavigationCompleted)
EVENT(FrameNavigationStarting)
EVENT(FrameNavigationCompleted)
EVENT(ScriptDialogOpening)
EVENT(PermissionRequested)
EVENT(ProcessFailed)
EVENT(WebMessageReceived)
EVENT(NewWindowRequested)
EVENT(DocumentTitleChanged)
EVENT(ContainsFullScreenElementChanged)
EVENT(WebResourceRequested)
EVENT(WindowCloseRequested)
#undef EVENT

bool filter_matches(const std::wstring& filter, const std::wstring& uri) {
    // The runtime's filters are wildcard patterns; the host's end in "*".
    if (!filter.empty() && filter.back() == L'*')
        return uri.size() >= filter.size() - 1 &&
               ::CompareStringOrdinal(uri.c_str(), static_cast<int>(filter.size() - 1), filter.c_str(),
                                      static_cast<int>(filter.size() - 1), TRUE) == CSTR_EQUAL;
    return ::CompareStringOrdinal(uri.c_str(), -1, filter.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// One resource request as the browser makes it; the answer goes to the test.
void fetch(WebView* self, const std::wstring& uri, const json& id) {
    json out = {{"ev", "response"}, {"view", self->view}, {"label", label_of(self->view)}, {"uri", utf8(uri.c_str())}};
    if (!id.is_null()) out["id"] = id;
    bool routed = false;
    for (const auto& f : self->filters) routed = routed || filter_matches(f, uri);
    out["routed"] = routed;
    if (!routed) {
        report(out);
        return;
    }
    auto* req = make<Request>(request_vtbl(), "request", self->view, {&IID_ICoreWebView2WebResourceRequest});
    req->uri = uri;
    auto* args = make<Args>(resource_args_vtbl(), "resource-args", self->view,
                            {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->request = req;
    raise(self, "WebResourceRequested", args);
    if (Response* r = args->response) {
        out["status"] = r->status;
        out["reason"] = utf8(r->reason.c_str());
        out["headers"] = utf8(r->headers.c_str());
        std::string body;
        if (r->content) {
            LARGE_INTEGER zero{};
            IStream_Seek(r->content, zero, STREAM_SEEK_SET, nullptr);
            char chunk[65536];
            for (ULONG got = 0; SUCCEEDED(IStream_Read(r->content, chunk, sizeof chunk, &got)) && got > 0;)
                body.append(chunk, got);
        }
        out["body"] = base64(body);
    } else {
        out["status"] = nullptr;
    }
    args->request = nullptr;
    release(args->response);
    args->response = nullptr;
    release(args);
    release(req);
    report(out);
}

// A navigation: NavigationStarting, then the document's request, then NavigationCompleted.
void navigate(WebView* self, const std::wstring& uri) {
    auto* start = make<Args>(starting_args_vtbl(), "navigation-args", self->view,
                             {&IID_ICoreWebView2NavigationStartingEventArgs});
    start->uri = uri;
    start->navigation = ++self->navigation;
    raise(self, "NavigationStarting", start);
    const bool cancelled = start->cancel;
    release(start);
    report({{"ev", "navigation"},
            {"view", self->view},
            {"label", label_of(self->view)},
            {"uri", utf8(uri.c_str())},
            {"cancelled", cancelled}});
    if (cancelled || self->closed) return;
    self->source = uri;
    fetch(self, uri, nullptr);
    if (self->closed) return;
    auto* done = make<Args>(completed_args_vtbl(), "navigation-args", self->view,
                            {&IID_ICoreWebView2NavigationCompletedEventArgs});
    done->navigation = self->navigation;
    raise(self, "NavigationCompleted", done);
    release(done);
}

HRESULT STDMETHODCALLTYPE wv_get_settings(WebView* self, ICoreWebView2Settings** out) {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2Settings*>(
        make<Settings>(settings_vtbl(), "settings", self->view, {&IID_ICoreWebView2Settings}));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_get_source(WebView* self, LPWSTR* out) { return co_text(self->source, out); }
HRESULT STDMETHODCALLTYPE wv_navigate(WebView* self, LPCWSTR uri) {
    if (!uri) return E_INVALIDARG;
    std::wstring u = uri;
    report({{"ev", "navigate"}, {"view", self->view}, {"label", label_of(self->view)}, {"uri", utf8(uri)}});
    obj_addref(self);
    later([self, u] {
        if (!self->closed) navigate(self, u);
        release(self);
    });
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_reload(WebView* self) {
    report({{"ev", "reload"}, {"view", self->view}, {"label", label_of(self->view)}});
    obj_addref(self);
    later([self] {
        if (!self->closed && !self->source.empty()) navigate(self, self->source);
        release(self);
    });
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_post_json(WebView* self, LPCWSTR text) {
    report({{"ev", "post"}, {"view", self->view}, {"label", label_of(self->view)}, {"json", utf8(text)}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_post_string(WebView* self, LPCWSTR text) {
    report({{"ev", "post-string"}, {"view", self->view}, {"label", label_of(self->view)}, {"text", utf8(text)}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_script(WebView* self, LPCWSTR script, void* handler) {
    if (!script) return E_INVALIDARG;
    const std::string text = utf8(script);
    self->scripts.emplace_back(script);
    // The host names the view in its script: window.__kelvaneWebView={"label": ...}.
    if (auto at = text.find("\"label\":"); at != std::string::npos) {
        json label = json::parse(text.substr(at + 8, text.find('}', at) - at - 8), nullptr, false);
        if (label.is_string()) g_labels[self->view] = label.get<std::string>();
    }
    report({{"ev", "script"}, {"view", self->view}, {"label", label_of(self->view)}, {"script", text}});
    if (handler) {
        auto* h = static_cast<AnyHandler*>(handler);
        h->lpVtbl->AddRef(h);
        later([h] {
            h->lpVtbl->Invoke(h, reinterpret_cast<void*>(static_cast<std::uintptr_t>(S_OK)), (void*)L"script-1");
            h->lpVtbl->Release(h);
        });
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_add_filter(WebView* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!uri) return E_INVALIDARG;
    self->filters.emplace_back(uri);
    report({{"ev", "filter"}, {"view", self->view}, {"uri", utf8(uri)}, {"context", int(context)}});
    return S_OK;
}

const void* webview_vtbl() {
    static ICoreWebView2Vtbl vt = [] {
        ICoreWebView2Vtbl v{};
        SET(v, get_Settings, wv_get_settings);
        SET(v, get_Source, wv_get_source);
        SET(v, Navigate, wv_navigate);
        SET(v, Reload, wv_reload);
        SET(v, PostWebMessageAsJson, wv_post_json);
        SET(v, PostWebMessageAsString, wv_post_string);
        SET(v, AddScriptToExecuteOnDocumentCreated, wv_add_script);
        SET(v, AddWebResourceRequestedFilter, wv_add_filter);
#define EVENT(name)                    \
    SET(v, add_##name, wv_add_##name); \
    SET(v, remove_##name, wv_remove_##name);
        EVENT(NavigationStarting)
        EVENT(ContentLoading)
        EVENT(SourceChanged)
        EVENT(HistoryChanged)
        EVENT(NavigationCompleted)
        EVENT(FrameNavigationStarting)
        EVENT(FrameNavigationCompleted)
        EVENT(ScriptDialogOpening)
        EVENT(PermissionRequested)
        EVENT(ProcessFailed)
        EVENT(WebMessageReceived)
        EVENT(NewWindowRequested)
        EVENT(DocumentTitleChanged)
        EVENT(ContainsFullScreenElementChanged)
        EVENT(WebResourceRequested)
        EVENT(WindowCloseRequested)
#undef EVENT
        complete(v);
        return v;
    }();
    return &vt;
}

// ---- The controller -----------------------------------------------------------------------

// The runtime's own window over the view's bounds. It draws the label and the bounds, so a
// screenshot shows where each view sits, and, as the runtime's does, it takes dropped files
// with a drop target of its own (which the host is expected to replace).
struct RuntimeDropTarget {
    const IDropTargetVtbl* lpVtbl;
    LONG refs;
    int view;
};
HRESULT STDMETHODCALLTYPE rdt_query(RuntimeDropTarget* self, REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
        *out = self;
        ++self->refs;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE rdt_addref(RuntimeDropTarget* self) { return ++self->refs; }
ULONG STDMETHODCALLTYPE rdt_release(RuntimeDropTarget* self) {
    const LONG n = --self->refs;
    if (n == 0) delete self;
    return n;
}
HRESULT STDMETHODCALLTYPE rdt_enter(RuntimeDropTarget* self, IDataObject*, DWORD, POINTL, DWORD* effect) {
    report({{"ev", "runtime-drop-target"}, {"view", self->view}, {"label", label_of(self->view)}});
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE rdt_over(RuntimeDropTarget*, DWORD, POINTL, DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE rdt_leave(RuntimeDropTarget*) { return S_OK; }
HRESULT STDMETHODCALLTYPE rdt_drop(RuntimeDropTarget*, IDataObject*, DWORD, POINTL, DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}
const IDropTargetVtbl* runtime_drop_vtbl() {
    static IDropTargetVtbl vt = [] {
        IDropTargetVtbl v{};
        SET(v, QueryInterface, rdt_query);
        SET(v, AddRef, rdt_addref);
        SET(v, Release, rdt_release);
        SET(v, DragEnter, rdt_enter);
        SET(v, DragOver, rdt_over);
        SET(v, DragLeave, rdt_leave);
        SET(v, Drop, rdt_drop);
        return v;
    }();
    return &vt;
}

LRESULT CALLBACK child_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT rc;
        ::GetClientRect(hwnd, &rc);
        HBRUSH fill = ::CreateSolidBrush(RGB(24, 30, 48));
        ::FillRect(dc, &rc, fill);
        ::DeleteObject(fill);
        HBRUSH edge = ::CreateSolidBrush(RGB(125, 211, 252));
        ::FrameRect(dc, &rc, edge);
        ::DeleteObject(edge);
        const int view = static_cast<int>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        const std::wstring text =
            wide("fake web view " + label_of(view) + "  " + std::to_string(rc.right) + "x" + std::to_string(rc.bottom));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(244, 244, 245));
        RECT at{8, 4, rc.right, rc.bottom};
        ::DrawTextW(dc, text.c_str(), -1, &at, DT_LEFT | DT_TOP | DT_SINGLELINE);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;  // the parent's hit test decides, as for the runtime's
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void place_child(Controller* self) {
    if (!self->child) return;
    ::SetWindowPos(self->child, nullptr, self->bounds.left, self->bounds.top, self->bounds.right - self->bounds.left,
                   self->bounds.bottom - self->bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(self->child, self->visible ? SW_SHOWNA : SW_HIDE);
    ::InvalidateRect(self->child, nullptr, TRUE);
}

json client_of(HWND parent) {
    RECT rc{};
    ::GetClientRect(parent, &rc);
    return json::array({rc.right - rc.left, rc.bottom - rc.top});
}

// Where the client area's origin is on the screen, and its size.
json screen_rect_of(HWND parent) {
    RECT rc{};
    ::GetClientRect(parent, &rc);
    POINT origin{0, 0};
    ::ClientToScreen(parent, &origin);
    return json::array({origin.x, origin.y, origin.x + rc.right, origin.y + rc.bottom});
}

HRESULT STDMETHODCALLTYPE ctl_get_visible(Controller* self, BOOL* out) {
    if (!out) return E_POINTER;
    *out = self->visible;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_visible(Controller* self, BOOL v) {
    if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self->visible = v != FALSE;
    report({{"ev", "visible"}, {"view", self->view}, {"label", label_of(self->view)}, {"value", self->visible}});
    place_child(self);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_get_bounds(Controller* self, RECT* out) {
    if (!out) return E_POINTER;
    *out = self->bounds;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_bounds(Controller* self, RECT r) {
    if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    self->bounds = r;
    report({{"ev", "bounds"},
            {"view", self->view},
            {"label", label_of(self->view)},
            {"rect", {r.left, r.top, r.right, r.bottom}},
            {"client", client_of(self->parent)},
            {"screen", screen_rect_of(self->parent)},
            {"dpi", ::GetDpiForWindow(self->parent)}});
    place_child(self);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_notify_moved(Controller* self) {
    report({{"ev", "moved"}, {"view", self->view}, {"label", label_of(self->view)}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_get_parent(Controller* self, HWND* out) {
    if (!out) return E_POINTER;
    *out = self->parent;
    return S_OK;
}

void close_controller(Controller* self) {
    if (self->closed) return;
    self->closed = true;
    g_views.erase(self->view);
    WebView* wv = self->webview;
    wv->closed = true;
    // The runtime lets go of every handler the host gave it; what stays counted is the host's.
    json handlers = json::array();
    while (!wv->handlers.empty()) {
        Registered r = wv->handlers.back();
        wv->handlers.pop_back();
        handlers.push_back({{"event", r.event}, {"refs", r.handler->lpVtbl->Release(r.handler)}});
    }
    report({{"ev", "close"}, {"view", self->view}, {"label", label_of(self->view)}, {"handlers", handlers}});
    if (self->child) {
        ::RevokeDragDrop(self->child);
        ::DestroyWindow(self->child);
        self->child = nullptr;
    }
    // The runtime's own references: the web view is the controller's, the controller its own.
    self->webview = nullptr;
    release(wv);
    release(self);
}

HRESULT STDMETHODCALLTYPE ctl_close(Controller* self) {
    if (self->closed) return S_OK;
    obj_addref(self);
    close_controller(self);
    release(self);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_get_webview(Controller* self, ICoreWebView2** out) {
    if (!out) return E_POINTER;
    if (self->closed || !self->webview) {
        *out = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *out = reinterpret_cast<ICoreWebView2*>(self->webview);
    obj_addref(self->webview);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_background(Controller* self, COREWEBVIEW2_COLOR c) {
    self->background = c;
    report({{"ev", "background"}, {"view", self->view}, {"argb", {c.A, c.R, c.G, c.B}}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_scale(Controller* self, double scale) {
    self->scale = scale;
    report({{"ev", "scale"}, {"view", self->view}, {"label", label_of(self->view)}, {"value", scale}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_detect_scale(Controller* self, BOOL v) {
    report({{"ev", "detect-scale"}, {"view", self->view}, {"value", !!v}});
    return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_external_drop(Controller* self, BOOL v) {
    report({{"ev", "external-drop"}, {"view", self->view}, {"value", !!v}});
    return S_OK;
}

const void* controller_vtbl() {
    static ICoreWebView2Controller4Vtbl vt = [] {
        ICoreWebView2Controller4Vtbl v{};
        SET(v, get_IsVisible, ctl_get_visible);
        SET(v, put_IsVisible, ctl_put_visible);
        SET(v, get_Bounds, ctl_get_bounds);
        SET(v, put_Bounds, ctl_put_bounds);
        SET(v, get_ParentWindow, ctl_get_parent);
        SET(v, NotifyParentWindowPositionChanged, ctl_notify_moved);
        SET(v, Close, ctl_close);
        SET(v, get_CoreWebView2, ctl_get_webview);
        SET(v, put_DefaultBackgroundColor, ctl_put_background);
        SET(v, put_RasterizationScale, ctl_put_scale);
        SET(v, put_ShouldDetectMonitorScaleChanges, ctl_put_detect_scale);
        SET(v, put_AllowExternalDrop, ctl_put_external_drop);
        complete(v);
        return v;
    }();
    return &vt;
}

int g_next_view = 1;

Controller* make_controller(HWND parent) {
    const int id = g_next_view++;
    auto* c = make<Controller>(controller_vtbl(), "controller", id,
                               {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
    c->parent = parent;
    c->webview = make<WebView>(webview_vtbl(), "webview", id, {&IID_ICoreWebView2});
    c->webview->controller = c;
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = child_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"KelvaneFakeWebView";
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    c->child = ::CreateWindowExW(0, L"KelvaneFakeWebView", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    if (c->child) {
        ::SetWindowLongPtrW(c->child, GWLP_USERDATA, id);
        auto* target = new RuntimeDropTarget{runtime_drop_vtbl(), 1, id};
        const HRESULT hr = ::RegisterDragDrop(c->child, reinterpret_cast<IDropTarget*>(target));
        if (FAILED(hr)) report({{"ev", "fake-error"}, {"what", "RegisterDragDrop"}, {"hr", static_cast<long>(hr)}});
        target->lpVtbl->Release(reinterpret_cast<IDropTarget*>(target));
    }
    g_views[id] = c;
    wchar_t cls[128] = {}, title[256] = {};
    ::GetClassNameW(parent, cls, 128);
    ::GetWindowTextW(parent, title, 256);
    report({{"ev", "controller"},
            {"view", id},
            {"parent", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent))},
            {"child", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(c->child))},
            {"class", utf8(cls)},
            {"title", utf8(title)},
            {"client", client_of(parent)},
            {"dpi", ::GetDpiForWindow(parent)}});
    return c;
}

// ---- The environment ----------------------------------------------------------------------

struct Environment : Obj {
    std::wstring folder, arguments;
};

HRESULT STDMETHODCALLTYPE env_create_controller(Environment* self, HWND parent, void* handler) {
    if (!handler) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    auto* h = static_cast<AnyHandler*>(handler);
    h->lpVtbl->AddRef(h);
    obj_addref(self);
    later([self, h, parent] {
        if (!::IsWindow(parent)) {
            h->lpVtbl->Invoke(h, reinterpret_cast<void*>(static_cast<std::uintptr_t>(E_ABORT)), nullptr);
        } else {
            Controller* c = make_controller(parent);
            h->lpVtbl->Invoke(h, reinterpret_cast<void*>(static_cast<std::uintptr_t>(S_OK)), c);
        }
        h->lpVtbl->Release(h);
        release(self);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE env_create_response(Environment*, IStream* content, int status, LPCWSTR reason,
                                              LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    if (!out) return E_POINTER;
    auto* r = make<Response>(response_vtbl(), "response", 0, {&IID_ICoreWebView2WebResourceResponse});
    r->content = content;
    if (content) IStream_AddRef(content);
    r->status = status;
    r->reason = reason ? reason : L"";
    r->headers = headers ? headers : L"";
    r->destroy = [](Obj* self) {
        auto* resp = static_cast<Response*>(self);
        // The body is the host's; once the answer is gone nothing else may hold it.
        if (resp->content)
            if (const ULONG left = IStream_Release(resp->content))
                report({{"ev", "leak"}, {"what", "response body"}, {"refs", left}});
        delete resp;
    };
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE env_version(Environment*, LPWSTR* out) { return co_text(L"120.0.0.0-fake", out); }

const void* environment_vtbl() {
    static ICoreWebView2EnvironmentVtbl vt = [] {
        ICoreWebView2EnvironmentVtbl v{};
        SET(v, CreateCoreWebView2Controller, env_create_controller);
        SET(v, CreateWebResourceResponse, env_create_response);
        SET(v, get_BrowserVersionString, env_version);
        complete(v);
        return v;
    }();
    return &vt;
}

LRESULT CALLBACK jobs_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kJobMessage) return ::DefWindowProcW(hwnd, msg, wp, lp);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(g_jobs_mutex);
            if (g_job_queue.empty()) break;
            job = std::move(g_job_queue.front());
            g_job_queue.pop_front();
        }
        job();
    }
    return 0;
}

void start_jobs_window() {
    if (g_jobs) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = jobs_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvaneFakeWebViewJobs";
    ::RegisterClassExW(&wc);
    g_jobs = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    std::lock_guard lock(g_jobs_mutex);
    if (!g_job_queue.empty()) ::PostMessageW(g_jobs, kJobMessage, 0, 0);
}

// ---- What the test asks for ---------------------------------------------------------------

void run_command(const json& c) {
    const std::string cmd = c.value("cmd", "");
    if (cmd == "live") {
        json objects = json::array();
        for (Obj* o : g_live)
            objects.push_back({{"kind", o->kind}, {"view", o->view}, {"label", label_of(o->view)}, {"refs", o->refs}});
        report({{"ev", "live"}, {"id", c.value("id", 0)}, {"objects", objects}});
        return;
    }
    Controller* ctl = find_view(c);
    if (!ctl || !ctl->webview) {
        report({{"ev", "no-view"}, {"id", c.value("id", 0)}, {"cmd", cmd}, {"label", c.value("label", "")}});
        return;
    }
    WebView* wv = ctl->webview;
    if (cmd == "request") {
        fetch(wv, wide(c.value("uri", "")), c.value("id", json()));
    } else if (cmd == "message") {
        auto* args =
            make<Args>(message_args_vtbl(), "message-args", wv->view, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
        args->message = wide(c.value("text", ""));
        args->source = c.contains("source") ? wide(c.value("source", "")) : wv->source;
        args->as_string = c.value("asString", true);
        raise(wv, "WebMessageReceived", args);
        release(args);
    } else if (cmd == "navigate") {
        navigate(wv, wide(c.value("uri", "")));
    } else if (cmd == "process-failed") {
        auto* args =
            make<Args>(failed_args_vtbl(), "failed-args", wv->view, {&IID_ICoreWebView2ProcessFailedEventArgs});
        args->failed_kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(c.value("kind", 1));
        raise(wv, "ProcessFailed", args);
        release(args);
    } else if (cmd == "window") {
        // The view's window as the user sees it: frame, visibility and the colour behind the view.
        const HWND w = ctl->parent;
        RECT wr{};
        ::GetWindowRect(w, &wr);
        wchar_t title[256] = {};
        ::GetWindowTextW(w, title, 256);
        json brush = nullptr;
        LOGBRUSH lb{};
        if (auto b = reinterpret_cast<HBRUSH>(::GetClassLongPtrW(w, GCLP_HBRBACKGROUND));
            b && ::GetObjectW(b, sizeof lb, &lb) == sizeof lb && lb.lbStyle == BS_SOLID)
            brush = {GetRValue(lb.lbColor), GetGValue(lb.lbColor), GetBValue(lb.lbColor)};
        report({{"ev", "window"},
                {"id", c.value("id", 0)},
                {"view", ctl->view},
                {"label", label_of(ctl->view)},
                {"title", utf8(title)},
                {"style", static_cast<std::uint32_t>(::GetWindowLongW(w, GWL_STYLE))},
                {"exStyle", static_cast<std::uint32_t>(::GetWindowLongW(w, GWL_EXSTYLE))},
                {"visible", ::IsWindowVisible(w) != FALSE},
                {"rect", {wr.left, wr.top, wr.right, wr.bottom}},
                {"client", client_of(w)},
                {"dpi", ::GetDpiForWindow(w)},
                {"brush", brush}});
        return;
    } else if (cmd == "dpi") {
        // The message Windows sends when the window's monitor changes scale; Wine never does.
        const int dpi = c.value("dpi", 96);
        RECT rc{};
        ::GetWindowRect(ctl->parent, &rc);
        if (c.contains("rect")) rc = {c["rect"][0], c["rect"][1], c["rect"][2], c["rect"][3]};
        ::SendMessageW(ctl->parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&rc));
    } else {
        report({{"ev", "unknown-command"}, {"cmd", cmd}});
        return;
    }
    if (c.contains("id")) report({{"ev", "done"}, {"id", c["id"]}});
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
    connect_once();
    const bool none = no_runtime();
    report({{"ev", "version"}, {"folder", utf8(folder)}, {"runtime", !none}});
    if (!version) return E_POINTER;
    if (none) {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    return co_text(L"120.0.0.0-fake", version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    connect_once();
    if (!handler) return E_POINTER;
    if (no_runtime()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The runtime's windows take dropped files through OLE, as the real one's do.
    ::OleInitialize(nullptr);
    start_jobs_window();
    json report_line = {{"ev", "environment"},
                        {"browserFolder", utf8(browser_folder)},
                        {"userDataFolder", utf8(user_data_folder)},
                        {"thread", ::GetCurrentThreadId()}};
    auto* env = make<Environment>(environment_vtbl(), "environment", 0, {&IID_ICoreWebView2Environment});
    env->folder = user_data_folder ? user_data_folder : L"";
    if (options) {
        LPWSTR args = nullptr;
        if (SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &args))) {
            env->arguments = args ? args : L"";
            ::CoTaskMemFree(args);
        }
        LPWSTR language = nullptr;
        if (SUCCEEDED(options->lpVtbl->get_Language(options, &language))) {
            report_line["language"] = utf8(language);
            ::CoTaskMemFree(language);
        }
    }
    report_line["arguments"] = utf8(env->arguments.c_str());
    report(report_line);
    auto* h = reinterpret_cast<AnyHandler*>(handler);
    h->lpVtbl->AddRef(h);
    later([env, h] {
        h->lpVtbl->Invoke(h, reinterpret_cast<void*>(static_cast<std::uintptr_t>(S_OK)), env);
        h->lpVtbl->Release(h);
        release(env);  // the host holds it now, if it wants it
    });
    return S_OK;
}
