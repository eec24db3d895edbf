// IP Helper's TCP tables: the rows are passed through as Windows writes them.
#include "platform/tcp_table.hpp"
#include "platform/win32/common.hpp"

#include <winsock2.h>
#include <iphlpapi.h>

// The caller's buffer is filled by Windows and read through our types without conversion. Row
// sizes and the offset of the first row must therefore agree, and a mismatch stops the build.
static_assert(sizeof(kelvane::platform::MIB_TCPROW_OWNER_PID) == sizeof(::MIB_TCPROW_OWNER_PID));
static_assert(sizeof(kelvane::platform::MIB_TCP6ROW_OWNER_PID) == sizeof(::MIB_TCP6ROW_OWNER_PID));
static_assert(offsetof(kelvane::platform::MIB_TCPTABLE_OWNER_PID, table) == offsetof(::MIB_TCPTABLE_OWNER_PID, table));
static_assert(offsetof(kelvane::platform::MIB_TCP6TABLE_OWNER_PID, table) ==
              offsetof(::MIB_TCP6TABLE_OWNER_PID, table));

namespace kelvane::platform {

// On entry size must point to the buffer's length in bytes. If that is too small, the result is
// ERROR_INSUFFICIENT_BUFFER and size holds the length needed. The table can grow between two
// calls, so callers should retry in a loop.
DWORD GetExtendedTcpTable(void* table, DWORD* size, bool order, DWORD af, TCP_TABLE_CLASS table_class, DWORD reserved) {
    ::DWORD room = *size;
    const ::DWORD rc = ::GetExtendedTcpTable(table, &room, order ? TRUE : FALSE, af,
                                             static_cast<::TCP_TABLE_CLASS>(table_class), reserved);
    *size = room;
    return rc;
}

}  // namespace kelvane::platform
