#pragma once
// IP Helper's TCP connection tables with the owning process of every row
// (GetExtendedTcpTable of class TCP_TABLE_OWNER_PID_ALL). The buffer holds the table as
// Windows lays it out: a DWORD row count, then the rows.
//
// Stand-in: the rows of Linux's /proc/net/tcp (AF_INET) and /proc/net/tcp6 (AF_INET6). The
// owner of a row is a process that held the socket's inode among its /proc/<pid>/fd links
// when a read first met the socket, kept while the socket stays in the table (0 when no
// readable process held it, as for other users' sockets). Linux states map to
// MIB_TCP_STATE_*. A table file that cannot be read gives a table without rows.
// Fixture folder: when the folder "tcp-table" exists under the stand-in root, it replaces
// /proc/net: its files "tcp" and "tcp6" in /proc/net's format, and "owners" with one line
// "<inode> <pid>" per socket (sockets it does not list belong to 0).
// net_control.hpp can make reads report a table that grew since the size was asked.
#include <cstddef>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD AF_INET = 2;
inline constexpr DWORD AF_INET6 = 23;

inline constexpr DWORD NO_ERROR = 0;

enum TCP_TABLE_CLASS : int {
    TCP_TABLE_BASIC_LISTENER,
    TCP_TABLE_BASIC_CONNECTIONS,
    TCP_TABLE_BASIC_ALL,
    TCP_TABLE_OWNER_PID_LISTENER,
    TCP_TABLE_OWNER_PID_CONNECTIONS,
    TCP_TABLE_OWNER_PID_ALL,
};

inline constexpr DWORD MIB_TCP_STATE_CLOSED = 1;
inline constexpr DWORD MIB_TCP_STATE_LISTEN = 2;
inline constexpr DWORD MIB_TCP_STATE_SYN_SENT = 3;
inline constexpr DWORD MIB_TCP_STATE_SYN_RCVD = 4;
inline constexpr DWORD MIB_TCP_STATE_ESTAB = 5;
inline constexpr DWORD MIB_TCP_STATE_FIN_WAIT1 = 6;
inline constexpr DWORD MIB_TCP_STATE_FIN_WAIT2 = 7;
inline constexpr DWORD MIB_TCP_STATE_CLOSE_WAIT = 8;
inline constexpr DWORD MIB_TCP_STATE_CLOSING = 9;
inline constexpr DWORD MIB_TCP_STATE_LAST_ACK = 10;
inline constexpr DWORD MIB_TCP_STATE_TIME_WAIT = 11;

// Addresses and ports are in network byte order, as Windows keeps them: the address
// 192.0.2.1 is the bytes C0 00 02 01 in memory; a port is in the low 16 bits.
struct MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
};
struct MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[1];
};

struct MIB_TCP6ROW_OWNER_PID {
    BYTE ucLocalAddr[16];
    DWORD dwLocalScopeId;
    DWORD dwLocalPort;
    BYTE ucRemoteAddr[16];
    DWORD dwRemoteScopeId;
    DWORD dwRemotePort;
    DWORD dwState;
    DWORD dwOwningPid;
};
struct MIB_TCP6TABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCP6ROW_OWNER_PID table[1];
};

// Writes the table of family `af` into `table` (of *size bytes). NO_ERROR when it fit;
// ERROR_INSUFFICIENT_BUFFER with the needed size in *size when `table` is null or too
// small; ERROR_INVALID_PARAMETER for a family or class the call does not know.
DWORD GetExtendedTcpTable(void* table, DWORD* size, bool order, DWORD af, TCP_TABLE_CLASS table_class, DWORD reserved);

// The 16-bit port of a row field, in host byte order.
constexpr WORD port_from_network(DWORD field) {
    return static_cast<WORD>(((field & 0xFF) << 8) | ((field >> 8) & 0xFF));
}

}  // namespace kelvane::platform
