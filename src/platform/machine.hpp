#pragma once
// Readings of the machine: processor times, memory, drive space, clocks, the processor
// count, the network interface table, the adapter list, processes and their counters, and
// the status of a service. Every call may run on any thread.
//
// Stand-in: the real Linux machine. The files of /proc/stat, /proc/meminfo and
// /sys/class/net stay open between calls, each read with one pread (stand-in/kept_files.hpp).
// - GetSystemTimes sums the "cpu" line of /proc/stat (idle = idle + iowait; kernel =
//   system + irq + softirq + idle, so that it includes the idle time as on Windows).
// - GlobalMemoryStatusEx reads MemTotal and MemAvailable of /proc/meminfo.
// - GetDiskFreeSpaceExW takes a drive root ("C:\") as the root file system "/", any other
//   path as a Linux path, and asks statvfs (free = every free block, not only the caller's).
// - GetTickCount64 is CLOCK_BOOTTIME; the file-time clock is CLOCK_REALTIME.
// - GetIfTable2 and GetIfEntry2 read /sys/class/net: Alias is the interface name, the
//   luid its index; carrier 1 is MediaConnectStateConnected, 0 Disconnected, unreadable
//   Unknown; a connected interface whose speed the kernel does not know reports the
//   unknown-speed value (all bits set), a not connected one 0; the loopback device reports
//   no hardware address.
// - CreateToolhelp32Snapshot lists /proc; szExeFile is the kernel's command name (at most
//   15 bytes).
// - The adapter list, the services and fixed process times come from the fixture file
//   machine.json in the stand-in root when it holds them (stand-in/machine_control.hpp);
//   without adapters there, the adapter list is the real interfaces (getifaddrs); without
//   a service there, a service cannot be opened.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_times.hpp"
#include "platform/types.hpp"

