// The VPN widget's state: texts, the adapter lookup, the service's uptime, the payloads,
// and whole cycles over the stand-in's adapter and service fixtures.
#include <gtest/gtest.h>

#include "monitor_world.hpp"
#include "monitors/vpn.hpp"
#include "platform/stand-in/machine_control.hpp"

namespace kelvane::monitortest {
namespace {

namespace pf = kelvane::platform;
using monitors::TunnelService;
using monitors::VpnAdapter;

TEST(VpnTexts, Uptime) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0м"},        {59, "0м"},         {3599, "59м"},        {3600, "1ч 00м"},
        {7500, "2ч 05м"}, {93780, "26ч 03м"}, {360000, "100ч 00м"},
    };
    for (const auto& [secs, text] : cases) EXPECT_EQ(monitors::uptime_text(secs), text) << secs;
}

TEST(VpnTexts, Sizes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 КБ"},
        {511, "0 КБ"},
        {1536, "2 КБ"},  // 1.5 rounds half to even
        {2560, "2 КБ"},  // 2.5 as well
        {1048575, "1024 КБ"},
        {1048576, "1,0 МБ"},
        {1572864, "1,5 МБ"},
        {1073741823, "1024,0 МБ"},
        {1073741824, "1,00 ГБ"},
        {2684354560, "2,50 ГБ"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(monitors::size_text(bytes), text) << bytes;
}

pf::IP_ADAPTER_ADDRESSES adapter(std::u16string name, std::uint64_t luid, bool up,
                                 std::vector<pf::UNICAST_ADDRESS> addresses = {}) {
    pf::IP_ADAPTER_ADDRESSES a;
    a.FriendlyName = std::move(name);
    a.Luid = luid;
    a.OperStatus = up ? pf::IfOperStatusUp : pf::IfOperStatusDown;
    a.unicast = std::move(addresses);
    return a;
}
pf::UNICAST_ADDRESS v4(pf::BYTE a, pf::BYTE b, pf::BYTE c, pf::BYTE d) { return {pf::AF_INET_FAMILY, {a, b, c, d}}; }
pf::UNICAST_ADDRESS v6() { return {pf::AF_INET6_FAMILY, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}; }

std::optional<pf::MIB_IF_ROW2> row_for(std::uint64_t luid) {
    if (luid != 7) return std::nullopt;
    pf::MIB_IF_ROW2 r;
    r.InOctets = 1000;
    r.OutOctets = 2000;
    return r;
}

TEST(FindVpnAdapter, NameAddressAndCounters) {
    struct Case {
        const char* what;
        std::vector<pf::IP_ADAPTER_ADDRESSES> list;
        std::optional<VpnAdapter> expected;
    };
    const Case cases[] = {
        {"none", {adapter(u"Ethernet", 1, true)}, std::nullopt},
        {"other case", {adapter(u"amneziavpn", 7, true)}, std::nullopt},
        {"longer name", {adapter(u"AmneziaVPN 2", 7, true)}, std::nullopt},
        {"first IPv4 after IPv6",
         {adapter(u"AmneziaVPN", 7, true, {v6(), v4(10, 8, 1, 2), v4(10, 8, 1, 3)})},
         VpnAdapter{"10.8.1.2", 1000, 2000, true}},
        {"down keeps its address",
         {adapter(u"AmneziaVPN", 7, false, {v4(10, 8, 1, 2)})},
         VpnAdapter{"10.8.1.2", 1000, 2000, false}},
        {"no IPv4, no row", {adapter(u"AmneziaVPN", 8, true, {v6()})}, VpnAdapter{std::nullopt, 0, 0, true}},
        {"ill-formed name skipped, the next one found",
         {adapter(std::u16string(u"AmneziaVPN") + char16_t(0xD800), 1, true), adapter(u"AmneziaVPN", 7, false)},
         VpnAdapter{std::nullopt, 1000, 2000, false}},
        {"the first of two",
         {adapter(u"AmneziaVPN", 8, false), adapter(u"AmneziaVPN", 7, true)},
         VpnAdapter{std::nullopt, 0, 0, false}},
    };
    for (const auto& c : cases) {
        auto found = monitors::find_vpn_adapter_with(
            [&](pf::ULONG) {
                return pf::ADAPTER_LIST{pf::ERROR_SUCCESS_CODE, 0, c.list};
            },
            row_for);
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

TEST(FindVpnAdapter, AtMostTwoCallsOfTheList) {
    const pf::ADAPTER_LIST overflow{pf::ERROR_BUFFER_OVERFLOW, 20001, {}};
    const pf::ADAPTER_LIST found{pf::ERROR_SUCCESS_CODE, 0, {adapter(u"AmneziaVPN", 7, true)}};
    struct Case {
        const char* what;
        std::vector<pf::ADAPTER_LIST> answers;
        bool found;
        std::vector<pf::ULONG> sizes;
    };
    const Case cases[] = {
        {"fits", {found}, true, {16384}},
        {"grown once: a second call of the asked size, in 8-byte units", {overflow, found}, true, {16384, 20008}},
        {"grown again", {overflow, overflow, found}, false, {16384, 20008}},
        {"another error", {pf::ADAPTER_LIST{pf::ERROR_NO_DATA, 0, {}}}, false, {16384}},
    };
    for (const auto& c : cases) {
        std::vector<pf::ULONG> sizes;
        auto result = monitors::find_vpn_adapter_with(
            [&](pf::ULONG bytes) {
                sizes.push_back(bytes);
                return c.answers.at(sizes.size() - 1);
            },
            row_for);
        EXPECT_EQ(result.has_value(), c.found) << c.what;
        EXPECT_EQ(sizes, c.sizes) << c.what;
    }
}

TEST(TunnelService, PresenceAndUptime) {
    constexpr std::uint64_t now = 200'000'000'000;
    auto times = [](pf::DWORD pid) -> std::optional<pf::PROCESS_TIMES> {
        if (pid == 1) return pf::PROCESS_TIMES{now - 36'000'000'000ull + 9'999'999, 0, 0};  // 3599.0000001 s
        if (pid == 2) return pf::PROCESS_TIMES{now + 10'000'000, 0, 0};                     // in the future
        return std::nullopt;
    };
    struct Case {
        const char* what;
        pf::SERVICE_QUERY query;
        TunnelService expected;
    };
    const Case cases[] = {
        {"manager cannot be opened", {false, false, std::nullopt}, {false, std::nullopt}},
        {"service cannot be opened", {true, false, std::nullopt}, {false, std::nullopt}},
        {"query fails", {true, true, std::nullopt}, {true, std::nullopt}},
        {"no process", {true, true, pf::SERVICE_STATUS_PROCESS{1, 0}}, {true, std::nullopt}},
        {"process cannot be read", {true, true, pf::SERVICE_STATUS_PROCESS{4, 3}}, {true, std::nullopt}},
        {"running, truncated seconds", {true, true, pf::SERVICE_STATUS_PROCESS{4, 1}}, {true, 3599}},
        {"created in the future", {true, true, pf::SERVICE_STATUS_PROCESS{4, 2}}, {true, 0}},
    };
    for (const auto& c : cases) {
        const auto s = monitors::tunnel_service(c.query, times, now);
        EXPECT_EQ(s.present, c.expected.present) << c.what;
        EXPECT_EQ(s.uptime_secs, c.expected.uptime_secs) << c.what;
    }
}

const std::string kOff = "\U000F099E";
const std::string kOn = "\U000F0565";

TEST(VpnPayloads, CaseTable) {
    using nlohmann::json;
    struct Case {
        const char* what;
        std::optional<VpnAdapter> adapter;
        TunnelService service;
        json script;
        json state;
    };
    const Case cases[] = {
        {"nothing installed",
         std::nullopt,
         {false, std::nullopt},
         {{"icon", kOff}, {"text", "VPN off"}, {"tooltip", "AmneziaVPN: отключён (туннель не создан)"}},
         {{"on", false}, {"installed", false}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}}},
        {"adapter down",
         VpnAdapter{"10.8.1.2", 5, 6, false},
         {true, 100},
         {{"icon", kOff}, {"text", "VPN off"}, {"tooltip", "AmneziaVPN: отключён (туннель не активен)"}},
         {{"on", false}, {"installed", true}, {"ip", "10.8.1.2"}, {"uptime_secs", nullptr}, {"rx", 5}, {"tx", 6}}},
        {"service only",
         std::nullopt,
         {true, 100},
         {{"icon", kOff}, {"text", "VPN off"}, {"tooltip", "AmneziaVPN: отключён (туннель не активен)"}},
         {{"on", false}, {"installed", true}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}}},
        {"up without IPv4 and without service",
         VpnAdapter{std::nullopt, 0, 1572864, true},
         {false, std::nullopt},
         {{"icon", kOn},
          {"text", "VPN"},
          {"tooltip", "AmneziaVPN: подключён\nIP туннеля: ?\nВремя работы: ?\nПолучено: 0 КБ · Отправлено: 1,5 МБ"}},
         {{"on", true}, {"installed", true}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 1572864}}},
        {"up with its service",
         VpnAdapter{"10.8.1.2", 2684354560, 2048, true},
         {true, 93780},
         {{"icon", kOn},
          {"text", "VPN"},
          {"tooltip",
           "AmneziaVPN: подключён\nIP туннеля: 10.8.1.2\nВремя работы: 26ч 03м\nПолучено: 2,50 ГБ · Отправлено: 2 КБ"}},
         {{"on", true},
          {"installed", true},
          {"ip", "10.8.1.2"},
          {"uptime_secs", 93780},
          {"rx", 2684354560},
          {"tx", 2048}}},
        {"up, service without uptime",
         VpnAdapter{"10.8.1.2", 0, 0, true},
         {true, std::nullopt},
         {{"icon", kOn},
          {"text", "VPN"},
          {"tooltip",
           "AmneziaVPN: подключён\nIP туннеля: 10.8.1.2\nВремя работы: ?\nПолучено: 0 КБ · Отправлено: 0 КБ"}},
         {{"on", true}, {"installed", true}, {"ip", "10.8.1.2"}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}}},
    };
    for (const auto& c : cases) {
        const auto p = monitors::vpn_payloads(c.adapter, c.service);
        EXPECT_EQ(p.script, c.script) << c.what;
        EXPECT_EQ(p.state, c.state) << c.what;
    }
}

