// The Win32 machine readings, run under wine: the figures the producers read are there and
// hang together.
#include <gtest/gtest.h>

#include <thread>

#include "monitors/processes.hpp"
#include "monitors/stats.hpp"
#include "monitors/vpn.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"

namespace {

namespace pf = kelvane::platform;
namespace monitors = kelvane::monitors;

TEST(Win32Machine, ProcessorMemoryDriveAndClocks) {
    const auto t = pf::GetSystemTimes();
    ASSERT_TRUE(t);
    EXPECT_GE(t->kernel, t->idle);
    monitors::CpuSamplerState cpu;
    monitors::sample_cpu(cpu);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const float load = monitors::sample_cpu(cpu);
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);

    const auto mem = pf::GlobalMemoryStatusEx();
    ASSERT_TRUE(mem);
    EXPECT_GT(mem->ullTotalPhys, 0u);
    EXPECT_LE(mem->ullAvailPhys, mem->ullTotalPhys);

    const auto [used, total] = monitors::system_drive_usage();
    EXPECT_GT(total, 0u);
    EXPECT_LE(used, total);

    EXPECT_GT(pf::GetTickCount64(), 0u);
    EXPECT_GT(pf::GetSystemTimePreciseAsFileTime(), 116444736000000000ull);  // after 1970
    EXPECT_GE(monitors::logical_processors(), 1u);
}

TEST(Win32Machine, SamplerTicks) {
    monitors::StatsSampler sampler(monitors::StatsSources::from_machine());
    const auto s = sampler.tick();
    EXPECT_GT(s.mem_total, 0u);
    EXPECT_GT(s.disk_total, 0u);
    EXPECT_TRUE(pf::GetIfTable2().has_value());
}

TEST(Win32Machine, OwnProcessInTheReader) {
    const pf::DWORD n = monitors::logical_processors();
    monitors::ProcessReader reader(monitors::ProcessSources::from_machine(), n);
    reader.refresh();
    reader.refresh();
    bool self = false;
    for (const auto& p : reader.processes()) {
        if (p.pid != pf::GetCurrentProcessId()) continue;
        self = true;
        EXPECT_EQ(p.name, "test_monitors_win32.exe");
        EXPECT_GT(p.memory, 0u);
        ASSERT_TRUE(p.exe);
        EXPECT_NE(p.exe->find("test_monitors_win32.exe"), std::string::npos);
    }
    EXPECT_TRUE(self);
    bool grouped = false;
    for (const auto& e : monitors::build_top_lists(reader.processes(), n).mem)
        if (e.name == "test_monitors_win32") grouped = true;
    EXPECT_TRUE(grouped || reader.processes().size() > 6);
}

TEST(Win32Machine, NoTunnelHere) {
    const auto q = pf::query_service_status(monitors::kVpnServiceName);
    EXPECT_FALSE(q.service_opened);
    const auto list = pf::GetAdaptersAddresses(pf::AF_UNSPEC_FAMILY, 0, monitors::kAdapterBufferBytes);
    EXPECT_TRUE(list.result == pf::ERROR_SUCCESS_CODE || list.result == pf::ERROR_BUFFER_OVERFLOW) << list.result;
    EXPECT_FALSE(monitors::find_vpn_adapter());
    const auto p = monitors::vpn_payloads(std::nullopt, monitors::tunnel_service(q, {}, 0));
    EXPECT_EQ(p.script["tooltip"], "AmneziaVPN: отключён (туннель не создан)");
}

}  // namespace
