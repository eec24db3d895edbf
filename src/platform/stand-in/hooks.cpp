// WinEvent hooks of the stand-in; the events themselves are raised by the window code.
#include <algorithm>

#include "platform/hooks.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using standin::detail::current_tid;
using standin::detail::Hook;
using standin::detail::Tx;

HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, WINEVENTPROC proc, DWORD process_id, DWORD thread_id,
                              DWORD flags) {
    if (!proc || event_min > event_max) return HWINEVENTHOOK{};
    Tx tx;
    Hook h;
    h.h = HWINEVENTHOOK{tx.md.next_hook++};
    h.min = event_min;
    h.max = event_max;
    h.proc = proc;
    h.pid_filter = process_id;
    h.tid_filter = thread_id;
    h.flags = flags;
    h.owner_tid = current_tid();
    tx.md.hooks.push_back(h);
    return h.h;
}

bool UnhookWinEvent(HWINEVENTHOOK hook) {
    Tx tx;
    auto& v = tx.md.hooks;
    auto it = std::find_if(v.begin(), v.end(), [&](const Hook& h) { return h.h == hook; });
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

}  // namespace kelvane::platform