// Whole cycles through the stand-in's fixture: the adapter list, the service manager and
// the service's process.
TEST_F(MonitorWorld, CyclesOverTheStandInFixtures) {
    using nlohmann::json;
    const json service = {{"name", "AmneziaWGTunnel$AmneziaVPN"}, {"pid", 9100}};
    const json process = {{"pid", 9100}, {"started_secs_ago", 3700}};
    const json vpn_up = {{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", true}, {"ipv4", {"10.8.1.2"}},
                         {"rx", 1572864},        {"tx", 0},      {"row", true}};
    struct Case {
        const char* what;
        json fixture;  // null: none (the real machine, which has no such adapter or service)
        json state;
        std::string tooltip;
    };
    const Case cases[] = {
        {"real machine",
         nullptr,
         {{"on", false}, {"installed", false}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}},
         "AmneziaVPN: отключён (туннель не создан)"},
        {"adapter down",
         {{"adapters", {{{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", false}, {"ipv4", {"10.8.1.2"}}}}}},
         {{"on", false}, {"installed", true}, {"ip", "10.8.1.2"}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}},
         "AmneziaVPN: отключён (туннель не активен)"},
        {"service only",
         {{"adapters", json::array()}, {"services", {service}}, {"processes", {process}}},
         {{"on", false}, {"installed", true}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}},
         "AmneziaVPN: отключён (туннель не активен)"},
        {"up without IPv4, service manager refused",
         {{"adapters", {{{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", true}, {"ipv6", {"fd00::2"}}, {"rx", 5}}}},
          {"service_manager", false},
          {"services", {service}}},
         {{"on", true}, {"installed", true}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 5}, {"tx", 0}},
         "AmneziaVPN: подключён\nIP туннеля: ?\nВремя работы: ?\nПолучено: 0 КБ · Отправлено: 0 КБ"},
        {"up with its service",
         {{"adapters", {{{"name", "AmneziaVPN 2"}, {"luid", 1}, {"up", true}}, vpn_up}},
          {"services", {service}},
          {"processes", {process}}},
         {{"on", true}, {"installed", true}, {"ip", "10.8.1.2"}, {"uptime_secs", 3700}, {"rx", 1572864}, {"tx", 0}},
         "AmneziaVPN: подключён\nIP туннеля: 10.8.1.2\nВремя работы: 1ч 01м\nПолучено: 1,5 МБ · Отправлено: 0 КБ"},
        {"up, the adapter row unreadable, the process closed",
         {{"adapters", {{{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", true}, {"row", false}, {"rx", 9}}}},
          {"services", {service}},
          {"processes", {{{"pid", 9100}, {"open", false}}}}},
         {{"on", true}, {"installed", true}, {"ip", nullptr}, {"uptime_secs", nullptr}, {"rx", 0}, {"tx", 0}},
         "AmneziaVPN: подключён\nIP туннеля: ?\nВремя работы: ?\nПолучено: 0 КБ · Отправлено: 0 КБ"},
    };
    for (const auto& c : cases) {
        if (c.fixture.is_null())
            platform::standin::clear_machine_fixture();
        else
            platform::standin::set_machine_fixture(c.fixture);
        monitors::vpn_cycle(app_);
        auto state = state::hub_get("vpn");
        // The fixture's age is taken when the process is read, the cycle's clock just
        // before: the truncated seconds may come out one lower, or a slow second higher.
        if (state["uptime_secs"].is_number() && (state["uptime_secs"] == 3699 || state["uptime_secs"] == 3701))
            state["uptime_secs"] = 3700;
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(state::hub_get("script:vpn")["tooltip"], c.tooltip) << c.what;
    }
}

TEST_F(MonitorWorld, LoopPublishesAtOnceAndEveryFiveSeconds) {
    int cycles = 0;
    EXPECT_THROW(monitors::vpn_loop(app_,
                                    [&](std::chrono::milliseconds d) {
                                        EXPECT_EQ(d, std::chrono::milliseconds(5000));
                                        EXPECT_FALSE(state::hub_get("vpn").is_null());
                                        if (++cycles == 3) throw StopLoop{};
                                    }),
                 StopLoop);
    // Equal values are stored again but sent once.
    EXPECT_EQ(recorder_->events_named("vpn").size(), 1u);
    EXPECT_EQ(recorder_->events_named("script:vpn").size(), 1u);
}

// Connections are routed by what the last cycle found: a change of the adapter shows with
// the next cycle; before the first cycle every call looks the adapter up itself.
TEST_F(MonitorWorld, TunnelAddressIsWhatTheLastCycleFound) {
    using nlohmann::json;
    const auto fixture = [](bool up) {
        return json{{"adapters", {{{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", up}, {"ipv4", {"10.8.1.2"}}}}}};
    };
    platform::standin::set_machine_fixture(fixture(true));
    EXPECT_EQ(monitors::vpn_tunnel_address(), "10.8.1.2");
    platform::standin::set_machine_fixture(fixture(false));
    EXPECT_EQ(monitors::vpn_tunnel_address(), std::nullopt);
    monitors::vpn_cycle(app_);
    platform::standin::set_machine_fixture(fixture(true));
    EXPECT_EQ(monitors::vpn_tunnel_address(), std::nullopt);  // down at the last cycle
    monitors::vpn_cycle(app_);
    EXPECT_EQ(monitors::vpn_tunnel_address(), "10.8.1.2");
    platform::standin::set_machine_fixture({{"adapters", json::array()}});
    EXPECT_EQ(monitors::vpn_tunnel_address(), "10.8.1.2");
    monitors::vpn_cycle(app_);
    EXPECT_EQ(monitors::vpn_tunnel_address(), std::nullopt);
}

TEST_F(MonitorWorld, AdapterListTooLargeForTheFirstBufferIsReadWithASecondCall) {
    using nlohmann::json;
    json adapters = json::array();
    for (int i = 0; i < 60; ++i) adapters.push_back({{"name", "Adapter " + std::to_string(i)}, {"luid", i + 1}});
    adapters.push_back({{"name", "AmneziaVPN"}, {"luid", 9000}, {"up", true}, {"ipv4", {"10.8.1.2"}}});
    platform::standin::set_machine_fixture({{"adapters", adapters}});
    const auto first = pf::GetAdaptersAddresses(0, 0, monitors::kAdapterBufferBytes);
    ASSERT_EQ(first.result, pf::ERROR_BUFFER_OVERFLOW);
    const auto found = monitors::find_vpn_adapter();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ip, "10.8.1.2");
}

}  // namespace
}  // namespace kelvane::monitortest
