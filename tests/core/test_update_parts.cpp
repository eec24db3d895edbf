// The updater's pieces that need no server: versions, addresses, dates, signatures made by
// minisign (fixtures/update), package sniffing, the installer's arguments and the worker's
// schedule on a fake clock. They run under Wine too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/updater.hpp"
#include "shell/updater.hpp"

namespace kelvane::core {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(KELVANE_TEST_DIR) / "fixtures" / "update" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string b64(const std::string& bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return out;
}

TEST(UpdateVersions, SemanticVersionOrder) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"0.1.0", "0.1.0", 0},
        {"0.1.0-rc.1", "0.1.0", -1},
        {"0.1.1", "0.1.0", 1},
        {"0.10.0", "0.9.0", 1},
        {"0.10.0", "0.1.0", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"v0.2.0", "0.1.0", 1},
        {"0.1.0+build.5", "0.1.0", 0},
    };
    for (const auto& [a, b, want] : cases) {
        auto x = shell::parse_semver(a), y = shell::parse_semver(b);
        ASSERT_TRUE(x && y) << a << " " << b;
        EXPECT_EQ(shell::compare_semver(*x, *y), want) << a << " vs " << b;
        EXPECT_EQ(shell::compare_semver(*y, *x), -want) << b << " vs " << a;
    }
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", "1.2.3+"})
        EXPECT_FALSE(shell::parse_semver(bad)) << bad;
}

TEST(UpdateAddresses, TheParserNamesWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "relative URL without a base"},
        {"/update/latest.json", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://host:65536/", "invalid port number"},
        {"https://host:12a/", "invalid port number"},
        {"https://ho st/", "invalid domain character"},
        {"https://[::1/", "invalid IPv6 address"},
        {"https://[1:2:3]/", "invalid IPv6 address"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://1.2.3.4.5/", "invalid IPv4 address"},
    };
    for (const auto& [url, error] : cases) {
        auto r = shell::parse_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), error) << url;
    }
    for (const char* good : {"https://127.0.0.1:8443/latest.json", "https://[::1]:443/x", "http://example.test/",
                             "mailto:someone", "HTTPS://Updates.Kelvane.App/update/latest.json"})
        EXPECT_TRUE(shell::parse_url(good)) << good;
    EXPECT_EQ(shell::parse_url("HTTPS://Host:8443/")->scheme, "https");
}

TEST(UpdateAddresses, OnlyHttpsEndpointsAreTaken) {
    shell::Updater u({});
    for (const char* url : {"http://127.0.0.1/latest.json", "ftp://127.0.0.1/x", "mailto:x"}) {
        auto r = u.set_endpoint(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.");
    }
    EXPECT_TRUE(u.set_endpoint("https://127.0.0.1:9/latest.json"));
}

TEST(UpdateDates, TheDateInTheManifestsOwnOffset) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2025-03-01T01:30:00+03:00", "2025-03-01"},
        {"2025-02-28T23:30:00-05:00", "2025-02-28"},
        {"2024-02-29T00:00:00Z", "2024-02-29"},
        {"2025-03-01t01:30:00.123456z", "2025-03-01"},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T01:30:00", std::nullopt},
        {"2025-03-01T01:30:00+3:00", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(shell::rfc3339_date(text), want) << text;
}

TEST(UpdateDownload, ContentLengthAndStatusTexts) {
    EXPECT_EQ(shell::parse_content_length("123"), 123u);
    EXPECT_EQ(shell::parse_content_length("+123"), 123u);
    for (const char* bad : {"", "+", "-1", "12 3", "0x10", "abc", "99999999999999999999999"})
        EXPECT_FALSE(shell::parse_content_length(bad)) << bad;
    EXPECT_EQ(shell::status_text(404), "404 Not Found");
    EXPECT_EQ(shell::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(shell::status_text(599), "599 <unknown status code>");
}

TEST(UpdateSignatures, MinisignSignaturesAreChecked) {
    const std::string installer = fixture("installer.exe");
    const std::string key = b64(fixture("test.pub"));
    std::string changed = installer;
    changed[1000] ^= 1;
    struct Case {
        const char* name;
        std::string data, signature, key;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"prehashed", installer, b64(fixture("installer.exe.minisig")), key, std::nullopt},
        {"legacy", installer, b64(fixture("installer.exe.legacy.minisig")), key, std::nullopt},
        {"another key", installer, b64(fixture("installer.exe.other.minisig")), key,
         "The signature was created with a different key than the one provided"},
        {"changed byte", changed, b64(fixture("installer.exe.minisig")), key, "The signature verification failed"},
        {"changed byte, legacy", changed, b64(fixture("installer.exe.legacy.minisig")), key,
         "The signature verification failed"},
        {"not base64", installer, "not base64!", key, "Invalid encoding in minisign data"},
        {"not a signature", installer, b64("untrusted comment: x\nabc\n"), key, "Invalid encoding in minisign data"},
        {"empty key", installer, b64(fixture("installer.exe.minisig")), "", "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        auto r = shell::verify_signature(c.data, c.signature, c.key);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        }
    }
    // A changed trusted comment breaks the global signature.
    std::string sig = fixture("installer.exe.minisig");
    sig.replace(sig.find("\ntrusted comment: ") + 18, 1, "X");
    auto r = shell::verify_signature(installer, b64(sig), key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The signature verification failed");
}

TEST(UpdatePackages, TheLeadingBytesTellTheKind) {
    auto exe = shell::sniff_package(fixture("installer.exe"));
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->kind, shell::PackageKind::Exe);
    auto msi = shell::sniff_package(fixture("installer.msi"));
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->kind, shell::PackageKind::Msi);
    // The archive's installer is its second entry, deflated.
    auto zip = shell::sniff_package(fixture("installer.zip"));
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->kind, shell::PackageKind::Exe);
    EXPECT_EQ(zip->bytes, fixture("installer.exe"));
    for (const std::string& bad :
         {std::string("#!/bin/sh\n"), std::string(""), std::string("M"), std::string("PK\x03\x04junk")})
        EXPECT_FALSE(shell::sniff_package(bad)) << bad;
}

