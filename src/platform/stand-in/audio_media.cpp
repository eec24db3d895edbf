// The stand-in's Core Audio endpoints and media sessions: audio.json and media.json under
// the root (audio_control.hpp). Every call reads the file again when it changed on the disk,
// so what a call sees is what the file says; the difference to the content seen before
// becomes the system's notifications, delivered in order on the model's own thread (which
// also watches the root folder, so a change nobody asks about is still noticed).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/core_audio.hpp"
#include "platform/media_session.hpp"
#include "platform/stand-in/audio_control.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/stand-in/net_control.hpp"

namespace kelvane::platform {

using nlohmann::json;

namespace {

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);         // E_NOTFOUND
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);             // E_FAIL
constexpr HRESULT kAudioInvalidArg = static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108);     // RPC_E_DISCONNECTED

ComError err(HRESULT code, std::string message) { return ComError{code, std::move(message)}; }

// A level as the file shows it: 0.37, not the float's 0.3700000047683716.
double tidy(float level) { return std::round(double(level) * 1e6) / 1e6; }

// What tells one version of a file from the next. The inode is part of it because a file replaced
// by a rename may keep its size and land on the same time stamp, yet is another inode. A default
// Stamp stands for a missing file.
struct Stamp {
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// Whatever makes stat fail gives the default Stamp, so a file that can't be looked at counts as
// missing. The time is kept in nanoseconds: 1700000000 s becomes 1.7e18, well inside 64 bits.
Stamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Parsing runs with exceptions off. An unreadable file, broken JSON and a top level that is no
// object all end as null, which the code below treats as a file with nothing in it.
json read_json_file(const std::string& path) {
    auto text = base::read_file(path);
    if (!text) return nullptr;
    json j = json::parse(*text, nullptr, false);
    return j.is_discarded() || !j.is_object() ? json(nullptr) : j;
}

// A text member, or its raw UTF-16 units ("<key>_utf16"), made UTF-8 as the system's
// HSTRING would be; none when absent.
std::optional<std::string> text_member(const json& o, const std::string& key) {
    // The unit list wins when both members are present. Entries that aren't unsigned integers are
    // skipped and the others are cut to 16 bits, so 65601 (0x10041) gives the unit 0x0041, "A".
    if (auto u = o.find(key + "_utf16"); u != o.end() && u->is_array()) {
        std::u16string units;
        for (const auto& v : *u)
            if (v.is_number_unsigned()) units.push_back(static_cast<char16_t>(v.get<std::uint64_t>() & 0xFFFF));
        return base::utf16_to_utf8(units);
    }
    if (auto t = o.find(key); t != o.end() && t->is_string()) return t->get<std::string>();
    return std::nullopt;
}

// A member of the wrong type counts as absent: a level given as text reads as the fallback. Since
// find on a value that is no object finds nothing, a null `o` gives the fallback too.
double num(const json& o, const char* key, double fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}
bool flag(const json& o, const char* key, bool fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
// Gives a reference into `o`, or to one shared null, so it lasts no longer than `o` does.
// Comparing two results treats an absent member and an explicit null as equal, which the diffs
// below build on.
const json& member(const json& o, const char* key) {
    static const json null_value;
    if (!o.is_object()) return null_value;
    auto it = o.find(key);
    return it == o.end() ? null_value : *it;
}
// Falls back to an empty array that lives as long as the program, so callers can loop over the
// result without a check.
const json& list(const json& o, const char* key) {
    static const json empty = json::array();
    const json& v = member(o, key);
    return v.is_array() ? v : empty;
}

// An absent or non-text id gives the empty string. Ids are meant to be unique: the lookup takes
// the first match, while the diff keeps one entry for each id.
std::string device_id(const json& d) {
    auto it = d.find("id");
    return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
}
EDataFlow device_flow(const json& d) { return member(d, "flow") == "capture" ? eCapture : eRender; }
// Resolves the shorthand: a plain text answers for every role, an object is asked for the role's
// own name. `names` is indexed by the role, so its order must follow ERole from eConsole = 0 on.
// Empty means no default.
std::string default_id(const json& audio, EDataFlow flow, ERole role) {
    const json& v = member(audio, flow == eCapture ? "default_capture" : "default");
    if (v.is_string()) return v.get<std::string>();
    static const char* names[] = {"console", "multimedia", "communications"};
    const json& r = member(v, names[role]);
    return r.is_string() ? r.get<std::string>() : std::string();
}
// The identity under which handlers are stored and changes are matched. Without an id two sessions
// of one source share a key, so such sessions need an explicit id.
std::string session_key(const json& s) {
    if (auto id = text_member(s, "id")) return *id;
    if (auto src = text_member(s, "source")) return *src;
    return {};
}

// What the file keeps: the pids the model made stay out of it.
json without_made_pids(json a) {
    // `a` is a copy, so the live model keeps its pids and only the returned value loses them. Each
    // level is checked because the file may hold anything at these places.
    if (!a.is_object() || !a.contains("devices") || !a["devices"].is_array()) return a;
    for (auto& d : a["devices"]) {
        if (!d.is_object() || !d.contains("sessions") || !d["sessions"].is_array()) continue;
        for (auto& s : d["sessions"])
            if (s.is_object() && s.contains("made")) {
                // The mark tells a pid given by make_processes from one that stood in the file;
                // the latter has no mark and is kept. Without its pid the session is matched to
                // its exe again at the next read.
                s.erase("made");
                s.erase("pid");
            }
    }
    return a;
}

class Model;
Model& model();

// ---- the model ----------------------------------------------------------------------

struct MediaHandlers {
    // Ordered by token, and tokens only grow, so handlers of one event are called in the order
    // they were added.
    std::map<EventToken, std::function<void()>> properties, playback, timeline;
};

// The state shared by every object handed out below. `mu` guards it and isn't recursive: the
// methods expect the caller to hold it, apart from `run`, which takes it itself. Handed-out
// objects keep only ids and look the JSON up again at each call, so no pointer into `audio` or
// `media` survives a release of the lock.
class Model {
public:
    std::mutex mu;
    std::string root;
    // The versions of the files that `audio` and `media` were read from or last written to. They
    // must be set together with the content, or a change is missed or told twice.
    Stamp audio_stamp, media_stamp;
    json audio = nullptr, media = nullptr;
    std::vector<std::shared_ptr<IMMNotificationClient>> clients;
    // Endpoint volume callbacks by device id.
    std::map<std::string, std::vector<std::shared_ptr<IAudioEndpointVolumeCallback>>> volume_callbacks;
    std::map<EventToken, std::function<void()>> current_changed, sessions_changed;
    // Keyed by session_key and kept here, not in the MediaSession objects, so several objects for
    // one session share the same handlers.
    std::map<std::string, MediaHandlers> session_handlers;
    // One counter serves all the events, so a token is never given out twice. It starts at 1,
    // which leaves 0 unused.
    EventToken next_token = 1;
    std::map<std::string, DWORD> made_pids;  // exe -> pid of the foreign process made for it

    std::function<void()> on_change;
    // True while a call of `on_change` is waiting in the queue; further changes join that call
    // instead of adding another.
    bool content_changed = false;
    std::deque<std::function<void()>> queue;
    // Totals since the start, never reset. flush_audio_notifications waits for `delivered` to
    // reach the `queued` it saw.
    std::uint64_t queued = 0, delivered = 0;
    std::condition_variable delivered_cv;
    bool thread_started = false;
    // Reading an inotify event uses it up, so there are two descriptors on the same folder: this
    // one wakes the model's thread, `check_fd` is read by whoever calls refresh. With a shared
    // one, either side could swallow the event the other needs.
    int inotify_fd = -1, watch = -1, wake_fd = -1;
    int check_fd = -1, check_watch = -1;
    std::chrono::steady_clock::time_point quiet_since{};
    std::string watched_root;

    std::string audio_path() const { return root + "/audio.json"; }
    std::string media_path() const { return root + "/media.json"; }

    // Call with `mu` held. The function itself runs later on the model's thread without the lock.
    // The eventfd adds up what is written to it, so several posts in a row may end in a single
    // wake-up that takes them all.
    void post(std::function<void()> f) {
        queue.push_back(std::move(f));
        ++queued;
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wake_fd, &one, sizeof one);
        }
    }

