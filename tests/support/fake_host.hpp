#pragma once
// A web-view host that keeps everything in memory: the views with their page loads, the
// replies (delivered, or dropped because the asking page load is gone), the events each
// view received and every emit as asked. Requests are injected as a page would send them
// (any label: a page without a window of the shell, too). Used by the shell's and the
// application core's tests.
//
// Replies read as text (reply_text) are "json:<text>", "error:<text>" or "bytes:<bytes>".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/webview_host.hpp"

namespace kelvane::testsupport {

using namespace kelvane::shell;

class FakeHost final : public WebViewHost {
public:
    struct View {
        ViewOptions options;
        std::uintptr_t window = 0;
        std::uint64_t page_id = 1;
        std::vector<std::pair<std::string, std::string>> events;  // event, payload text
    };
    struct ReplyRecord {
        std::string label;
        std::uint64_t page_id = 0;
        std::uint64_t request_id = 0;
        Reply reply;
        bool delivered = false;  // the asking page load still existed
    };
    struct Event {
        std::string label, name, payload;  // label empty: every view
    };

    void set_callbacks(Callbacks cb) override {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(cb);
    }

    void create_view(const ViewOptions& options, std::uintptr_t window) override {
        std::lock_guard lock(mutex_);
        View v;
        v.options = options;
        v.window = window;
        v.page_id = next_page_++;
        views_[options.label] = std::move(v);
    }

    void close_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        views_.erase(label);
        closed_.push_back(label);
    }

    // A new page load: later replies to the old one are dropped. Reports both page-load events.
    void reload_view(const std::string& label) override {
        Callbacks cb;
        {
            std::lock_guard lock(mutex_);
            auto it = views_.find(label);
            if (it == views_.end()) return;
            it->second.page_id = next_page_++;
            ++reloads_[label];
            cb = callbacks_;
        }
        if (cb.on_page_load) {
            cb.on_page_load(label, PageLoad::Started);
            cb.on_page_load(label, PageLoad::Finished);
        }
    }

    std::vector<std::string> view_labels() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [label, v] : views_) out.push_back(label);
        return out;
    }

    // A test's stand-in for the host thread that read the request; unset: every job is
    // refused, as by a host without such threads.
    void set_reader(std::function<bool(std::move_only_function<void()>&)> reader) {
        std::lock_guard lock(mutex_);
        reader_ = std::move(reader);
    }
    bool start_on_reader(std::move_only_function<void()>& job) override {
        std::function<bool(std::move_only_function<void()>&)> reader;
        {
            std::lock_guard lock(mutex_);
            reader = reader_;
        }
        return reader && reader(job);
    }

    void reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, Reply reply) override {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        const bool delivered = it != views_.end() && it->second.page_id == page_id;
        replies_.push_back({label, page_id, request_id, std::move(reply), delivered});
        cv_.notify_all();
    }

    void emit(const std::string& label, const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        ++emit_calls_;
        events_.push_back({label, event, payload});
        for (auto& [l, v] : views_)
            if (label.empty() || l == label) v.events.emplace_back(event, payload);
    }

    // ---- the page side ----

    // Sends a request as the current page load of `label` would; returns its id.
    std::uint64_t send(const std::string& label, const std::string& command, std::string json_body = "{}") {
        return send_body(label, command, std::move(json_body));
    }
    std::uint64_t send_bytes(const std::string& label, const std::string& command, Bytes bytes) {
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
    std::optional<View> view(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto it = views_.find(label);
        if (it == views_.end()) return std::nullopt;
        return it->second;
    }
    // Every emit in order, whether or not a view had the label.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    int emit_calls() const {
        std::lock_guard lock(mutex_);
        return emit_calls_;
    }
    void page_load(const std::string& label, PageLoad kind) {
        Callbacks cb;
        {
            std::lock_guard lock(mutex_);
            cb = callbacks_;
        }
        if (cb.on_page_load) cb.on_page_load(label, kind);
    }

private:
    std::uint64_t send_body(const std::string& label, const std::string& command,
                            std::variant<std::string, Bytes> body) {
        HostRequest r;
        Callbacks cb;
        {
            std::lock_guard lock(mutex_);
            auto it = views_.find(label);
            r.page_id = it == views_.end() ? 0 : it->second.page_id;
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
    std::function<bool(std::move_only_function<void()>&)> reader_;
    std::map<std::string, View> views_;
    std::map<std::string, int> reloads_;
    std::vector<ReplyRecord> replies_;
    std::vector<std::string> closed_;
    std::vector<Event> events_;
    int emit_calls_ = 0;
    std::uint64_t next_page_ = 1;
    std::atomic<std::uint64_t> next_request_{1};
};

inline std::string reply_text(const Reply& r) {
    if (auto* j = std::get_if<ReplyJson>(&r)) return "json:" + j->json_text;
    if (auto* e = std::get_if<ReplyError>(&r)) return "error:" + e->text;
    const auto& b = std::get<ReplyBytes>(r).bytes;
    return "bytes:" + std::string(b.begin(), b.end());
}

}  // namespace kelvane::testsupport