TEST(UpdatePackages, WhatTheInstallerIsStartedWith) {
    shell::UpdaterSettings s;
    s.program_args = {"C:\\Program Files\\Kelvane\\Kelvane.exe", "--flag", "two words", "a\"quote", "trail\\"};
    EXPECT_EQ(shell::installer_arguments(shell::PackageKind::Exe, s, "C:\\t\\setup.exe"),
              R"(/P /UPDATE /R /ARGS "--flag" "two words" "a\"quote" "trail\\")");
    s.program_args = {"C:\\Kelvane.exe"};
    EXPECT_EQ(shell::installer_arguments(shell::PackageKind::Exe, s, "x"), "/P /UPDATE /R /ARGS");
    EXPECT_EQ(shell::installer_arguments(shell::PackageKind::Msi, s, "C:\\t\\k.msi"),
              R"(/i "C:\t\k.msi" /passive /promptrestart AUTOLAUNCHAPP=True)");
    const std::pair<std::intptr_t, const char*> codes[] = {
        {29, "the DDE transaction failed"},      {31, "no application is associated with the installer"},
        {32, "the specified DLL was not found"}, {8, "the system is out of memory or resources"},
        {26, "a sharing violation occurred"},    {2, "ShellExecuteW failed with code 2"},
    };
    for (const auto& [code, text] : codes) EXPECT_EQ(shell::shell_execute_error(code), text) << code;
}

TEST(UpdateWorker, ThirtySecondsThenSixHoursAfterEachCheck) {
    using namespace std::chrono;
    seconds clock{0};
    std::vector<seconds> checks;
    std::vector<seconds> sleeps;
    int round = 0;
    testing::internal::CaptureStderr();
    run_update_loop(
        [&](seconds s) {
            sleeps.push_back(s);
            clock += s;
        },
        [&]() -> std::optional<std::string> {
            checks.push_back(clock);
            clock += seconds(7);  // a check takes its time
            if (++round == 2) return std::string("Could not fetch a valid release JSON from the remote");
            return std::nullopt;
        },
        [&] { return round < 3; });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(checks, (std::vector<seconds>{seconds(30), seconds(30 + 7 + 21600), seconds(30 + 2 * (7 + 21600))}));
    EXPECT_EQ(sleeps, (std::vector<seconds>{seconds(30), seconds(21600), seconds(21600)}));
    // One line per failed check, and the schedule stays.
    EXPECT_EQ(log, "[update] Could not fetch a valid release JSON from the remote\n");
}

TEST(UpdateCheck, TheBuiltInManifestAddress) {
    auto url = shell::parse_url(kBuiltInUpdateUrl);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_TRUE(std::string(kBuiltInUpdateUrl).ends_with("/update/latest.json"));
}

}  // namespace
}  // namespace kelvane::core
