#include "desk/desk_icons.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "desk/explorer_icons.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {
namespace {

// Unbounded, many senders, one receiver (the worker).
struct Channel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<DeskIconsMsg> queue;

    void send(DeskIconsMsg msg) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(msg));
        }
        arrived.notify_one();
    }

    // Waits up to `timeout` for a message, then takes every waiting one.
    std::vector<DeskIconsMsg> take(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, timeout, [&] { return !queue.empty(); });
        std::vector<DeskIconsMsg> out;
        while (!queue.empty()) {
            out.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        return out;
    }
};

std::mutex g_sender_mutex;
std::shared_ptr<Channel> g_sender;

constexpr std::chrono::milliseconds kPass{250};

void handle(const DeskIconsMsg& msg, FolderViewCache& cache) {
    if (std::holds_alternative<DeskIconsMsg::ShellRestarted>(msg.value)) {
        cache.reset();
        set_explorer_icons_hidden(false);
    }
    // Refresh needs nothing beyond ending this pass with the hiding rule. Opening items and
    // their Properties sheets come with the desktop-items work.
}

void desk_icons_worker(shell::ShellHandle app, std::shared_ptr<Channel> channel) {
    (void)app;
    platform::com_initialize_sta();
    FolderViewCache cache;
    if (auto view = desktop_folder_view()) {
        cache = std::move(*view);
        if (auto flags = cache->GetCurrentFolderFlags(); flags && (*flags & platform::FWF_NOICONS))
            set_explorer_icons_hidden(true);
    }
    for (;;) {
        for (const auto& msg : channel->take(kPass)) handle(msg, cache);
        apply_hiding_rule(cache);
    }
}

}  // namespace

void desk_icons_send(DeskIconsMsg msg) {
    std::lock_guard lock(g_sender_mutex);
    if (g_sender) g_sender->send(std::move(msg));
}

void start_desk_icons(const shell::ShellHandle& app, std::size_t monitors) {
    set_desk_monitor_count(monitors);
    const bool on = state::settings_load().desk_icons;
    set_desk_icons_enabled(on);
    state::hub_publish_bool(app, "desk-icons-on", on);
    auto channel = std::make_shared<Channel>();
    {
        std::lock_guard lock(g_sender_mutex);
        g_sender = channel;
    }
    shell::spawn_detached("desk_icons_worker", [app, channel] { desk_icons_worker(app, channel); });
}

}  // namespace kelvane::desk