    // Brings the model up to the files; call with `mu` held.
    void refresh(bool at_once = false) {
        // Started at first use, before anything below can post, so the wake descriptor exists by
        // then.
        start_thread();
        const std::string now_root = standin::sim_root();
        // A new root drops the old content without telling of removals. With the stamps back at
        // their defaults, a file found in the new root is compared with nothing, so its devices
        // are told as added.
        if (now_root != root) {
            root = now_root;
            audio_stamp = media_stamp = {};
            audio = media = nullptr;
            retarget();
        } else if (!folder_changed(at_once)) {
            return;
        }
        // The stamp is taken before the content is read. If the file is replaced in between, the
        // stored stamp no longer fits the disk and the next look reads again; in the other order
        // that change could go unseen.
        if (Stamp s = stamp_of(audio_path()); s != audio_stamp) {
            audio_stamp = s;
            json next = s.exists ? read_json_file(audio_path()) : json(nullptr);
            // The pids must be filled in before `next` becomes the model. The diff needs both
            // contents, so it runs before the move. A file rewritten with equal content still gets
            // here by its new stamp, but the diff then has nothing to tell.
            make_processes(next);
            diff_audio(audio, next);
            audio = std::move(next);
            note_change();
        }
        if (Stamp s = stamp_of(media_path()); s != media_stamp) {
            media_stamp = s;
            json next = s.exists ? read_json_file(media_path()) : json(nullptr);
            diff_media(media, next);
            media = std::move(next);
            note_change();
        }
    }

    // The watcher of both files (the virtual screen) hears of it on the model's thread.
    void note_change() {
        // Nothing is posted without a callback or while a call is already waiting, so three writes
        // in quick succession can end in one call.
        if (!on_change || content_changed) return;
        content_changed = true;
        post([this] {
            std::function<void()> f;
            {
                // The flag is cleared before the callback runs, so a change made during the call
                // posts a new one. The callback is fetched at delivery, so a replacement set
                // meanwhile is the one used, and it's called after the lock is released so that it
                // may ask the model.
                std::lock_guard guard(mu);
                content_changed = false;
                f = on_change;
            }
            if (f) f();
        });
    }

    void write_audio() {
        (void)standin::detail::write_file_atomic(audio_path(), without_made_pids(audio).dump(2) + "\n");
        // Taking over the stamp of our own write keeps refresh from reading the file back and
        // comparing it. The price is that refresh raises nothing for it: a caller that changed
        // something listeners care about must call notify_volume or a diff itself.
        audio_stamp = stamp_of(audio_path());
        note_change();
    }
    void write_media() {
        (void)standin::detail::write_file_atomic(media_path(), media.dump(2) + "\n");
        media_stamp = stamp_of(media_path());
        note_change();
    }

    // Sessions named by an exe get a foreign process of their own.
    void make_processes(json& a) {
        if (!a.is_object() || !a.contains("devices") || !a["devices"].is_array()) return;
        for (auto& d : a["devices"]) {
            if (!d.is_object() || !d.contains("sessions") || !d["sessions"].is_array()) continue;
            for (auto& s : d["sessions"]) {
                // A session with a pid stands for a process that already exists, and the pid takes
                // precedence over an exe.
                if (!s.is_object() || s.contains("pid")) continue;
                auto exe = text_member(s, "exe");
                if (!exe) continue;
                // The size is taken before the insertion, so the first exe gets 70000 and the
                // second 70001. An exe seen before keeps its pid, since try_emplace leaves an
                // existing entry alone. Entries are never erased; otherwise the size could yield a
                // pid already in use.
                auto it = made_pids.try_emplace(*exe, DWORD(70000 + made_pids.size())).first;
                // Again at every read: a reset of the model's processes forgets it.
                standin::add_foreign_process(it->second, *exe, 0);
                s["pid"] = it->second;
                s["made"] = true;
            }
        }
    }

