#pragma once
// The desktop-icons worker: one thread that owns the conversation with Explorer's desktop
// view (apart from the restore paths): it watches both Desktop folders, reads the items and
// publishes `desktop-items`, opens items and their Properties sheets, and ends every pass
// with the hiding rule. Other code talks to it only through desk_icons_send.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "desk/desk_items.hpp"
#include "desk/explorer_icons.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

struct DeskIconsMsg {
    struct Open {
        std::string id;
    };  // open the desktop item
    struct Properties {
        std::string id;
    };                         // show its Properties sheet ("::" ids ignored)
    struct Refresh {};         // re-evaluate whether Explorer's icons are hidden
    struct ShellRestarted {};  // Explorer restarted or resume: acquire its view again
    std::variant<Open, Properties, Refresh, ShellRestarted> value;

    template <class T>
    requires std::is_constructible_v<decltype(value), T&&> DeskIconsMsg(T&& v) : value(std::forward<T>(v)) {}
};

// Queues a message for the worker; dropped when no worker runs. Never blocks, never fails.
void desk_icons_send(DeskIconsMsg msg);

// Stores the number of monitors, caches the `desk_icons` setting, publishes
// `desk-icons-on`, fills the sender slot and starts the worker on a detached thread.
void start_desk_icons(const shell::ShellHandle& app, std::size_t monitors);

// Unbounded, many senders, one receiver (the worker).
class DeskIconsChannel {
public:
    void send(DeskIconsMsg msg);
    // Every waiting message, without blocking.
    std::vector<DeskIconsMsg> take();

private:
    std::mutex mutex_;
    std::deque<DeskIconsMsg> queue_;
};

// The worker's passes, with its clock, its wait for folder changes and its item reads
// given from outside, so tests drive it on a fake clock.
class DeskIconsWorker {
public:
    using Clock = std::chrono::steady_clock;
    struct Deps {
        std::function<Clock::time_point()> now;
        // Waits up to the time for a change in a Desktop folder; true when one came.
        std::function<bool(std::chrono::milliseconds)> wait;
        std::function<std::expected<DeskItems, std::string>(FolderViewCache&)> read;
        std::function<void(const base::Json&)> publish;
    };
    static constexpr std::chrono::milliseconds kWait{250};
    static constexpr std::chrono::milliseconds kSettle{300};
    static constexpr std::chrono::seconds kReread{120};

    DeskIconsWorker(std::shared_ptr<DeskIconsChannel> channel, Deps deps);
    // COM, the view and its flags (a view with FWF_NOICONS marks the icons hidden), the
    // first read due after the settle time.
    void start();
    // One wait, the re-read timer, the messages, a read when one is due, the hiding rule.
    void pass();
    // The item-opening messages on their own (the pass calls it).
    void handle(const DeskIconsMsg& msg);

private:
    std::shared_ptr<DeskIconsChannel> channel_;
    Deps deps_;
    FolderViewCache cache_;
    std::optional<Clock::time_point> pending_;
    Clock::time_point last_read_{};
};

}  // namespace kelvane::desk
