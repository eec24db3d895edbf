// Explorer's desktop folder view through the shell's window list (COM).
#include "platform/win32/common.hpp"

#include "platform/off_screen.hpp"

#include <exdisp.h>
#include <servprov.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace kelvane::platform {

using Microsoft::WRL::ComPtr;
using namespace win32;

namespace {

class Win32FolderView final : public DesktopFolderView {
public:
    explicit Win32FolderView(ComPtr<IFolderView2> view) : view_(std::move(view)) {}

    std::expected<DWORD, std::string> GetCurrentFolderFlags() override {
        ::DWORD flags = 0;
        HRESULT hr = view_->GetCurrentFolderFlags(&flags);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        return static_cast<DWORD>(flags);
    }

    std::expected<void, std::string> SetCurrentFolderFlags(DWORD mask, DWORD flags) override {
        if (windows_off_screen() && (mask & flags & FWF_NOICONS)) {
            mask &= ~FWF_NOICONS;
            if (!mask) return {};
        }
        HRESULT hr = view_->SetCurrentFolderFlags(mask, flags);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        return {};
    }

    std::expected<std::vector<Item>, std::string> Items() override {
        int count = 0;
        HRESULT hr = view_->ItemCount(SVGIO_ALLVIEW, &count);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        ComPtr<IPersistFolder2> folder;
        hr = view_->GetFolder(IID_PPV_ARGS(&folder));
        if (FAILED(hr) || !folder) return std::unexpected(hresult_text(hr));
        PIDLIST_ABSOLUTE root = nullptr;
        hr = folder->GetCurFolder(&root);
        if (FAILED(hr) || !root) return std::unexpected(hresult_text(hr));
        std::vector<Item> out;
        out.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i) {
            PITEMID_CHILD child = nullptr;
            if (FAILED(view_->Item(i, &child)) || !child) continue;
            PIDLIST_ABSOLUTE abs = ::ILCombine(root, child);
            ::CoTaskMemFree(child);
            if (!abs) continue;
            ComPtr<IShellItem> item;
            const HRESULT made = ::SHCreateItemFromIDList(abs, IID_PPV_ARGS(&item));
            ::POINT pt{};
            const HRESULT placed = view_->GetItemPosition(::ILFindLastID(abs), &pt);
            ::ILFree(abs);
            if (FAILED(made) || !item || FAILED(placed)) continue;
            out.push_back(Item{name_of(item.Get(), SIGDN_DESKTOPABSOLUTEPARSING),
                               name_of(item.Get(), SIGDN_NORMALDISPLAY),
                               POINT{static_cast<LONG>(pt.x), static_cast<LONG>(pt.y)}});
        }
        ::CoTaskMemFree(root);
        return out;
    }

    std::expected<POINT, std::string> GetSpacing() override {
        ::POINT pt{};
        HRESULT hr = view_->GetSpacing(&pt);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        return POINT{static_cast<LONG>(pt.x), static_cast<LONG>(pt.y)};
    }

private:
    static std::string name_of(IShellItem* item, SIGDN kind) {
        PWSTR text = nullptr;
        std::string out;
        if (SUCCEEDED(item->GetDisplayName(kind, &text)) && text) {
            std::u16string_view w(reinterpret_cast<const char16_t*>(text));
            bool ok = true;
            for (std::size_t i = 0; i < w.size() && ok; ++i) {
                const char16_t c = w[i];
                if (c >= 0xD800 && c <= 0xDBFF) {
                    ok = i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF;
                    ++i;
                } else if (c >= 0xDC00 && c <= 0xDFFF) {
                    ok = false;
                }
            }
            if (ok) out = detail::utf16_to_utf8(w);
        }
        ::CoTaskMemFree(text);
        return out;
    }

    ComPtr<IFolderView2> view_;
};

}  // namespace

void com_initialize_sta() { (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

std::expected<std::unique_ptr<DesktopFolderView>, std::string> open_desktop_folder_view() {
    ComPtr<IShellWindows> windows;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&windows));
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    if (!windows) return std::unexpected(std::string("no shell window list"));
    VARIANT loc, root;
    ::VariantInit(&loc);
    ::VariantInit(&root);
    long hwnd = 0;
    ComPtr<IDispatch> disp;
    hr = windows->FindWindowSW(&loc, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &disp);
    ::VariantClear(&loc);
    ::VariantClear(&root);
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    if (!disp) return std::unexpected(std::string("no desktop window"));
    ComPtr<IServiceProvider> sp;
    hr = disp.As(&sp);
    if (FAILED(hr) || !sp) return std::unexpected(hresult_text(hr));
    ComPtr<IShellBrowser> browser;
    hr = sp->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser));
    if (FAILED(hr) || !browser) return std::unexpected(hresult_text(hr));
    ComPtr<IShellView> view;
    hr = browser->QueryActiveShellView(&view);
    if (FAILED(hr) || !view) return std::unexpected(hresult_text(hr));
    ComPtr<IFolderView2> folder;
    hr = view.As(&folder);
    if (FAILED(hr) || !folder) return std::unexpected(hresult_text(hr));
    return std::make_unique<Win32FolderView>(std::move(folder));
}

}  // namespace kelvane::platform
