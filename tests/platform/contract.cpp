// The contract's shared fixture. Windows' own headers stay in this file: their macros
// (WAIT_TIMEOUT, CreateWindowEx ...) would clash with the platform headers' names.
#include "contract.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/folder_view.hpp"
#include "platform/process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>

#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::platform::contract {

namespace fs = std::filesystem;

bool under_wine() {
#ifdef _WIN32
    static const bool wine = [] {
        const ::HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
#else
    return false;
#endif
}

#ifdef _WIN32
namespace {
// The system's handle table (NtQuerySystemInformation, SystemExtendedHandleInformation):
// Wine's GetProcessHandleCount always answers 0, its table is real.
struct HandleEntry {
    void* object;
    ULONG_PTR pid;
    ULONG_PTR value;
    ULONG access;
    USHORT trace;
    USHORT type;
    ULONG attributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};
using QuerySystem = LONG(WINAPI*)(int, void*, ULONG, ULONG*);

long handles_in_system_table() {
    const auto query = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(64, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            long n = 0;
            for (ULONG_PTR i = 0; i < table->count; ++i) n += table->entries[i].pid == ::GetCurrentProcessId();
            return n;
        }
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    return -1;
}
}  // namespace
#endif

long open_handle_count() {
#ifdef _WIN32
    ::DWORD n = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &n) && n > 0) return static_cast<long>(n);
    return handles_in_system_table();
#else
    std::error_code ec;
    long n = 0;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
#endif
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Contract::SetUp() {
    static std::atomic<int> counter{0};
    const std::string name =
        "kelvane-contract-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    root_ = fs::temp_directory_path() / name;
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(root_);
#ifdef _WIN32
    dir_ = root_;
#else
    // The root of whatever ran before comes back afterwards: cases outside the contract
    // keep theirs.
    const char* before = std::getenv("KELVANE_SIM_ROOT");
    saved_root_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("KELVANE_SIM_ROOT", root_.c_str(), 1);
    standin::reset(true);
    dir_ = root_ / "work";
    fs::create_directories(dir_);
#endif
    com_initialize_sta();
}

void Contract::TearDown() {
#ifndef _WIN32
    standin::reset(true);
#endif
    std::error_code ec;
    fs::remove_all(root_, ec);
#ifndef _WIN32
    if (saved_root_)
        ::setenv("KELVANE_SIM_ROOT", saved_root_->c_str(), 1);
    else
        ::unsetenv("KELVANE_SIM_ROOT");
    standin::reset(false);
#endif
}

std::string Contract::make(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / base::path_from_utf8(name), std::ios::binary) << text;
    return path(name);
}

std::string Contract::path(const std::string& name) const {
    return base::path_to_utf8(dir_ / base::path_from_utf8(name));
}

}  // namespace kelvane::platform::contract
