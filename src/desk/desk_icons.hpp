#pragma once
// The desktop-icons worker: one thread that owns the conversation with Explorer's desktop
// view (apart from the restore paths) and ends every pass with the hiding rule. Other code
// talks to it only through desk_icons_send.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/handle.hpp"

namespace kelvane::desk {

struct DeskIconsMsg {
    struct Open { std::string id; };        // open the desktop item
    struct Properties { std::string id; };  // show its Properties sheet ("::" ids ignored)
    struct Refresh {};                      // re-evaluate whether Explorer's icons are hidden
    struct ShellRestarted {};               // Explorer restarted or resume: acquire its view again
    std::variant<Open, Properties, Refresh, ShellRestarted> value;

    template <class T>
        requires std::is_constructible_v<decltype(value), T&&>
    DeskIconsMsg(T&& v) : value(std::forward<T>(v)) {}
};

// Queues a message for the worker; dropped when no worker runs. Never blocks, never fails.
void desk_icons_send(DeskIconsMsg msg);

// Stores the number of monitors, caches the `desk_icons` setting, publishes
// `desk-icons-on`, fills the sender slot and starts the worker on a detached thread.
void start_desk_icons(const shell::ShellHandle& app, std::size_t monitors);

}  // namespace kelvane::desk