    // The receivers are fixed at the time of the post: a client registered later isn't told of
    // this change, and one unregistered meanwhile is still called, kept alive by the copied
    // shared_ptr. The copy also lets the delivery do without `mu`.
    void notify_clients(std::function<void(IMMNotificationClient&)> f) {
        auto targets = clients;
        post([targets, f] {
            for (auto& c : targets) f(*c);
        });
    }
    // Finds the callbacks by device id without creating an entry for a device nobody listens to.
    // Level and mute share one OnNotify that carries no values, so the receiver has to ask for
    // them.
    void notify_volume(const std::string& id) {
        auto it = volume_callbacks.find(id);
        if (it == volume_callbacks.end() || it->second.empty()) return;
        auto targets = it->second;
        post([targets] {
            for (auto& c : targets) c->OnNotify();
        });
    }
    // Copies the functions out of the table, so a handler may add or remove handlers while the
    // delivery is running.
    void fire(const std::map<EventToken, std::function<void()>>& handlers) {
        if (handlers.empty()) return;
        std::vector<std::function<void()>> targets;
        for (auto& [t, f] : handlers) targets.push_back(f);
        post([targets] {
            for (auto& f : targets) f();
        });
    }

    // Matches devices by id, so reordering them in the file raises nothing. The maps point into
    // `old` and `now`, but the posted functions capture ids and states by value, since both
    // documents may be gone when they run.
    void diff_audio(const json& old, const json& now) {
        std::map<std::string, const json*> before, after;
        for (const auto& d : list(old, "devices"))
            if (d.is_object()) before[device_id(d)] = &d;
        for (const auto& d : list(now, "devices"))
            if (d.is_object()) after[device_id(d)] = &d;
        for (auto& [id, d] : after) {
            auto b = before.find(id);
            if (b == before.end()) {
                // A new device is told once, as added; its state, name and level are not compared,
                // as there's nothing to compare them with.
                notify_clients([id](IMMNotificationClient& c) { c.OnDeviceAdded(id); });
                continue;
            }
            const json& p = *b->second;
            const DWORD state = DWORD(num(*d, "state", 1));
            // Both sides use the same default, so writing "state": 1 where the member was absent
            // is no change.
            if (DWORD(num(p, "state", 1)) != state)
                notify_clients([id, state](IMMNotificationClient& c) { c.OnDeviceStateChanged(id, state); });
            if (member(p, "name") != member(*d, "name") || member(p, "form") != member(*d, "form"))
                notify_clients([id](IMMNotificationClient& c) { c.OnPropertyValueChanged(id); });
            // Level and mute are tested together, so changing both at once makes one notification.
            // It goes to this device's volume callbacks, not to the enumerator's clients.
            if (num(p, "level", 1) != num(*d, "level", 1) || flag(p, "muted", false) != flag(*d, "muted", false))
                notify_volume(id);
        }
        for (auto& [id, d] : before)
            if (!after.contains(id)) notify_clients([id](IMMNotificationClient& c) { c.OnDeviceRemoved(id); });
        // Compares the resolved ids, not the JSON. Going from "a" for all roles to an object with
        // console "b" and the others "a" tells one change, for eConsole. This comes after the
        // device loops, so a client hears of an added device before it becomes the default. An
        // empty id means the default went away.
        for (EDataFlow flow : {eRender, eCapture})
            for (ERole role : {eConsole, eMultimedia, eCommunications}) {
                const std::string was = default_id(old, flow, role), is = default_id(now, flow, role);
                if (was != is)
                    notify_clients(
                        [flow, role, is](IMMNotificationClient& c) { c.OnDefaultDeviceChanged(flow, role, is); });
            }
    }

    void diff_media(const json& old, const json& now) {
        std::map<std::string, const json*> before, after;
        for (const auto& s : list(old, "sessions"))
            if (s.is_object()) before[session_key(s)] = &s;
        for (const auto& s : list(now, "sessions"))
            if (s.is_object()) after[session_key(s)] = &s;
        // The sizes alone would miss an exchange: from {a, b} to {a, c} both are 2, and it's the
        // lookup of c that notices. With every new key found among the old, equal sizes also rule
        // out a removal.
        bool set_changed = before.size() != after.size();
        for (auto& [key, s] : after) {
            auto b = before.find(key);
            if (b == before.end()) {
                set_changed = true;
                continue;
            }
            const json& p = *b->second;
            // Found by key, so the events reach handlers added through any object of this session.
            // Without an entry there's nobody to tell, and the comparison is skipped.
            auto h = session_handlers.find(key);
            if (h == session_handlers.end()) continue;
            auto differs = [&](std::initializer_list<const char*> keys) {
                for (const char* k : keys)
                    if (member(p, k) != member(*s, k)) return true;
                return false;
            };
            // The text can come from either spelling, so both are compared. The cover is compared
            // by its name only: another picture under the same name raises nothing. A change of
            // "skips" isn't looked at in any of these tests.
            if (differs({"title", "title_utf16", "artist", "artist_utf16", "cover", "properties"}))
                fire(h->second.properties);
            if (differs({"status"})) fire(h->second.playback);
            if (differs({"timeline"})) fire(h->second.timeline);
        }
        if (set_changed) fire(sessions_changed);
        if (member(old, "current") != member(now, "current")) fire(current_changed);
    }

    void start_thread() {
        if (thread_started) return;
        thread_started = true;
        // Both descriptors are made before the thread starts and never change afterwards, because
        // `run` reads them without `mu`. The flag needs no guard of its own, as refresh is called
        // with the lock held.
        inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        std::thread([this] { run(); }).detach();
    }
    void retarget() {
        if (inotify_fd < 0) return;
        if (watch >= 0) ::inotify_rm_watch(inotify_fd, watch);
        // The folder must exist before it can be watched. The old watch is dropped first so that
        // changes in a former root no longer wake the thread.
        std::filesystem::create_directories(root);
        // A file written in place ends with IN_CLOSE_WRITE, one replaced by a rename with
        // IN_MOVED_TO, a removed one with IN_DELETE.
        watch = ::inotify_add_watch(inotify_fd, root.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE);
        watch_quiet_check();
    }

