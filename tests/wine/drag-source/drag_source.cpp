// drag-source.exe <path>...: drags files with OLE, as a file manager does, from a process of
// its own. The test steers the drag over standard input, one line at a time:
//   move <x> <y>   the pointer goes to that screen point (the drag goes on)
//   drop           the files are let go where the pointer is
//   cancel         the drag ends without a drop
// and reads "started" and, when the drag is over, "ended <hresult> <effect>" on standard output.
// The pointer is moved by the program itself and the drop source decides when to let go,
// so no mouse button needs to be held.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mutex;
std::deque<std::string> g_commands;

// With KELVANE_DRAG_DEBUG set: what lies under the point, for looking into a drag that
// finds no target.
void describe(int x, int y) {
    if (!::GetEnvironmentVariableW(L"KELVANE_DRAG_DEBUG", nullptr, 0)) return;
    for (HWND w = ::WindowFromPoint({x, y}); w; w = ::GetParent(w)) {
        wchar_t cls[64] = {}, title[64] = {};
        ::GetClassNameW(w, cls, 64);
        ::GetWindowTextW(w, title, 64);
        std::fprintf(stderr, "  %p %ls \"%ls\" ex=%08lx props=%p/%p\n", static_cast<void*>(w), cls, title,
                     static_cast<unsigned long>(::GetWindowLongW(w, GWL_EXSTYLE)),
                     ::GetPropW(w, L"OleDropTargetInterface"), ::GetPropW(w, L"WineMarshalledDropTarget"));
    }
}

// The pointer moves as the mouse moves it, so that low-level mouse hooks see it too; then it
// is put on the exact pixel, which the input's 0..65535 scale may miss by one.
void move_to(int x, int y) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int vx = ::GetSystemMetrics(SM_XVIRTUALSCREEN), vy = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    in.mi.dx = static_cast<LONG>((static_cast<long long>(x - vx) * 65535) / (w > 1 ? w - 1 : 1));
    in.mi.dy = static_cast<LONG>((static_cast<long long>(y - vy) * 65535) / (h > 1 ? h - 1 : 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    ::SendInput(1, &in, sizeof in);
    ::SetCursorPos(x, y);
}

class FileData final : public IDataObject {
public:
    explicit FileData(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
        // DROPFILES, then the paths, each ended by a zero, and one more zero.
        std::size_t chars = 1;
        for (const auto& p : paths_) chars += p.size() + 1;
        HGLOBAL g = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
        if (!g) return E_OUTOFMEMORY;
        auto* drop = static_cast<DROPFILES*>(::GlobalLock(g));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        auto* at = reinterpret_cast<wchar_t*>(drop + 1);
        for (const auto& p : paths_) {
            std::memcpy(at, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
            at += p.size() + 1;
        }
        ::GlobalUnlock(g);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = g;
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
        if (!f || f->cfFormat != CF_HDROP || !(f->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return ::SHCreateStdEnumFmtEtc(1, &f, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ULONG refs_ = 1;
    std::vector<std::wstring> paths_;
};

class Source final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
            *out = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Asked again and again while the drag goes on: one command of the test each time.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
        std::string cmd;
        {
            std::lock_guard lock(g_mutex);
            if (g_commands.empty()) return S_OK;
            cmd = g_commands.front();
            g_commands.pop_front();
        }
        int x = 0, y = 0;
        if (std::sscanf(cmd.c_str(), "move %d %d", &x, &y) == 2) {
            move_to(x, y);
            describe(x, y);
            return S_OK;
        }
        if (cmd == "drop") return DRAGDROP_S_DROP;
        if (cmd == "cancel") return DRAGDROP_S_CANCEL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    ULONG refs_ = 1;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(::OleInitialize(nullptr))) return 2;
    std::vector<std::wstring> paths(argv + 1, argv + argc);
    std::thread([] {
        for (std::string line; std::getline(std::cin, line);) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            std::lock_guard lock(g_mutex);
            g_commands.push_back(line);
        }
    }).detach();
    // The drag starts where the first command puts the pointer.
    for (;;) {
        std::string first;
        {
            std::lock_guard lock(g_mutex);
            if (!g_commands.empty()) first = g_commands.front();
        }
        int x = 0, y = 0;
        if (std::sscanf(first.c_str(), "move %d %d", &x, &y) == 2) {
            std::lock_guard lock(g_mutex);
            g_commands.pop_front();
            move_to(x, y);
            describe(x, y);
            break;
        }
        ::Sleep(20);
    }
    auto* data = new FileData(std::move(paths));
    auto* source = new Source();
    std::printf("started\n");
    std::fflush(stdout);
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = ::DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_LINK, &effect);
    std::printf("ended 0x%08lx %lu\n", static_cast<unsigned long>(hr), static_cast<unsigned long>(effect));
    std::fflush(stdout);
    source->Release();
    data->Release();
    ::OleUninitialize();
    return 0;
}
