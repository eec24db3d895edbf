/*
 * Keeps one worker thread busy with Explorer's desktop: it turns folder changes, a timer and
 * queued messages into item reads and publishes the results. start_desk_icons puts the channel
 * into the shared slot and starts the thread; desk_icons_send finds the channel there. Each pass
 * waits briefly, handles the messages, reads once a pending change has settled and then applies
 * the hiding rule. The cached view and the pending time belong to the worker's thread, so only the
 * channel needs a lock.
 */
#include "desk/desk_icons.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "desk/desk_state.hpp"
#include "shell/spawn.hpp"
#include "platform/shell_folders.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

namespace {

// Folder-change handles of both Desktop folders; a folder that cannot be watched is left out.
class DesktopWatch {
public:
    DesktopWatch() {
        for (auto id : {pf::FOLDERID_Desktop, pf::FOLDERID_PublicDesktop}) {
            auto path = pf::SHGetKnownFolderPath(id);
            if (!path) continue;
            const pf::HCHANGE h = pf::FindFirstChangeNotificationW(
                *path, false, pf::FILE_NOTIFY_CHANGE_FILE_NAME | pf::FILE_NOTIFY_CHANGE_DIR_NAME);
            if (h) handles_.push_back(h);
        }
    }
    // Returns after one change or the timeout. If both folders have changed, the lower handle is
    // reported first and the other stays signalled for the next call.
    bool wait(std::chrono::milliseconds timeout) {
        if (handles_.empty()) {
            // Sleeping keeps the worker's pace when no folder can be watched; without it, pass()
            // would spin.
            std::this_thread::sleep_for(timeout);
            return false;
        }
        const pf::DWORD r = pf::WaitForMultipleObjects(handles_, static_cast<pf::DWORD>(timeout.count()));
        if (r >= pf::WAIT_OBJECT_0 && r < pf::WAIT_OBJECT_0 + handles_.size()) {
            (void)pf::FindNextChangeNotification(handles_[r - pf::WAIT_OBJECT_0]);
            return true;
        }
        return false;
    }

private:
    std::vector<pf::HCHANGE> handles_;  // opened once, never closed: the worker never ends
};

}  // namespace

void DeskIconsChannel::send(DeskIconsMsg msg) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(msg));
}

// Empties the queue in one step under the lock, so the messages are handled without holding up
// senders. One that arrives meanwhile stays queued for the next pass.
std::vector<DeskIconsMsg> DeskIconsChannel::take() {
    std::lock_guard lock(mutex_);
    std::vector<DeskIconsMsg> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

DeskIconsWorker::DeskIconsWorker(std::shared_ptr<DeskIconsChannel> channel, Deps deps)
    : channel_(std::move(channel)), deps_(std::move(deps)) {}

// Must run on the thread that later calls pass(), because the COM apartment and the view obtained
// here belong to that thread. Without a view the cache stays empty and the first read tries to
// open one.
void DeskIconsWorker::start() {
    pf::com_initialize_sta();
    if (auto view = desktop_folder_view()) {
        cache_ = std::move(*view);
        if (auto flags = cache_->GetCurrentFolderFlags(); flags && (*flags & pf::FWF_NOICONS))
            set_explorer_icons_hidden(true);
    }
    const auto now = deps_.now();
    pending_ = now;
    last_read_ = now;
}

void DeskIconsWorker::handle(const DeskIconsMsg& msg) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, DeskIconsMsg::Open>) {
                // The id is parsed into an item id list, so file paths and "::" shell objects open
                // the same way; an id that no longer parses is ignored.
                auto list = pf::SHParseDisplayName(m.id);
                if (!list) return;
                (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
                pf::SHELLEXECUTEINFOW info;
                info.fMask = pf::SEE_MASK_INVOKEIDLIST;
                info.nShow = 1;  // SW_SHOWNORMAL
                // Points into list, which must therefore outlive the ShellExecuteExW call.
                info.lpIDList = &*list;
                (void)pf::ShellExecuteExW(info);
            } else if constexpr (std::is_same_v<T, DeskIconsMsg::Properties>) {
                // Shell objects such as the Recycle Bin have no file Properties sheet.
                if (m.id.size() >= 2 && m.id.starts_with("::")) return;
                (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
                (void)pf::SHObjectProperties(pf::HWND{}, pf::SHOP_FILEPATH, m.id, std::nullopt);
            } else if constexpr (std::is_same_v<T, DeskIconsMsg::ShellRestarted>) {
                // The old view belonged to the Explorer that went away, so it is dropped and a
                // read is scheduled that opens a new one.
                cache_.reset();
                set_explorer_icons_hidden(false);
                pending_ = deps_.now();
            }
            // Refresh: the pass ends with the hiding rule, which reads the current state.
        },
        msg.value);
}

// A queued message does not end the wait, so it may sit for up to kWait (250 ms) before it is
// handled.
void DeskIconsWorker::pass() {
    // An already pending time is kept, so the settle time counts from the first change and a
    // steady stream of changes cannot put off the read forever.
    if (deps_.wait(kWait) && !pending_) pending_ = deps_.now();
    auto now = deps_.now();
    // Moving an icon in Explorer changes no name in the folders: only a periodic re-read
    // brings new positions.
    if (!pending_ && now - last_read_ > kReread) pending_ = now;
    for (const auto& msg : channel_->take()) handle(msg);
    // Read again because handling messages takes time and ShellRestarted may have set pending_
    // after the earlier reading.
    now = deps_.now();
    // With a change noted at 0 ms and quiet 250 ms waits after it, the pass at 250 ms is too early
    // and the one at 500 ms reads.
    if (pending_ && now - *pending_ > kSettle) {
        pending_.reset();
        last_read_ = now;
        if (auto items = deps_.read(cache_)) {
            deps_.publish(desk_items_json(*items));
        } else {
            // A failed read publishes nothing; it is tried again after another settle time, with a
            // newly opened view.
            pending_ = deps_.now();
            cache_.reset();
        }
    }
    apply_hiding_rule(cache_);
}

void desk_icons_send(DeskIconsMsg msg) {
    // Sent under the slot's lock; the channel is unbounded, so this never waits on the worker.
    desk_state().icons_sender.with([&](const std::shared_ptr<DeskIconsChannel>& ch) {
        if (ch) ch->send(std::move(msg));
    });
}

void start_desk_icons(const shell::ShellHandle& app, std::size_t monitors) {
    set_desk_monitor_count(monitors);
    const bool on = state::settings_load().desk_icons;
    set_desk_icons_enabled(on);
    state::hub_publish_bool(app, "desk-icons-on", on);
    auto channel = std::make_shared<DeskIconsChannel>();
    // The slot is filled before the thread starts, so messages sent in between wait in the
    // channel.
    desk_state().icons_sender.set(channel);
    shell::spawn_detached("desk_icons_worker", [app, channel] {
        pf::com_initialize_sta();
        // Opened after the worker has reached Explorer's view, before the first pass.
        std::unique_ptr<DesktopWatch> watch;
        DeskIconsWorker worker(
            channel,
            DeskIconsWorker::Deps{[] { return DeskIconsWorker::Clock::now(); },
                                  [&watch](std::chrono::milliseconds t) { return watch->wait(t); },
                                  [](FolderViewCache& cache) { return read_desktop_items(cache); },
                                  [app](const base::Json& v) { state::hub_publish(app, "desktop-items", v); }});
        worker.start();
        // The wait callback dereferences watch, so no pass may run before this line. Both locals
        // stay alive because the loop below never ends.
        watch = std::make_unique<DesktopWatch>();
        for (;;) worker.pass();
    });
}

}  // namespace kelvane::desk