    // Every getter refreshes, and the mixer alone makes hundreds of calls a refresh: two
    // stats each cost more than the work. A folder watch of our own tells when to look
    // again; the kernel queues its events as the change is made, so a reader right after
    // any writer still sees the new file.
    void watch_quiet_check() {
        if (check_fd < 0) check_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Without a descriptor the saving is lost but nothing else: folder_changed then answers
        // true each time and the stamps decide.
        if (check_fd < 0) return;
        if (check_watch >= 0) ::inotify_rm_watch(check_fd, check_watch);
        check_watch = ::inotify_add_watch(check_fd, root.c_str(),
                                          IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                                              IN_DELETE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF);
        // What was queued up to here may be thrown away because refresh compares the stamps after
        // this call. Events arriving later stay queued for the next look, so the order watch,
        // drain, stat must hold.
        drain_quiet_check();
    }
    // Whether events were queued; a watch the kernel dropped (the folder removed) is noted.
    bool drain_quiet_check() {
        bool any = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(check_fd, buf, sizeof buf);
            if (n <= 0) break;
            any = true;
            for (ssize_t at = 0; at < n;) {
                // Events have different lengths: the header is 16 bytes and `len` counts the
                // padded name. For "audio.json" the kernel pads the name to 16, so the next event
                // starts 32 bytes on.
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // Either the kernel dropped the watch or events were lost. In both cases -1 makes
                // the next folder_changed add the watch again and report a possible change.
                if (e->mask & (IN_IGNORED | IN_Q_OVERFLOW)) check_watch = -1;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return any;
    }
    // Whether the files may have changed since the last look. A look that found the folder
    // quiet holds for a millisecond: a burst of getters makes one kernel call, and another
    // process's change shows at most that much later (the model's thread, woken by the
    // change, looks at once).
    bool folder_changed(bool at_once) {
        // With no watch there is no knowledge, so the answer is true and refresh compares the
        // stamps. An empty root has nothing to watch yet.
        if (check_fd < 0 || check_watch < 0) {
            if (!root.empty()) watch_quiet_check();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // After a quiet look at 0 ms, a call at 0.4 ms returns here without a kernel call and one
        // at 1.2 ms looks again. Callers that must see another process's latest write pass
        // `at_once`.
        if (!at_once && now - quiet_since < std::chrono::milliseconds(1)) return false;
        if (drain_quiet_check()) return true;
        // Set only after a quiet look. After one that found events, the next call looks again
        // however soon it comes.
        quiet_since = now;
        return false;
    }

    // The model's thread: refreshes when the folder changes and delivers the notifications.
    void run() {
        for (;;) {
            // Sleeps without a time limit: only a change in the folder or a post ends the wait.
            pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(fds, 2, -1);
            alignas(inotify_event) char buf[4096];
            bool files_changed = false;
            while (inotify_fd >= 0 && ::read(inotify_fd, buf, sizeof buf) > 0) files_changed = true;
            std::uint64_t n;
            // Both descriptors are emptied before the lock is taken. A change or post arriving
            // later makes poll return again; draining after the work could discard its wake-up.
            while (::read(wake_fd, &n, sizeof n) > 0) {}
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard guard(mu);
                // What refresh posts lands in the queue just before the swap, so a change on the
                // disk is delivered in the same round.
                if (files_changed) refresh(true);
                // Taking the whole queue lets the callbacks run without `mu`. They may call any
                // getter or setter, which lock it themselves, and what those post waits for the
                // next round, which keeps the order.
                batch.swap(queue);
            }
            for (auto& f : batch) {
                f();
                // Counted only after the call has returned, so a flush that sees the number knows
                // the handler has finished.
                std::lock_guard guard(mu);
                ++delivered;
            }
            delivered_cv.notify_all();
        }
    }
};

Model& model() {
    static Model* m = new Model;  // never destroyed: its thread outlives main
    return *m;
}

// Finds the device object of `id` in the current model; null when gone.
json* find_device(Model& m, const std::string& id) {
    // The pointer leads into `m.audio` and is good only while `mu` is held and no refresh replaces
    // the content, so callers refresh first and look up afterwards.
    if (!m.audio.is_object() || !m.audio.contains("devices") || !m.audio["devices"].is_array()) return nullptr;
    for (auto& d : m.audio["devices"])
        if (d.is_object() && device_id(d) == id) return &d;
    return nullptr;
}
// The counterpart for media.json, matching by session_key; the same limits on the pointer's life
// apply.
json* find_media_session(Model& m, const std::string& key) {
    if (!m.media.is_object() || !m.media.contains("sessions") || !m.media["sessions"].is_array()) return nullptr;
    for (auto& s : m.media["sessions"])
        if (s.is_object() && session_key(s) == key) return &s;
    return nullptr;
}

// ---- Core Audio objects ----------------------------------------------------------------

class EndpointVolume final : public IAudioEndpointVolume {
public:
    // Keeps the id alone, so an object made earlier fails while its device is gone or inactive and
    // works again once it is back.
    explicit EndpointVolume(std::string id) : id_(std::move(id)) {}
    ComResult<void> RegisterControlChangeNotify(std::shared_ptr<IAudioEndpointVolumeCallback> cb) override {
        if (!cb) return std::unexpected(err(kAudioInvalidArg, "The parameter is incorrect."));
        Model& m = model();
        std::lock_guard guard(m.mu);
        // The device isn't looked up, so a callback can be registered while it's away. A callback
        // added twice is called twice for each change.
        m.volume_callbacks[id_].push_back(std::move(cb));
        return {};
    }
    ComResult<void> UnregisterControlChangeNotify(const std::shared_ptr<IAudioEndpointVolumeCallback>& cb) override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        auto& v = m.volume_callbacks[id_];
        // Removes every registration of this callback at once, so a second call reports not found.
        const auto n = std::erase(v, cb);
        if (n == 0) return std::unexpected(err(kNotFound, "Element not found."));
        return {};
    }
    ComResult<float> GetMasterVolumeLevelScalar() override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* d = live(m);
        if (!d) return std::unexpected(gone());
        // Only this getter fails for such a device; setting the level still works and is written
        // to the file.
        if (!flag(*d, "level_readable", true)) return std::unexpected(err(kFail, "Unspecified error"));
        return static_cast<float>(num(*d, "level", 1.0));
    }
    ComResult<void> SetMasterVolumeLevelScalar(float level) override {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(level >= 0.0f && level <= 1.0f))
            return std::unexpected(err(kAudioInvalidArg, "The parameter is incorrect."));
        return change([&](json& d) { d["level"] = tidy(level); });
    }
    ComResult<bool> GetMute() override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* d = live(m);
        if (!d) return std::unexpected(gone());
        return flag(*d, "muted", false);
    }
    ComResult<void> SetMute(bool muted) override {
        return change([&](json& d) { d["muted"] = muted; });
    }