namespace kelvane::platform {

using ULONG = std::uint32_t;
using ULONG64 = std::uint64_t;

inline constexpr ULONG ERROR_SUCCESS_CODE = 0;
inline constexpr ULONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr ULONG ERROR_NO_DATA = 232;

// ---- processor, memory, drive, clocks ----

// 100-nanosecond units since an arbitrary start; `kernel` includes `idle`.
struct SYSTEM_TIMES {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};
std::optional<SYSTEM_TIMES> GetSystemTimes();

struct MEMORYSTATUSEX {
    std::uint64_t ullTotalPhys = 0;
    std::uint64_t ullAvailPhys = 0;
};
std::optional<MEMORYSTATUSEX> GlobalMemoryStatusEx();

struct DISK_SPACE {
    std::uint64_t total_bytes = 0;
    std::uint64_t total_free_bytes = 0;  // every free byte, not only the caller's quota
};
// GetDiskFreeSpaceExW(root, nullptr, &total, &total_free); nothing when the call fails.
std::optional<DISK_SPACE> GetDiskFreeSpaceExW(std::string_view root);

// Milliseconds since the system started.
std::uint64_t GetTickCount64();
// 100-nanosecond units since 1601-01-01 UTC.
std::uint64_t GetSystemTimePreciseAsFileTime();

struct SYSTEM_INFO {
    DWORD dwNumberOfProcessors = 0;
};
SYSTEM_INFO GetSystemInfo();

// ---- network interfaces (MIB_IF_ROW2, the part read here) ----

inline constexpr int IfOperStatusUp = 1;
inline constexpr int IfOperStatusDown = 2;
inline constexpr int MediaConnectStateUnknown = 0;
inline constexpr int MediaConnectStateConnected = 1;
inline constexpr int MediaConnectStateDisconnected = 2;

struct MIB_IF_ROW2 {
    std::uint64_t InterfaceLuid = 0;
    std::string Alias;  // the name the system's list of network connections shows
    std::uint64_t InOctets = 0;
    std::uint64_t OutOctets = 0;
    std::uint64_t TransmitLinkSpeed = 0;  // bits per second
    std::uint64_t ReceiveLinkSpeed = 0;
    ULONG PhysicalAddressLength = 0;
    int OperStatus = IfOperStatusDown;
    int MediaConnectState = MediaConnectStateUnknown;
};
// Every interface of the machine; nothing when the table cannot be read.
std::optional<std::vector<MIB_IF_ROW2>> GetIfTable2();
// One interface's row by its luid; nothing when the call fails.
std::optional<MIB_IF_ROW2> GetIfEntry2(std::uint64_t luid);

// ---- adapter list (IP_ADAPTER_ADDRESSES, the part read here) ----

inline constexpr ULONG AF_UNSPEC_FAMILY = 0;
inline constexpr ULONG AF_INET_FAMILY = 2;
inline constexpr ULONG AF_INET6_FAMILY = 23;
inline constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x0001;
inline constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x0002;
inline constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x0004;
inline constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x0008;

struct UNICAST_ADDRESS {
    ULONG family = AF_INET_FAMILY;
    std::array<BYTE, 16> bytes{};  // 4 bytes for IPv4, 16 for IPv6, network order
};
struct IP_ADAPTER_ADDRESSES {
    std::uint64_t Luid = 0;
    std::u16string FriendlyName;  // as the system holds it (may be ill-formed UTF-16)
    std::vector<UNICAST_ADDRESS> unicast;
    int OperStatus = IfOperStatusDown;
};
struct ADAPTER_LIST {
    ULONG result = ERROR_SUCCESS_CODE;  // ERROR_SUCCESS_CODE, ERROR_BUFFER_OVERFLOW or another error
    ULONG size_needed = 0;              // with ERROR_BUFFER_OVERFLOW: the bytes the list needs
    std::vector<IP_ADAPTER_ADDRESSES> adapters;
};
// One GetAdaptersAddresses call into a zero-filled buffer of `buffer_bytes` (a whole
// number of 8-byte units): the adapters, or the error with the size the call asked for.
ADAPTER_LIST GetAdaptersAddresses(ULONG family, ULONG flags, ULONG buffer_bytes);

// ---- processes ----

struct PROCESSENTRY32W {
    DWORD th32ProcessID = 0;
    std::string szExeFile;  // the image file name; ill-formed UTF-16 replaced by U+FFFD
};
// CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walked with Process32FirstW/NextW; nothing
// when the snapshot cannot be taken.
std::optional<std::vector<PROCESSENTRY32W>> CreateToolhelp32Snapshot();

// While one of these lives on a thread, that thread's snapshots may keep open what the next
// one reads again, and all of it is closed when the last one there ends; a snapshot taken
// outside one leaves nothing open. A reader that polls holds one while it polls, so a reader
// at rest holds nothing. The stand-in keeps each listed process's stat file (reading an open
// one again costs a third of opening it); on Windows every snapshot closes its handle anyway.
class SnapshotReuse {
public:
    SnapshotReuse();
    ~SnapshotReuse();
    SnapshotReuse(const SnapshotReuse&) = delete;
    SnapshotReuse& operator=(const SnapshotReuse&) = delete;
};

// The times and counters of one process: process_times.hpp.

// ---- services ----

struct SERVICE_STATUS_PROCESS {
    DWORD dwCurrentState = 0;
    DWORD dwProcessId = 0;
};
// OpenSCManagerW(SC_MANAGER_CONNECT), OpenServiceW(SERVICE_QUERY_STATUS) and
// QueryServiceStatusEx(SC_STATUS_PROCESS_INFO); every handle is closed before it returns.
struct SERVICE_QUERY {
    bool manager_opened = false;
    bool service_opened = false;
    std::optional<SERVICE_STATUS_PROCESS> status;  // nothing when the query failed
};
SERVICE_QUERY query_service_status(std::string_view service_name);

}  // namespace kelvane::platform
