// Desktop events of the stand-in: the model calls its watchers after every change.
#include "platform/desktop_events.hpp"

#include <memory>

#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using standin::detail::Tx;

DesktopEventWatch watch_desktop_events(std::function<void()> on_event) {
    if (!on_event) return 0;
    Tx tx;
    const DesktopEventWatch id = tx.md.next_desktop_watch++;
    tx.md.desktop_watchers.emplace(id, std::make_shared<std::function<void()>>(std::move(on_event)));
    return id;
}

void unwatch_desktop_events(DesktopEventWatch watch) {
    Tx tx;
    tx.md.desktop_watchers.erase(watch);
}

}  // namespace kelvane::platform