private:
    static ComError gone() { return err(kNotFound, "Element not found."); }
    // The one rule for the volume calls: a device that is missing and one that isn't
    // DEVICE_STATE_ACTIVE fail alike, with not found.
    json* live(Model& m) {
        json* d = find_device(m, id_);
        return d && DWORD(num(*d, "state", 1)) == DEVICE_STATE_ACTIVE ? d : nullptr;
    }
    template <class F>
    ComResult<void> change(F f) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        // Catches up before the edit, because write_audio writes the whole document: without it, a
        // stale copy would overwrite what another process had changed. `f` runs with `mu` held and
        // must not call into the model's objects.
        m.refresh();
        json* d = live(m);
        if (!d) return std::unexpected(gone());
        f(*d);
        m.write_audio();
        // Windows tells every registered callback, the caller's own too.
        m.notify_volume(id_);
        return {};
    }
    std::string id_;
};

// Names its session by device id and position, as entries have no id of their own. It therefore
// stands for whatever the file has at that position at the time of the call.
class Session final : public IAudioSession {
public:
    Session(std::string device, std::size_t index) : device_(std::move(device)), index_(index) {}
    // The interface has no room for an error here, so a session that is gone counts as an ordinary
    // one.
    bool IsSystemSoundsSession() override {
        return read([](const json& s) -> ComResult<bool> { return flag(s, "system", false); }).value_or(false);
    }
    ComResult<DWORD> GetProcessId() override {
        return read([](const json& s) -> ComResult<DWORD> {
            // The system-sounds session reports pid 0 even if its entry names a pid.
            if (flag(s, "system", false)) return DWORD(0);
            return DWORD(num(s, "pid", 0));
        });
    }
    ComResult<int> GetState() override {
        return read([](const json& s) -> ComResult<int> { return int(num(s, "state", 0)); });
    }
    ComResult<float> GetMasterVolume() override {
        return read([](const json& s) -> ComResult<float> { return float(num(s, "level", 1.0)); });
    }
    ComResult<bool> GetMute() override {
        return read([](const json& s) -> ComResult<bool> { return flag(s, "muted", false); });
    }
    ComResult<void> SetMasterVolume(float level) override {
        if (!(level >= 0.0f && level <= 1.0f))
            return std::unexpected(err(kAudioInvalidArg, "The parameter is incorrect."));
        return write([&](json& s) { s["level"] = tidy(level); });
    }
    ComResult<void> SetMute(bool muted) override {
        return write([&](json& s) { s["muted"] = muted; });
    }

private:
    json* find(Model& m) {
        json* d = find_device(m, device_);
        if (!d || !d->contains("sessions") || !(*d)["sessions"].is_array()) return nullptr;
        auto& list = (*d)["sessions"];
        // The list may have become shorter since the object was made, and an entry may be no
        // object; both count as disconnected.
        return index_ < list.size() && list[index_].is_object() ? &list[index_] : nullptr;
    }
    // `f` spells out its ComResult return type: decltype takes it as the type of the whole call,
    // so the error below can convert to it. It runs with `mu` held.
    template <class F>
    auto read(F f) -> decltype(f(json())) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* s = find(m);
        if (!s) return std::unexpected(err(kDisconnected, "The object invoked has disconnected from its clients."));
        return f(*s);
    }
    template <class F>
    ComResult<void> write(F f) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* s = find(m);
        if (!s) return std::unexpected(err(kDisconnected, "The object invoked has disconnected from its clients."));
        f(*s);
        // Queues the change callback but no volume notification, since the level of a session
        // isn't the level of its endpoint.
        m.write_audio();
        return {};
    }
    std::string device_;
    std::size_t index_;
};

class Device final : public IMMDevice {
public:
    explicit Device(std::string id) : id_(std::move(id)) {}
    ComResult<std::string> GetId() override { return id_; }
    ComResult<DWORD> GetState() override {
        return with([](const json& d) -> ComResult<DWORD> { return DWORD(num(d, "state", 1)); });
    }
    ComResult<std::string> FriendlyName() override {
        return with([](const json& d) -> ComResult<std::string> {
            auto name = text_member(d, "name");
            if (!name) return std::unexpected(err(kNotFound, "Element not found."));
            return *name;
        });
    }
    ComResult<UINT> FormFactor() override {
        return with([](const json& d) -> ComResult<UINT> {
            // Zero is a valid form factor, so absence has to be an error and not a default. A
            // negative or fractional number counts as absent too.
            const json& f = member(d, "form");
            if (!f.is_number_unsigned()) return std::unexpected(err(kNotFound, "Element not found."));
            return UINT(f.get<std::uint64_t>());
        });
    }
    ComResult<std::shared_ptr<IAudioEndpointVolume>> ActivateEndpointVolume() override {
        return with([&](const json& d) -> ComResult<std::shared_ptr<IAudioEndpointVolume>> {
            if (DWORD(num(d, "state", 1)) != DEVICE_STATE_ACTIVE)
                return std::unexpected(
                    err(static_cast<HRESULT>(0x88890004), "The audio endpoint device has been unplugged."));
            return std::make_shared<EndpointVolume>(id_);
        });
    }
    ComResult<std::vector<ComResult<std::shared_ptr<IAudioSession>>>> Sessions() override {
        return with([&](const json& d) -> ComResult<std::vector<ComResult<std::shared_ptr<IAudioSession>>>> {
            if (DWORD(num(d, "state", 1)) != DEVICE_STATE_ACTIVE)
                return std::unexpected(
                    err(static_cast<HRESULT>(0x88890004), "The audio endpoint device has been unplugged."));
            std::vector<ComResult<std::shared_ptr<IAudioSession>>> out;
            const json& ss = list(d, "sessions");
            for (std::size_t i = 0; i < ss.size(); ++i) {
                // A broken entry becomes a failed element instead of being left out, so the caller
                // meets one failing session among good ones. `i` is the position in the file,
                // which is what Session looks up later.
                if (ss[i].is_object())
                    out.emplace_back(std::make_shared<Session>(id_, i));
                else
                    out.emplace_back(std::unexpected(err(kFail, "Unspecified error")));
            }
            return out;
        });
    }

private:
    // Looks the device up at every call, so all but GetId fail once it has left the file. `f` gets
    // the live JSON and must copy what it returns.
    template <class F>
    auto with(F f) -> decltype(f(json())) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* d = find_device(m, id_);
        if (!d) return std::unexpected(err(kNotFound, "Element not found."));
        return f(*d);
    }
    std::string id_;
};

