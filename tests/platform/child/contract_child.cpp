// The child the process cases start: small and without the sanitizers, so a thousand
// starts take seconds, not minutes. Its first argument says what it does:
//   exit <code>           ends at once with that code
//   stay                  stays until it is ended (a minute at most, so a lost one goes)
//   grandchild <file>     starts "stay" beside itself, writes that child's pid to <file>
//                         (complete once the file appears) and stays
// It starts its own child with the system's call directly: how it does so is not what the
// cases look at, and it links nothing of ours.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>

#include <climits>
extern char** environ;
#endif

namespace {

// The pid of a new "stay" child of this same program, 0 when it cannot be started.
unsigned long start_staying_child() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" stay";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
#else
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = 0;
    char stay[] = "stay";
    char* argv[] = {self, stay, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return 0;
    return static_cast<unsigned long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "exit" && argc > 2) return std::atoi(argv[2]);
    if (what == "grandchild" && argc > 2) {
        const unsigned long pid = start_staying_child();
        if (pid == 0) return 20;
        const std::string file = argv[2], part = file + ".part";
        std::FILE* f = std::fopen(part.c_str(), "w");
        if (!f) return 21;
        std::fprintf(f, "%lu", pid);
        std::fclose(f);
        std::remove(file.c_str());
        if (std::rename(part.c_str(), file.c_str()) != 0) return 22;
    } else if (what != "stay") {
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 3;
}
