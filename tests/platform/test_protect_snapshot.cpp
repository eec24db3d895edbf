// Data protection and the process list on either backend (Windows: under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/data_protection.hpp"
#include "platform/process.hpp"
#include "platform/process_snapshot.hpp"

namespace kelvane::platform {
namespace {

TEST(DataProtection, RoundTripsAndRefusesAlteredBlobs) {
    for (const std::string& plain : {std::string("sk-token-Токен"), std::string(), std::string(3000, '\x01')}) {
        auto blob = CryptProtectData(plain);
        ASSERT_TRUE(blob) << blob.error();
        EXPECT_EQ(blob->find("Токен"), std::string::npos);
        EXPECT_EQ(CryptUnprotectData(*blob), plain);
        // The blob's last bytes are its integrity check on either backend.
        std::string altered = *blob;
        altered.back() = static_cast<char>(altered.back() ^ 0x20);
        EXPECT_EQ(CryptUnprotectData(altered), std::nullopt);
    }
    EXPECT_EQ(CryptUnprotectData("plain text"), std::nullopt);
    EXPECT_EQ(CryptUnprotectData(""), std::nullopt);
}

TEST(ProcessSnapshot, ListsThisProcessUnderItsFileName) {
    auto self = own_executable_path();
    ASSERT_TRUE(self) << self.error();
    const std::string file = self->substr(self->find_last_of("\\/") + 1);
    auto snapshot = process_snapshot();
    ASSERT_TRUE(snapshot);
    const auto it = std::find_if(snapshot->begin(), snapshot->end(),
                                 [](const ProcessEntry32& e) { return e.th32ProcessID == GetCurrentProcessId(); });
    ASSERT_NE(it, snapshot->end());
    EXPECT_EQ(it->szExeFile, file);
}

}  // namespace
}  // namespace kelvane::platform