class Enumerator final : public IMMDeviceEnumerator {
public:
    ComResult<std::vector<ComResult<std::shared_ptr<IMMDevice>>>> EnumAudioEndpoints(EDataFlow flow,
                                                                                     DWORD mask) override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        std::vector<ComResult<std::shared_ptr<IMMDevice>>> out;
        for (const auto& d : list(m.audio, "devices")) {
            if (!d.is_object()) continue;
            if (flow != eAll && device_flow(d) != flow) continue;
            // The state is a bit to be matched with the mask: a device in state 4 is skipped for
            // mask 9 (1 and 8) and returned for mask 15.
            if ((DWORD(num(d, "state", 1)) & mask) == 0) continue;
            out.emplace_back(std::make_shared<Device>(device_id(d)));
        }
        return out;
    }
    ComResult<std::shared_ptr<IMMDevice>> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        const std::string id = default_id(m.audio, flow, role);
        json* d = id.empty() ? nullptr : find_device(m, id);
        // The file may name a default that is unknown, of the other direction or inactive. None of
        // these falls back to another device; the caller hears that there is no default.
        if (!d || device_flow(*d) != flow || DWORD(num(*d, "state", 1)) != DEVICE_STATE_ACTIVE)
            return std::unexpected(err(kNotFound, "Element not found."));
        return std::make_shared<Device>(id);
    }
    ComResult<std::shared_ptr<IMMDevice>> GetDevice(const std::string& id) override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        if (!find_device(m, id)) return std::unexpected(err(kNotFound, "Element not found."));
        return std::make_shared<Device>(id);
    }
    ComResult<void> RegisterEndpointNotificationCallback(std::shared_ptr<IMMNotificationClient> client) override {
        if (!client) return std::unexpected(err(kAudioInvalidArg, "The parameter is incorrect."));
        Model& m = model();
        std::lock_guard guard(m.mu);
        // Differences already noticed on the disk are posted before the client joins the list, so
        // it hears of what comes after its registration.
        m.refresh();
        m.clients.push_back(std::move(client));
        return {};
    }
    ComResult<void> UnregisterEndpointNotificationCallback(
        const std::shared_ptr<IMMNotificationClient>& client) override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        if (std::erase(m.clients, client) == 0) return std::unexpected(err(kNotFound, "Element not found."));
        return {};
    }
};

class PolicyConfig final : public IPolicyConfig {
public:
    ComResult<void> SetDefaultEndpoint(const std::u16string& id16, ERole role) override {
        // The role indexes `names` below, so it has to be checked before that.
        if (role < eConsole || role > eCommunications)
            return std::unexpected(err(kAudioInvalidArg, "The parameter is incorrect."));
        const std::string id = base::utf16_to_utf8(id16);
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* d = find_device(m, id);
        if (!d || DWORD(num(*d, "state", 1)) != DEVICE_STATE_ACTIVE)
            return std::unexpected(err(kNotFound, "Element not found."));
        const char* key = device_flow(*d) == eCapture ? "default_capture" : "default";
        // Copied before the next line, which adds the member when it's absent; the diff below
        // needs the state before any edit.
        json before = m.audio;
        json& def = m.audio[key];
        // The shorthand has to be spread out before one role can differ. With "a" as default and
        // "b" set for eConsole, the result is console "b", multimedia "a", communications "a".
        if (def.is_string()) {
            const std::string all = def.get<std::string>();
            def = json{{"console", all}, {"multimedia", all}, {"communications", all}};
        } else if (!def.is_object()) {
            def = json::object();
        }
        static const char* names[] = {"console", "multimedia", "communications"};
        def[names[role]] = id;
        m.write_audio();
        // Needed because write_audio hides the change from refresh. Choosing the device that
        // already is the default writes the file but raises no OnDefaultDeviceChanged.
        m.diff_audio(before, m.audio);
        return {};
    }
};

// ---- media sessions -----------------------------------------------------------------------

