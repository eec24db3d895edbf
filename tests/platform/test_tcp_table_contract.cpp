// IP Helper's TCP table on either backend: sizes, errors, a listener of this process in
// it, and the owner a row may lack (Wine gives every row the owner 0).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "contract.hpp"
#include "platform/loopback.hpp"
#include "platform/process.hpp"
#include "platform/tcp_table.hpp"

namespace kelvane::platform {
namespace {

std::vector<std::byte> read_table(DWORD af) {
    DWORD size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, false, af, TCP_TABLE_OWNER_PID_ALL, 0), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(size, sizeof(DWORD));
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Room for rows that come meanwhile.
        size += 16 * sizeof(MIB_TCP6ROW_OWNER_PID);
        std::vector<std::byte> buffer(size);
        const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, false, af, TCP_TABLE_OWNER_PID_ALL, 0);
        if (rc == NO_ERROR) return buffer;
        EXPECT_EQ(rc, ERROR_INSUFFICIENT_BUFFER);
    }
    ADD_FAILURE() << "the table never fit";
    return {};
}

std::vector<MIB_TCPROW_OWNER_PID> rows_v4() {
    const auto buffer = read_table(AF_INET);
    if (buffer.size() < sizeof(DWORD)) return {};
    DWORD n = 0;
    std::memcpy(&n, buffer.data(), sizeof n);
    std::vector<MIB_TCPROW_OWNER_PID> rows(n);
    if (offsetof(MIB_TCPTABLE_OWNER_PID, table) + n * sizeof(MIB_TCPROW_OWNER_PID) > buffer.size()) {
        ADD_FAILURE() << n << " rows do not fit the " << buffer.size() << " bytes";
        return {};
    }
    std::memcpy(rows.data(), buffer.data() + offsetof(MIB_TCPTABLE_OWNER_PID, table), n * sizeof(MIB_TCPROW_OWNER_PID));
    return rows;
}

class TcpTableContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        // A port of this process's own, away from the usual ones.
        for (std::uint16_t p = static_cast<std::uint16_t>(41000 + GetCurrentProcessId() % 4000), tries = 0; tries < 40;
             ++tries, ++p) {
            auto l = LoopbackListener::listen(p, 4);
            if (l) {
                listener_.emplace(std::move(*l));
                port_ = p;
                break;
            }
        }
        ASSERT_TRUE(listener_) << "no free port";
    }
    // The row of our listener, once the table shows it.
    std::optional<MIB_TCPROW_OWNER_PID> our_row() const {
        std::optional<MIB_TCPROW_OWNER_PID> found;
        contract::wait_until([&] {
            for (const auto& r : rows_v4())
                if (port_from_network(r.dwLocalPort) == port_ && r.dwState == MIB_TCP_STATE_LISTEN) found = r;
            return found.has_value();
        });
        return found;
    }
    std::optional<LoopbackListener> listener_;
    std::uint16_t port_ = 0;
};

TEST_F(TcpTableContract, AListenerOfOursIsARowOnLoopback) {
    const auto row = our_row();
    ASSERT_TRUE(row) << "port " << port_;
    const unsigned char loopback[4] = {127, 0, 0, 1};  // network order: the first octet first in memory
    EXPECT_EQ(std::memcmp(&row->dwLocalAddr, loopback, 4), 0);
    EXPECT_EQ(row->dwRemoteAddr, 0u);
}

TEST_F(TcpTableContract, TheRowNamesThisProcessAsItsOwner) {
    KELVANE_SKIP_UNDER_WINE("the TCP table's owning process id is 0 for every row");
    const auto row = our_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dwOwningPid, GetCurrentProcessId());
}

// What the connection list does with a row whose owner is 0: it is no process, has no
// image, and the list names it by its pid instead of failing.
TEST_F(TcpTableContract, AnUnknownOwnerIsNoProcessAndHasNoImage) {
    const auto row = our_row();
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->dwOwningPid == GetCurrentProcessId() || (contract::under_wine() && row->dwOwningPid == 0))
        << row->dwOwningPid;
    EXPECT_FALSE(process_exists(0));
    EXPECT_EQ(process_image_path(0), std::nullopt);
    EXPECT_EQ(QueryFullProcessImageNameW(0), std::nullopt);
}

TEST_F(TcpTableContract, SizesAndErrorsAreWindowsOwn) {
    DWORD size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, false, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(size, sizeof(DWORD));
    DWORD small = 4, count = 0;
    ASSERT_EQ(GetExtendedTcpTable(&count, &small, false, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0),
              ERROR_INSUFFICIENT_BUFFER)
        << "our listener's row does not fit four bytes";
    EXPECT_GE(small, offsetof(MIB_TCPTABLE_OWNER_PID, table) + sizeof(MIB_TCPROW_OWNER_PID));
    size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, false, 99, TCP_TABLE_OWNER_PID_ALL, 0), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kelvane::platform
