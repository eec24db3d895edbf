#pragma once
// A web-view host in memory, and an App around it, for tests that send requests as pages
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

namespace kelvane::core::testing {

class FakeHost final : public shell::WebViewHost {
public:
    struct ReplyRecord {
        std::string label;
        std::uint64_t page_id = 0;
        std::uint64_t request_id = 0;
        shell::Reply reply;
        bool delivered = false;  // the asking page load still existed
    };

    void set_callbacks(Callbacks cb) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(cb);
    }
    void create_view(const shell::ViewOptions& options, std::uintptr_t) override {
        std::lock_guard lock(mutex_);
        pages_[options.label] = next_page_++;
    }
    void close_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        pages_.erase(label);
    }
    void reload_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        if (auto it = pages_.find(label); it != pages_.end()) it->second = next_page_++;
    }
    std::vector<std::string> view_labels() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [label, page] : pages_) out.push_back(label);
        return out;
    }
    void reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, shell::Reply reply) override {
        std::lock_guard lock(mutex_);
        auto it = pages_.find(label);
        const bool delivered = it != pages_.end() && it->second == page_id;
        replies_.push_back({label, page_id, request_id, std::move(reply), delivered});
        cv_.notify_all();
    }
    void emit(const std::string& label, const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({label, event, payload});
    }

    // ---- the page side ----

    // Sends a request as the current page of `label` would (any label: a page without a
    // window of the shell, too); returns the request id.
    std::uint64_t send(const std::string& label, const std::string& command, std::string json_body = "{}") {
        return send_body(label, command, std::move(json_body));
    }
    std::uint64_t send_bytes(const std::string& label, const std::string& command, shell::Bytes bytes) {
        return send_body(label, command, std::move(bytes));
    }

    // Waits until `count` replies exist (a guard against hangs, not a timing check).
    bool wait_replies(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() >= count; });
    }
    std::vector<ReplyRecord> replies() const {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    struct Event {
        std::string label, name, payload;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::uint64_t send_body(const std::string& label, const std::string& command,
                            std::variant<std::string, shell::Bytes> body) {
        shell::HostRequest r;
        Callbacks cb;
        {
            std::lock_guard lock(mutex_);
            auto it = pages_.find(label);
            r.page_id = it == pages_.end() ? 0 : it->second;
            cb = callbacks_;
        }
        r.label = label;
        r.request_id = next_request_++;
        r.command = command;
        r.body = std::move(body);
        const auto id = r.request_id;
        if (cb.on_request) cb.on_request(std::move(r));
        return id;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    Callbacks callbacks_;
    std::map<std::string, std::uint64_t> pages_;  // label -> current page load
    std::vector<ReplyRecord> replies_;
    std::vector<Event> events_;
    std::uint64_t next_page_ = 1;
    std::atomic<std::uint64_t> next_request_{1};
};

inline std::string reply_text(const shell::Reply& r) {
    if (auto* j = std::get_if<shell::ReplyJson>(&r)) return "json:" + j->json_text;
    if (auto* e = std::get_if<shell::ReplyError>(&r)) return "error:" + e->text;
    const auto& b = std::get<shell::ReplyBytes>(r).bytes;
    return "bytes:" + std::string(b.begin(), b.end());
}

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
        ASSERT_TRUE(kPrivateSimRoot.set);
        host = std::make_shared<FakeHost>();
        shell::AppConfig c;
        c.info = {"Kelvane", "0.1.0", unique_name("app")};
        c.args = {"kelvane"};
        c.host = host;
        c.request_handler = std::move(handler);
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