// Completes on a thread of its own a little later, as the system's asynchronous operations
// do; the caller waits for it.
template <class F>
auto complete_later(F f) -> decltype(f()) {
    // The thread uses these locals by reference, which holds because the caller doesn't return
    // before the result is there. Call without the model's `mu`: `f` may take it on the other
    // thread, and both would wait for ever.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<decltype(f())> result;
    std::thread([&] {
        auto r = f();
        std::lock_guard guard(mu);
        result.emplace(std::move(r));
        // Told with the lock still held, so the waiting caller can't return and destroy `cv` while
        // this call is using it.
        cv.notify_all();
    }).detach();
    std::unique_lock lock(mu);
    // The condition covers a thread that finishes before the wait begins as well as a wake-up
    // without cause.
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

ComError session_gone() { return err(kDisconnected, "The object invoked has disconnected from its clients."); }

// Title, artist and cover path are fixed when the object is made and don't follow the file. The
// picture itself is read only when ReadThumbnail is called.
class Properties final : public IMediaProperties {
public:
    Properties(std::optional<std::string> title, std::optional<std::string> artist, std::optional<std::string> cover)
        : title_(std::move(title)), artist_(std::move(artist)), cover_(std::move(cover)) {}
    // An absent title is an empty text, not an error; the properties as a whole fail only through
    // the "properties" flag.
    ComResult<std::string> Title() override { return title_.value_or(std::string()); }
    ComResult<std::string> Artist() override { return artist_.value_or(std::string()); }
    ComResult<std::vector<std::uint8_t>> ReadThumbnail(std::uint64_t max_size) override {
        if (!cover_) return std::unexpected(err(static_cast<HRESULT>(0x80004003), "Invalid pointer"));
        std::error_code ec;
        // The size is asked first so that a picture over the limit is refused without being
        // loaded. An empty file succeeds with no bytes.
        const auto size = std::filesystem::file_size(*cover_, ec);
        if (ec)
            return std::unexpected(err(static_cast<HRESULT>(0x80070002), "The system cannot find the file specified."));
        if (size > max_size) return std::unexpected(err(kFail, "thumbnail too large"));
        if (size == 0) return std::vector<std::uint8_t>{};
        auto bytes = base::read_file(*cover_);
        if (!bytes) return std::unexpected(err(kFail, bytes.error()));
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }

private:
    std::optional<std::string> title_, artist_, cover_;
};

class MediaSession final : public IMediaSession {
public:
    explicit MediaSession(std::string key) : key_(std::move(key)) {}
    ~MediaSession() override = default;

    ComResult<std::string> SourceAppUserModelId() override {
        return with([](const json& s) -> ComResult<std::string> {
            auto src = text_member(s, "source");
            if (!src) return std::unexpected(err(kFail, "Unspecified error"));
            return *src;
        });
    }
    ComResult<std::shared_ptr<IMediaProperties>> TryGetMediaProperties() override {
        // Copies the whole session under the lock, so the thread started below works without the
        // model, and a change made meanwhile doesn't mix into the result.
        auto snapshot = with([](const json& s) -> ComResult<json> { return s; });
        if (!snapshot) return std::unexpected(snapshot.error());
        const std::string root = model_root();
        return complete_later([s = *snapshot, root]() -> ComResult<std::shared_ptr<IMediaProperties>> {
            if (!flag(s, "properties", true)) return std::unexpected(err(kFail, "Unspecified error"));
            std::optional<std::string> cover;
            if (auto c = text_member(s, "cover")) {
                std::filesystem::path p = base::path_from_utf8(*c);
                cover = base::path_to_utf8(p.is_absolute() ? p : std::filesystem::path(root) / p);
            }
            return std::make_shared<Properties>(text_member(s, "title"), text_member(s, "artist"), cover);
        });
    }
    ComResult<int> PlaybackStatus() override {
        return with([](const json& s) -> ComResult<int> {
            const json& st = member(s, "status");
            if (!st.is_number()) return std::unexpected(err(kFail, "Unspecified error"));
            return st.get<int>();
        });
    }
    ComResult<TimelineProperties> GetTimelineProperties() override {
        return with([](const json& s) -> ComResult<TimelineProperties> {
            const json& t = member(s, "timeline");
            TimelineProperties p;
            // Milliseconds become units of 100 ns, 10000 to the millisecond: a position of 42000
            // gives 420000000.
            auto ms = [&](const char* k) { return static_cast<std::int64_t>(num(t, k, 0)); };
            p.start = ms("start") * 10000;
            p.end = ms("end") * 10000;
            p.position = ms("position") * 10000;
            // The constant is the distance from 1601 to 1970 in 100 ns units, so 1700000000000 ms
            // becomes 133444736000000000. An absent "updated" gives 0 and not the year 1970.
            p.last_updated = t.contains("updated") ? ms("updated") * 10000 + 116444736000000000LL : 0;
            return p;
        });
    }
    ComResult<EventToken> add_MediaPropertiesChanged(std::function<void()> h) override {
        return add(&MediaHandlers::properties, std::move(h));
    }
    ComResult<EventToken> add_PlaybackInfoChanged(std::function<void()> h) override {
        return add(&MediaHandlers::playback, std::move(h));
    }
    ComResult<EventToken> add_TimelinePropertiesChanged(std::function<void()> h) override {
        return add(&MediaHandlers::timeline, std::move(h));
    }
    void remove_MediaPropertiesChanged(EventToken t) override { remove(&MediaHandlers::properties, t); }
    void remove_PlaybackInfoChanged(EventToken t) override { remove(&MediaHandlers::playback, t); }
    void remove_TimelinePropertiesChanged(EventToken t) override { remove(&MediaHandlers::timeline, t); }

    void TrySkipPreviousAsync() override { skip("previous"); }
    void TrySkipNextAsync() override { skip("next"); }
    void TryTogglePlayPauseAsync() override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* s = find_media_session(m, key_);
        if (!s) return;
        // The diff at the end needs the state before the toggle; write_media makes refresh blind
        // to this change, so the playback handlers are reached only through that diff. They run
        // later, on the model's thread.
        const json before = m.media;
        (*s)["status"] = num(*s, "status", 0) == PlaybackStatusPlaying ? PlaybackStatusPaused : PlaybackStatusPlaying;
        m.write_media();
        m.diff_media(before, m.media);
    }

private:
    static std::string model_root() {
        Model& m = model();
        std::lock_guard guard(m.mu);
        return m.root;
    }
    template <class F>
    auto with(F f) -> decltype(f(json())) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* s = find_media_session(m, key_);
        if (!s) return std::unexpected(session_gone());
        return f(*s);
    }
    // `which` picks one of the three tables, so one method serves all the events. A session that
    // is gone is refused and leaves no entry behind.
    ComResult<EventToken> add(std::map<EventToken, std::function<void()>> MediaHandlers::*which,
                              std::function<void()> h) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        if (!find_media_session(m, key_)) return std::unexpected(session_gone());
        const EventToken t = m.next_token++;
        (m.session_handlers[key_].*which)[t] = std::move(h);
        return t;
    }
    void remove(std::map<EventToken, std::function<void()>> MediaHandlers::*which, EventToken t) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        // Looked up without creating an entry. The session itself may be gone already, and an
        // unknown token removes nothing.
        auto it = m.session_handlers.find(key_);
        if (it == m.session_handlers.end()) return;
        (it->second.*which).erase(t);
    }
    void skip(const char* which) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        json* s = find_media_session(m, key_);
        if (!s) return;
        json& skips = (*s)["skips"];
        if (!skips.is_object()) skips = json::object();
        // Counts the request in the file, where a test can read it: with no "skips" yet, the first
        // skip to the next track gives {"next": 1}. No diff follows, as diff_media doesn't compare
        // this member.
        skips[which] = static_cast<std::uint64_t>(num(skips, which, 0)) + 1;
        m.write_media();
    }
    std::string key_;
};

