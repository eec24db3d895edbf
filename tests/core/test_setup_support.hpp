#pragma once
// The setup step in this process: a real shell application on a fresh stand-in desktop,
// with a web-view host that records what the shell asks of it. Stand-in builds only.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/standin_world.hpp"
#include "core/entry.hpp"
#include "core/lifecycle.hpp"
#include "core/setup.hpp"
#include "desk/hit_state.hpp"
#include "shell/app.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::coretest {

using worldtest::json;

class RecordingHost : public shell::WebViewHost {
public:
    void set_callbacks(Callbacks) override {}
    void create_view(const shell::ViewOptions& o, std::uintptr_t) override {
        std::lock_guard lock(mutex_);
        views_.push_back(o);
    }
    void close_view(const std::string&) override {}
    void reload_view(const std::string& label) override {
        std::lock_guard lock(mutex_);
        reloads_.push_back(label);
    }
    std::vector<std::string> view_labels() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& v : views_) out.push_back(v.label);
        return out;
    }
    void reply(const std::string&, std::uint64_t, std::uint64_t, shell::Reply) override {}
    void emit(const std::string& label, const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        emits_.push_back({label, event, payload});
    }

    struct Emit {
        std::string label, event, payload;
    };
    std::vector<Emit> emits_named(const std::string& event) const {
        std::lock_guard lock(mutex_);
        std::vector<Emit> out;
        for (const auto& e : emits_)
            if (e.event == event) out.push_back(e);
        return out;
    }
    std::vector<std::string> reloads() const {
        std::lock_guard lock(mutex_);
        return reloads_;
    }
    std::vector<shell::ViewOptions> views() const {
        std::lock_guard lock(mutex_);
        return views_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<shell::ViewOptions> views_;
    std::vector<std::string> reloads_;
    std::vector<Emit> emits_;
};

struct SetupRun {
    int exit_code = -1;
    std::vector<shell::RunEventKind> events;
};

// Builds the application, runs the setup step and then `after` inside the loop (on the
// main thread), and ends the loop with 0 unless `after` ended it itself.
inline SetupRun run_setup(const std::shared_ptr<RecordingHost>& host,
                          std::function<void(const shell::ShellHandle&)> after = {}, bool exit_after = true) {
    core::set_launch_args({"kelvane"});
    shell::AppConfig config;
    config.info = {"Kelvane", "0.1.0", "test.core.setup"};
    config.args = {"kelvane"};
    config.host = host;
    config.setup = [after, exit_after](const shell::ShellHandle& app) -> std::expected<void, std::string> {
        auto done = core::app_setup(app);
        if (done && after) after(app);
        if (exit_after) app.run_on_main([app] { app.exit(0); });
        return done;
    };
    auto app = shell::App::build(std::move(config));
    SetupRun out;
    if (!app) {
        ADD_FAILURE() << app.error();
        return out;
    }
    app->handle().manage(std::make_shared<desk::HitState>());
    out.exit_code = app->run([&](const shell::ShellHandle& a, const shell::RunEvent& e) {
        out.events.push_back(e.kind);
        core::on_app_exit(a, e);
    });
    return out;
}

}  // namespace kelvane::coretest
