// Test helper under Wine: waits for a message box with the given title, writes its text to
// standard output (UTF-8) and presses its OK button. Ends with 0 once that box is gone, 1 when
// none came (or went) within the time (in milliseconds, 60000 unless given).
// Usage: box_probe.exe <title> [time]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const DWORD limit = argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 60000;
    const DWORD start = ::GetTickCount();
    for (;;) {
        HWND box = ::FindWindowW(L"#32770", argv[1]);
        if (box && ::IsWindowVisible(box)) {
            wchar_t text[8192] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 8192);  // the box's text control
            const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(n > 0 ? n - 1 : 0, '\0');
            if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
            std::fwrite(utf8.data(), 1, utf8.size(), stdout);
            std::fflush(stdout);
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
            // Done once the box is gone, so a caller that looks next sees the screen without it.
            while (::IsWindow(box)) {
                if (::GetTickCount() - start > limit) return 1;
                ::Sleep(50);
            }
            return 0;
        }
        if (::GetTickCount() - start > limit) return 1;
        ::Sleep(100);
    }
}
