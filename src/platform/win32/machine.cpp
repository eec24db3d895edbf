// Machine readings over kernel32, psapi, iphlpapi and the service control manager.
#include "platform/machine.hpp"
#include "platform/win32/common.hpp"

// After <windows.h> (common.hpp), which WIN32_LEAN_AND_MEAN keeps from including the old
// <winsock.h>.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {

std::uint64_t u64(const ::FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

struct OwnedHandle {
    ::HANDLE h = nullptr;
    explicit OwnedHandle(::HANDLE v) : h(v) {}
    ~OwnedHandle() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

MIB_IF_ROW2 from_row(const ::MIB_IF_ROW2& r) {
    MIB_IF_ROW2 out;
    out.InterfaceLuid = r.InterfaceLuid.Value;
    out.Alias = narrow(r.Alias, ::wcsnlen(r.Alias, IF_MAX_STRING_SIZE + 1));
    out.InOctets = r.InOctets;
    out.OutOctets = r.OutOctets;
    out.TransmitLinkSpeed = r.TransmitLinkSpeed;
    out.ReceiveLinkSpeed = r.ReceiveLinkSpeed;
    out.PhysicalAddressLength = r.PhysicalAddressLength;
    out.OperStatus = static_cast<int>(r.OperStatus);
    out.MediaConnectState = static_cast<int>(r.MediaConnectState);
    return out;
}

std::optional<PROCESS_TIMES> times_of(::HANDLE h) {
    ::FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(h, &created, &exited, &kernel, &user)) return std::nullopt;
    return PROCESS_TIMES{u64(created), u64(kernel), u64(user)};
}

}  // namespace

std::optional<SYSTEM_TIMES> GetSystemTimes() {
    ::FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return SYSTEM_TIMES{u64(idle), u64(kernel), u64(user)};
}

std::optional<MEMORYSTATUSEX> GlobalMemoryStatusEx() {
    ::MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!::GlobalMemoryStatusEx(&m)) return std::nullopt;
    return MEMORYSTATUSEX{m.ullTotalPhys, m.ullAvailPhys};
}

std::optional<DISK_SPACE> GetDiskFreeSpaceExW(std::string_view root) {
    ::ULARGE_INTEGER total{}, free{};
    if (!::GetDiskFreeSpaceExW(wide(root).c_str(), nullptr, &total, &free)) return std::nullopt;
    return DISK_SPACE{total.QuadPart, free.QuadPart};
}

std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

std::uint64_t GetSystemTimePreciseAsFileTime() {
    ::FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    return u64(ft);
}

SYSTEM_INFO GetSystemInfo() {
    ::SYSTEM_INFO si{};
    ::GetSystemInfo(&si);
    return SYSTEM_INFO{si.dwNumberOfProcessors};
}

std::optional<std::vector<MIB_IF_ROW2>> GetIfTable2() {
    ::PMIB_IF_TABLE2 table = nullptr;
    if (::GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
    std::vector<MIB_IF_ROW2> rows;
    rows.reserve(table->NumEntries);
    for (::ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(from_row(table->Table[i]));
    ::FreeMibTable(table);
    return rows;
}

std::optional<MIB_IF_ROW2> GetIfEntry2(std::uint64_t luid) {
    ::MIB_IF_ROW2 row{};
    row.InterfaceLuid.Value = luid;
    if (::GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
    return from_row(row);
}

ADAPTER_LIST GetAdaptersAddresses(ULONG family, ULONG flags, ULONG buffer_bytes) {
    // Zero-filled 8-byte units: the list's records need that alignment.
    std::vector<std::uint64_t> buffer((buffer_bytes + 7) / 8, 0);
    ::ULONG size = static_cast<::ULONG>(buffer.size() * 8);
    auto* first = reinterpret_cast<::IP_ADAPTER_ADDRESSES*>(buffer.data());
    ADAPTER_LIST out;
    out.result = ::GetAdaptersAddresses(family, flags, nullptr, buffer.empty() ? nullptr : first, &size);
    if (out.result == ERROR_BUFFER_OVERFLOW) out.size_needed = size;
    if (out.result != NO_ERROR) return out;
    for (auto* a = first; a; a = a->Next) {
        IP_ADAPTER_ADDRESSES ad;
        ad.Luid = a->Luid.Value;
        if (a->FriendlyName)
            ad.FriendlyName =
                std::u16string(reinterpret_cast<const char16_t*>(a->FriendlyName), ::wcslen(a->FriendlyName));
        ad.OperStatus = static_cast<int>(a->OperStatus);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const ::SOCKADDR* sa = u->Address.lpSockaddr;
            if (!sa) continue;
            UNICAST_ADDRESS addr;
            if (sa->sa_family == AF_INET) {
                addr.family = AF_INET_FAMILY;
                std::memcpy(addr.bytes.data(), &reinterpret_cast<const ::SOCKADDR_IN*>(sa)->sin_addr, 4);
            } else if (sa->sa_family == AF_INET6) {
                addr.family = AF_INET6_FAMILY;
                std::memcpy(addr.bytes.data(), &reinterpret_cast<const ::SOCKADDR_IN6*>(sa)->sin6_addr, 16);
            } else {
                continue;
            }
            ad.unicast.push_back(addr);
        }
        out.adapters.push_back(std::move(ad));
    }
    return out;
}

std::optional<std::vector<PROCESSENTRY32W>> CreateToolhelp32Snapshot() {
    OwnedHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return std::nullopt;
    ::PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    std::vector<PROCESSENTRY32W> out;
    for (bool more = ::Process32FirstW(snap.h, &e); more; more = ::Process32NextW(snap.h, &e))
        out.push_back(PROCESSENTRY32W{e.th32ProcessID, narrow(e.szExeFile, ::wcsnlen(e.szExeFile, MAX_PATH))});
    return out;
}

SnapshotReuse::SnapshotReuse() = default;
SnapshotReuse::~SnapshotReuse() = default;

std::optional<PROCESS_TIMES> GetProcessTimes(DWORD pid) {
    OwnedHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return std::nullopt;
    return times_of(h.h);
}

std::optional<PROCESS_COUNTERS> read_process_counters(DWORD pid) {
    // The working set needs PROCESS_VM_READ on older systems; protected processes give
    // only the limited right, which is enough for the times.
    OwnedHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!h) h.h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    auto times = times_of(h.h);
    if (!times) return std::nullopt;
    PROCESS_COUNTERS c;
    c.times = *times;
    ::PROCESS_MEMORY_COUNTERS m{};
    m.cb = sizeof m;
    if (::K32GetProcessMemoryInfo(h.h, &m, sizeof m)) c.working_set = m.WorkingSetSize;
    return c;
}

SERVICE_QUERY query_service_status(std::string_view service_name) {
    SERVICE_QUERY q;
    ::SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return q;
    q.manager_opened = true;
    ::SC_HANDLE service = ::OpenServiceW(manager, wide(service_name).c_str(), SERVICE_QUERY_STATUS);
    ::CloseServiceHandle(manager);
    if (!service) return q;
    q.service_opened = true;
    ::SERVICE_STATUS_PROCESS status{};
    ::DWORD needed = 0;
    if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<::LPBYTE>(&status), sizeof status,
                               &needed))
        q.status = SERVICE_STATUS_PROCESS{status.dwCurrentState, status.dwProcessId};
    ::CloseServiceHandle(service);
    return q;
}

}  // namespace kelvane::platform
