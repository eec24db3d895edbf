#pragma once
// An App around the in-memory web-view host (support/fake_host.hpp), for tests that send requests as pages
// would and read the replies. Reusable by any test program that links the shell:
//
//   class MyTest : public kelvane::core::testing::AppTest {};
//   TEST_F(MyTest, X) {
//       build(handler, {"popup", "desktop-0"});
//       auto id = host->send("popup", "power", R"({"action":"lock"})");
//       run_until_replies(1);
//       EXPECT_EQ(reply_of(id), "json:null");
//   }
//
// Replies are written as "json:<text>", "error:<text>" or "bytes:<bytes as text>".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "shell/app.hpp"
#include "shell/webview_host.hpp"
#include "support/fake_host.hpp"

namespace kelvane::core::testing {

using testsupport::FakeHost;
using testsupport::reply_text;

inline std::string unique_name(std::string_view tag) {
    static std::atomic<int> counter{0};
    return "test.core." + std::to_string(platform::GetCurrentProcessId()) + "." + std::string(tag) + "." +
           std::to_string(counter++);
}

inline std::filesystem::path make_temp_dir(std::string_view tag) {
    auto dir = std::filesystem::temp_directory_path() / unique_name(tag);
    std::filesystem::create_directories(dir);
    return dir;
}

// The stand-in desktop of this test program lives in a folder of its own, so programs
// tested at the same time cannot change its monitors under it.
struct PrivateSimRoot {
    std::filesystem::path root = make_temp_dir("sim");
    // putenv keeps the text itself, so it must outlive every later look-up.
    std::string* assignment = new std::string("KELVANE_SIM_ROOT=" + root.string());
    bool set = ::putenv(assignment->data()) == 0;
    ~PrivateSimRoot() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};
inline const PrivateSimRoot kPrivateSimRoot;

// An App around a FakeHost, built on the test thread (its main thread).
class AppTest : public ::testing::Test {
protected:
    void TearDown() override { app.reset(); }

    // Builds the App with `handler` and one visible window per label.
    void build(shell::RequestHandler handler, const std::vector<std::string>& windows = {"popup"}) {
        shell::AppConfig c;
        c.request_handler = std::move(handler);
        build_config(std::move(c), windows);
    }

    // The same with handlers of the config's own (identity and host are filled in here).
    void build_config(shell::AppConfig c, const std::vector<std::string>& windows = {"popup"}) {
        ASSERT_TRUE(kPrivateSimRoot.set);
        host = std::make_shared<FakeHost>();
        c.info = {"Kelvane", "0.1.0", unique_name("app")};
        c.args = {"kelvane"};
        c.host = host;
        auto built = shell::App::build(std::move(c));
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
        shell = app->handle();
        for (const auto& label : windows) {
            auto w = shell.build_window(shell::WindowBuilder(label).focused(false));
            ASSERT_TRUE(w) << w.error();
        }
    }

    // Runs the main loop until `count` replies exist, then ends it. Call once per App.
    void run_until_replies(std::size_t count) {
        std::thread watcher([this, count] {
            EXPECT_TRUE(host->wait_replies(count)) << "fewer than " << count << " replies";
            shell.exit(0);
        });
        app->run();
        watcher.join();
    }

    // The one reply of request `id` (fails the test when there is none or more than one).
    std::string reply_of(std::uint64_t id) const {
        std::optional<std::string> found;
        for (const auto& r : host->replies()) {
            if (r.request_id != id) continue;
            EXPECT_FALSE(found) << "two replies to request " << id;
            found = reply_text(r.reply);
        }
        EXPECT_TRUE(found) << "no reply to request " << id;
        return found.value_or("<none>");
    }

    std::shared_ptr<FakeHost> host;
    std::optional<shell::App> app;
    shell::ShellHandle shell;
};

}  // namespace kelvane::core::testing
