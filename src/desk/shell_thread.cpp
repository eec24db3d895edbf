#include "desk/shell_thread.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "desk/desk_state.hpp"
#include "platform/messages.hpp"
#include "platform/system.hpp"
#include "platform/window.hpp"
#include "shell/spawn.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

namespace {

// Touched by the shell thread only.
thread_local std::shared_ptr<ShellJobChannel> t_receiver;
thread_local std::optional<pf::IContextMenu> t_active_menu;
thread_local bool t_draining = false;

void drain(pf::HWND hwnd) {
    // A nested loop (a tracked menu, a shell dialog) brought this message: the outer drain
    // takes what was queued meanwhile.
    if (t_draining || !t_receiver) return;
    t_draining = true;
    const std::shared_ptr<ShellJobChannel> rx = t_receiver;
    for (;;) {
        ShellJob job;
        {
            std::lock_guard lock(rx->m);
            if (rx->jobs.empty()) break;
            job = std::move(rx->jobs.front());
            rx->jobs.pop_front();
        }
        try {
            if (job) job(hwnd);
        } catch (...) {
            // A job answers through its own channel; one that throws only loses its answer.
        }
    }
    t_draining = false;
}

void end_receiver(const std::shared_ptr<ShellJobChannel>& rx) {
    std::deque<ShellJob> dropped;
    {
        std::lock_guard lock(rx->m);
        rx->receiver_alive = false;
        dropped.swap(rx->jobs);
    }
    // Dropped outside the lock: each waiter sees its channel break.
}

void shell_menu_thread(std::shared_ptr<ShellJobChannel> rx, std::shared_ptr<std::promise<pf::HWND>> handle) {
    (void)pf::CoInitializeEx(pf::COINIT_APARTMENTTHREADED);
    t_receiver = rx;
    const pf::HWND window = pf::CreateWindowExW(pf::WS_EX_TOOLWINDOW, kShellWindowClass, "", pf::WS_POPUP, 0, 0, 0, 0,
                                                pf::HWND{}, shell_menu_wndproc);
    if (!window) {
        // Nothing could reach this thread: it ends, and every job is dropped.
        end_receiver(rx);
        t_receiver.reset();
        handle->set_value(window);
        return;
    }
    handle->set_value(window);
    for (;;) {
        while (pf::dispatch_one_message()) {}
        bool abandoned;
        {
            std::lock_guard lock(rx->m);
            abandoned = rx->abandoned;
        }
        if (abandoned) break;
        pf::wait_for_messages(-1);
    }
    end_receiver(rx);
    t_receiver.reset();
    t_active_menu.reset();
    pf::DestroyWindow(window);
}

std::optional<ShellJobQueue> ensure_queue() {
    DeskState& s = desk_state();
    if (auto q = s.shell_queue.get()) return q;
    std::lock_guard start(s.shell_start);
    if (auto q = s.shell_queue.get()) return q;
    auto rx = std::make_shared<ShellJobChannel>();
    auto handle = std::make_shared<std::promise<pf::HWND>>();
    auto got = handle->get_future();
    shell::spawn_detached("shell", [rx, handle] { shell_menu_thread(rx, handle); });
    pf::HWND window;
    try {
        window = got.get();
    } catch (...) {
        window = pf::HWND{};
    }
    ShellJobQueue q{rx, window};
    s.shell_queue.set(q);
    return q;
}

}  // namespace

void post_shell_job(ShellJob job) {
    const auto q = ensure_queue();
    // Without its window the shell thread can be sent nothing: it counts as gone.
    if (!q || !q->window) return;
    {
        std::lock_guard lock(q->jobs->m);
        if (!q->jobs->receiver_alive) return;  // the job goes with this frame, unrun
        q->jobs->jobs.push_back(std::move(job));
    }
    (void)pf::PostMessageW(q->window, WM_SHELL_JOBS, 0, 0);
}

std::optional<ItemParent> item_parent(const std::string& id) {
    // A NUL would cut the name short on its way to the shell: another item.
    if (id.find('\0') != std::string::npos) return std::nullopt;
    auto absolute = pf::SHParseDisplayName(id);
    if (!absolute) return std::nullopt;
    auto bound = pf::SHBindToParent(*absolute);
    if (!bound) return std::nullopt;
    return ItemParent{std::move(*absolute), std::move(bound->folder), std::move(bound->child)};
}

void set_active_context_menu(std::optional<pf::IContextMenu> menu) { t_active_menu = std::move(menu); }

pf::LRESULT shell_menu_wndproc(pf::HWND hwnd, pf::UINT msg, pf::WPARAM wp, pf::LPARAM lp) {
    switch (msg) {
    case pf::WM_DRAWITEM:
    case pf::WM_MEASUREITEM:
    case pf::WM_INITMENUPOPUP:
    case pf::WM_MENUCHAR: {
        if (!t_active_menu) break;
        const pf::IContextMenu menu = *t_active_menu;  // a counted reference for this message
        pf::LRESULT result = 0;
        if (menu.HandleMenuMsg2(msg, wp, lp, &result) >= 0) return result;
        if (menu.HandleMenuMsg(msg, wp, lp) >= 0) return msg == pf::WM_INITMENUPOPUP ? 0 : 1;
        break;
    }
    case WM_SHELL_JOBS: drain(hwnd); return 0;
    default: break;
    }
    return pf::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace kelvane::desk
