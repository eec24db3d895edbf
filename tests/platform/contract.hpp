#pragma once
// What the contract cases share: one work folder per case that either backend may act in,
// the backend's own answers to "is this Wine?" and "how many handles are open?", and a wait
// that polls until a deadline instead of sleeping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvane::platform::contract {

// Whether this Windows program runs under Wine (ntdll exports wine_get_version); never on
// the stand-in.
bool under_wine();
// Handles (Windows: GetProcessHandleCount) or file descriptors (/proc/self/fd) this
// process holds open now; -1 when it cannot be told.
long open_handle_count();

// Polls `done` until it holds or `limit` passed; the last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// A case of the contract: a fresh stand-in desktop (root folder, emptied model) on the
// stand-in, COM on the thread on Windows, and a work folder of its own in both, inside the
// stand-in's root so that the stand-in's shell acts on it.
class Contract : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A file in the work folder with this content; its UTF-8 path.
    std::string make(const std::string& name, const std::string& text = "x") const;
    std::string path(const std::string& name) const;
    std::filesystem::path dir() const { return dir_; }

private:
    std::filesystem::path root_, dir_;
    std::optional<std::string> saved_root_;  // the stand-in root before the case
};

}  // namespace kelvane::platform::contract

// Skips a case that Wine cannot run, saying why; elsewhere the case runs.
#define KELVANE_SKIP_UNDER_WINE(reason)                                                        \
    do {                                                                                       \
        if (::kelvane::platform::contract::under_wine()) GTEST_SKIP() << "Wine: " << (reason); \
    } while (0)
