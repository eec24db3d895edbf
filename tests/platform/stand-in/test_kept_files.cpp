// The kept-open files behind the stand-in's machine readings: each reading sees the file's
// text as it is now, and the interface folder follows interfaces that come, go and come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/stand-in/kept_files.hpp"

namespace kelvane::platform::testing {
namespace {

namespace fs = std::filesystem;
using standin::KeptFile;
using standin::NetInterfaceFolder;

// Rewrites a file in place, as the kernel's files change under an open descriptor.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;
}

class KeptFiles : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("kv-kept-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(root); }
    void TearDown() override { fs::remove_all(root); }

    // One interface folder with the attribute files the readings use; an empty value leaves the file out.
    void make_interface(const std::string& name, std::map<std::string, std::string> files) {
        const std::map<std::string, std::string> defaults = {
            {"ifindex", "2"},
            {"type", "1"},
            {"addr_len", "6"},
            {"carrier", "1"},
            {"speed", "1000"},
            {"operstate", "up"},
            {"statistics/rx_bytes", "0"},
            {"statistics/tx_bytes", "0"},
        };
        for (const auto& [file, text] : defaults) files.try_emplace(file, text);
        fs::create_directories(root / name);
        for (const auto& [file, text] : files)
            if (!text.empty()) put(root / name / file, text + "\n");
    }
};

TEST_F(KeptFiles, EachReadingSeesTheTextAsItIsNowThroughOneOpenFile) {
    const fs::path p = root / "stat";
    KeptFile file(p.string());
    EXPECT_FALSE(file.number()) << "no file yet";
    EXPECT_FALSE(file.is_open());
    put(p, "41\n");
    EXPECT_EQ(file.number(), 41);
    ASSERT_TRUE(file.is_open());
    put(p, "1234567 \n");
    EXPECT_EQ(file.number(), 1234567);
    EXPECT_EQ(file.line(), "1234567");
    put(p, "not a number\n");
    EXPECT_FALSE(file.number());
    EXPECT_EQ(file.line(), "not a number");
}

TEST_F(KeptFiles, InterfaceRowsFromTheirFiles) {
    make_interface("eth0", {{"ifindex", "2"}, {"statistics/rx_bytes", "1000"}, {"statistics/tx_bytes", "500"}});
    make_interface("lo", {{"ifindex", "1"}, {"type", "772"}, {"speed", ""}, {"operstate", "unknown"}});
    make_interface("wlan0", {{"ifindex", "3"}, {"carrier", ""}, {"speed", "-1"}, {"operstate", "down"}});
    make_interface("tun0", {{"ifindex", "4"}, {"addr_len", "0"}, {"speed", "-1"}, {"operstate", "unknown"}});
    NetInterfaceFolder folder(root.string());
    std::map<std::string, MIB_IF_ROW2> rows;
    for (auto& r : folder.rows()) rows[r.Alias] = r;
    ASSERT_EQ(rows.size(), 4u);

    const auto& eth = rows["eth0"];
    EXPECT_EQ(eth.InterfaceLuid, 2u);
    EXPECT_EQ(eth.InOctets, 1000u);
    EXPECT_EQ(eth.OutOctets, 500u);
    EXPECT_EQ(eth.MediaConnectState, MediaConnectStateConnected);
    EXPECT_EQ(eth.ReceiveLinkSpeed, 1000000000u);
    EXPECT_EQ(eth.PhysicalAddressLength, 6u);
    EXPECT_EQ(eth.OperStatus, IfOperStatusUp);

    // The loopback device reports no hardware address; connected without a known speed.
    EXPECT_EQ(rows["lo"].PhysicalAddressLength, 0u);
    EXPECT_EQ(rows["lo"].ReceiveLinkSpeed, ~0ull);
    EXPECT_EQ(rows["lo"].OperStatus, IfOperStatusUp);
    // An unreadable carrier is an unknown media state, and gives no speed.
    EXPECT_EQ(rows["wlan0"].MediaConnectState, MediaConnectStateUnknown);
    EXPECT_EQ(rows["wlan0"].TransmitLinkSpeed, 0u);
    EXPECT_EQ(rows["wlan0"].OperStatus, IfOperStatusDown);
    EXPECT_EQ(rows["tun0"].PhysicalAddressLength, 0u);
}

TEST_F(KeptFiles, InterfacesThatComeGoAndComeBackUnderTheirOldName) {
    make_interface("eth0", {{"ifindex", "2"}});
    NetInterfaceFolder folder(root.string());
    ASSERT_EQ(folder.rows().size(), 1u);
    const std::size_t per_interface = folder.open_files();
    EXPECT_GT(per_interface, 0u);

    // Counters move; the files stay the ones already open.
    put(root / "eth0/statistics/rx_bytes", "7000\n");
    auto rows = folder.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].InOctets, 7000u);
    EXPECT_EQ(folder.open_files(), per_interface);

    // A second interface is plugged in.
    make_interface("usb0", {{"ifindex", "5"}, {"statistics/tx_bytes", "9"}});
    rows = folder.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(folder.open_files(), 2 * per_interface);

    // eth0 goes away and comes back as a new device under the same name (the old folder is
    // still there under another name, so the new one cannot take its inode).
    fs::rename(root / "eth0", root / ".eth0-gone");
    make_interface("eth0", {{"ifindex", "8"}, {"statistics/rx_bytes", "12"}});
    std::map<std::string, MIB_IF_ROW2> by_name;
    for (auto& r : folder.rows()) by_name[r.Alias] = r;
    EXPECT_EQ(by_name["eth0"].InterfaceLuid, 8u);
    EXPECT_EQ(by_name["eth0"].InOctets, 12u);
    EXPECT_EQ(by_name["usb0"].OutOctets, 9u);

    // usb0 is unplugged: no row, its files closed.
    fs::remove_all(root / "usb0");
    rows = folder.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Alias, "eth0");
    EXPECT_EQ(folder.open_files(), per_interface);
}

TEST_F(KeptFiles, AFolderThatCannotBeReadHasNoInterfaces) {
    NetInterfaceFolder folder((root / "missing").string());
    EXPECT_TRUE(folder.rows().empty());
    make_interface("missing/eth0", {});
    EXPECT_EQ(folder.rows().size(), 1u) << "read once it exists";
}

}  // namespace
}  // namespace kelvane::platform::testing
