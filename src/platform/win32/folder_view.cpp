// Explorer's desktop folder view through the shell's window list (COM).
#include "platform/win32/common.hpp"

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
        HRESULT hr = view_->SetCurrentFolderFlags(mask, flags);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        return {};
    }

private:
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