class SessionManager final : public IMediaSessionManager {
public:
    ComResult<std::vector<std::shared_ptr<IMediaSession>>> GetSessions() override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        std::vector<std::shared_ptr<IMediaSession>> out;
        for (const auto& s : list(m.media, "sessions"))
            if (s.is_object()) out.push_back(std::make_shared<MediaSession>(session_key(s)));
        return out;
    }
    std::shared_ptr<IMediaSession> GetCurrentSession() override {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        const json& cur = member(m.media, "current");
        // "current" is matched by session_key, so a source name works for a session without an id.
        // A name no session has gives null, like no current session at all.
        if (!cur.is_string() || !find_media_session(m, cur.get<std::string>())) return nullptr;
        return std::make_shared<MediaSession>(cur.get<std::string>());
    }
    ComResult<EventToken> add_CurrentSessionChanged(std::function<void()> h) override {
        return add(&Model::current_changed, std::move(h));
    }
    ComResult<EventToken> add_SessionsChanged(std::function<void()> h) override {
        return add(&Model::sessions_changed, std::move(h));
    }

private:
    // These events belong to the manager, not to a session, so their tables sit in the model
    // itself and every SessionManager shares them.
    ComResult<EventToken> add(std::map<EventToken, std::function<void()>> Model::*which, std::function<void()> h) {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        const EventToken t = m.next_token++;
        (m.*which)[t] = std::move(h);
        return t;
    }
};

}  // namespace

ComResult<void> co_initialize_multithreaded() { return {}; }

ComResult<std::shared_ptr<IMMDeviceEnumerator>> create_device_enumerator() {
    {
        Model& m = model();
        std::lock_guard guard(m.mu);
        // Reads the files and starts the model's thread, so changes are noticed from here on even
        // if the program asks nothing further.
        m.refresh();
    }
    return std::make_shared<Enumerator>();
}

ComResult<std::shared_ptr<IPolicyConfig>> create_policy_config() { return std::make_shared<PolicyConfig>(); }

ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager() {
    return complete_later([]() -> ComResult<std::shared_ptr<IMediaSessionManager>> {
        Model& m = model();
        std::lock_guard guard(m.mu);
        m.refresh();
        return std::make_shared<SessionManager>();
    });
}

namespace standin {

namespace {
void write_fixture(const char* name, const json& content) {
    Model& m = model();
    std::lock_guard guard(m.mu);
    // Picks up the current root, which the path below depends on, and posts any earlier change on
    // the disk separately from the one about to be made.
    m.refresh(true);
    const std::string path = m.root + "/" + name;
    (void)detail::write_file_atomic(path, content.dump(2) + "\n");
    // The write goes through the same path as another process's: the stamp differs, the file is
    // read and the diff posts its notifications. They are queued, not yet delivered, when this
    // returns.
    m.refresh(true);
}
}  // namespace

void set_audio_fixture(const json& fixture) { write_fixture("audio.json", fixture); }
void set_media_fixture(const json& fixture) { write_fixture("media.json", fixture); }

json audio_fixture() {
    Model& m = model();
    std::lock_guard guard(m.mu);
    m.refresh(true);
    // Read from the disk, since `m.audio` also holds the pids given to sessions that are named by
    // an exe.
    return without_made_pids(read_json_file(m.audio_path()));
}
json media_fixture() {
    Model& m = model();
    std::lock_guard guard(m.mu);
    m.refresh(true);
    return read_json_file(m.media_path());
}

// Changes seen before a callback was set are not told to it afterwards.
void set_audio_change_callback(std::function<void()> callback) {
    Model& m = model();
    std::lock_guard guard(m.mu);
    m.on_change = std::move(callback);
}

bool press_player_play_pause(const std::string& id) {
    Model& m = model();
    std::lock_guard guard(m.mu);
    // Looks at once, so a status another process wrote less than a millisecond ago is the one that
    // gets flipped.
    m.refresh(true);
    json* s = find_media_session(m, id);
    if (!s) return false;
    const json before = m.media;
    (*s)["status"] = num(*s, "status", 0) == PlaybackStatusPlaying ? PlaybackStatusPaused : PlaybackStatusPlaying;
    m.write_media();
    m.diff_media(before, m.media);
    return true;
}

bool set_endpoint_volume(const std::string& id, std::optional<double> level, std::optional<bool> muted) {
    Model& m = model();
    std::lock_guard guard(m.mu);
    m.refresh(true);
    // Any state will do here, while the program's own setters demand an active device.
    json* d = find_device(m, id);
    if (!d) return false;
    const json before = m.audio;
    // Out-of-range levels are pulled to the limit instead of refused: 1.4 becomes 1.0. An absent
    // level or mute flag leaves its member alone, and giving both makes one volume notification.
    if (level) (*d)["level"] = std::clamp(*level, 0.0, 1.0);
    if (muted) (*d)["muted"] = *muted;
    m.write_audio();
    m.diff_audio(before, m.audio);
    return true;
}

void flush_audio_notifications() {
    Model& m = model();
    std::unique_lock lock(m.mu);
    m.refresh(true);
    // The goal is fixed here, so notifications posted during the wait don't prolong it. The wait
    // gives up `mu`, which the model's thread needs to deliver. Never call this from a
    // notification: that thread would wait for its own call to be counted.
    const std::uint64_t target = m.queued;
    m.delivered_cv.wait(lock, [&] { return m.delivered >= target; });
}

}  // namespace standin

}  // namespace kelvane::platform
