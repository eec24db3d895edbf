#pragma once
// The program's own arrangement of the desktop: one JSON document (grid cells of the
// desktop items per monitor and the program's icon folders), kept in memory after its
// first use, written to desktop-layout.json in the data folder after every change and
// published under the topic "desk-layout".
//
// Every layout operation runs its whole read-modify step inside layout_store().with(...),
// starting with ensure_layout_loaded, and calls save_layout after the lock is released.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

// What one change of the document may touch: the entries of these monitor keys in
// `monitors`, or (whole) anything at all. The default is the whole document.
struct ChangeScope {
    std::vector<std::string> monitors;
    bool whole = true;
    static ChangeScope of(std::vector<std::string> keys) { return ChangeScope{std::move(keys), false}; }
};

struct DeskLayoutStore {
    // Empty until the first layout operation; never emptied again while the program runs.
    // Changed only through ensure_layout_loaded and layout_for_change, which keep the
    // records below (a save trusts them for what it does not compare). Shared with the copies that saves take, so a
    // save copies nothing; a change makes the document private again only while a save still holds the old one.
    std::optional<base::SharedJson> doc;
    // The document published before the current one. Once nobody else holds it, a change
    // of a document that the hub or a save still shares brings this one up to date and
    // edits it, instead of copying the whole document.
    base::SharedJson spare;
    // The document is the result of this many changes (loads and repairs count as changes of
    // the whole document); the spare equals the document as it was after change spare_at.
    std::uint64_t changes = 0;
    std::uint64_t spare_at = 0;
    // What the latest changes touched, oldest first, one record per change: the spare and
    // the file text catch up on those monitors alone instead of comparing the whole document.
    struct Touched {
        std::uint64_t change = 0;
        ChangeScope scope;
    };
    std::deque<Touched> touched;
    // desktop-layout.json exists but could not be read or parsed. Every operation tries the
    // read again; the first save sets the file aside before it writes over it.
    bool unreadable = false;
    std::string unreadable_reason;
    // The document was loaded (or imported) and has not been written back yet.
    bool write_pending = false;
    // Copies taken by save_layout so far; numbers them in the order of the changes.
    std::uint64_t copies = 0;
    // Times the document was read from the file or imported; a copy taken before the last
    // of them is older than the file.
    std::uint64_t loads = 0;
};

base::Guarded<DeskLayoutStore>& layout_store();

std::filesystem::path layout_path();

// Runs with the store lock held. Loads the document while the store has none (or the file
// was unreadable last time): a missing file gives the legacy import, a readable one its
// content; an unreadable one leaves the document in memory as it is (an empty layout at
// first) and writes nothing. Then makes `monitors` an object.
void ensure_layout_loaded(DeskLayoutStore& store);

// Runs with the store lock held, after ensure_layout_loaded: the document for editing,
// no longer shared with anyone (see DeskLayoutStore::spare). The caller changes nothing
// outside `scope`.
base::Json& layout_for_change(DeskLayoutStore& store, const ChangeScope& scope = {});

// The monitor keys that the changes after change `since` touched, or none when that is not
// known (a change of the whole document, or records no longer kept): then compare.
std::optional<std::set<std::string>> monitors_changed_since(const DeskLayoutStore& store, std::uint64_t since);

// A document whose `monitors` holds every legacy per-monitor file of `dir`
// ("desktop-<x>_<y>.json") that could be read and parsed.
base::Json import_legacy_layouts(const std::filesystem::path& dir);

// The monitor key of a legacy file name ("desktop--1920_0.json" -> "-1920,0"), or none.
std::optional<std::string> legacy_monitor_key(std::string_view file_name);

// The entry of `key` in doc["monitors"] (an object), created or repaired so that it has a
// `cells` object and a `folders` array.
base::Json& layout_monitor_entry(base::Json& doc, const std::string& key);

// Every id the monitor layout holds: cell keys, folder ids and folder members.
std::set<std::string> layout_ids(const base::Json& monitor);

// Folders with fewer than two members go: a single string member takes the folder's cell.
void dissolve_small_folders(base::Json& monitor);

// The file's text: two-space indentation, keys in byte order, no final line break.
std::string layout_file_text(const base::Json& doc);

// The file's text and the compact text the views receive, made together; the text of every
// monitor entry that equals its entry in the previous call is reused (a move changes one
// or two monitors of many). The buffers are kept from call to call.
class LayoutTextCache {
public:
    // With `changed`, the entries of the monitors it does not name are the very values of the
    // previous call and keep their texts without a comparison.
    void update(const base::Json& doc, const std::set<std::string>* changed = nullptr);
    // The file's text in pieces (the kept texts of the monitors and what stands between
    // them), to be written one after another without joining them first; valid until the
    // next update.
    std::span<const std::string_view> file_pieces() const { return pieces_; }
    // The pieces joined.
    const std::string& file_text() const;
    const std::string& event_text() const { return event_; }
    // update(doc), then the file's text.
    std::string text(const base::Json& doc);

private:
    struct Entry {
        base::Json value;
        std::string file;   // "key": value, indented for its place in the file
        std::string event;  // "key":value
    };
    void glue(std::string_view text);
    void piece(const std::string& text);

    std::map<std::string, Entry, std::less<>> monitors_;
    // The file's text between the monitors' kept texts, and where each piece comes from.
    std::string glue_;
    struct Span {
        const std::string* text;
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Span> spans_;
    std::vector<std::string_view> pieces_;
    mutable std::string file_;
    mutable bool file_joined_ = false;
    std::string event_;
};

// A copy of the document waiting to be written and published, numbered in the order the
// copies were taken under the store lock.
struct LayoutCopy {
    base::SharedJson doc;
    std::uint64_t seq = 0;
    std::uint64_t change = 0;  // the document is the result of this many changes
    std::uint64_t loads = 0;
    bool unreadable = false;
};

// Saves are drained by one thread at a time, always the newest copy, outside every lock:
// whoever queues a copy while nobody drains becomes the drainer until nothing newer waits.
struct LayoutSaveQueue {
    std::optional<LayoutCopy> waiting;
    std::uint64_t done_seq = 0;  // newest copy written and published
    bool draining = false;
    std::optional<std::string> aside_name;  // tests only
    std::function<void()> pause;            // tests only
};

// The texts of the last copy written, made from the copy's document: only the draining
// thread uses them.
struct LayoutSaveTexts {
    LayoutTextCache cache;
    // The change the texts were made at; none before the first.
    std::optional<std::uint64_t> made_at;
    // Kept from save to save: it writes over the file the last save replaced.
    std::optional<base::RewrittenFile> file;
};

// Writes the current document (desktop-layout.tmp, flushed, then renamed over the file; the
// file it replaced stays as desktop-layout.tmp for the next save to write over) and
// publishes it under "desk-layout". Saves are one ordered step each: a later save never ends with an older
// copy in the file or the topic. Write failures are ignored (the next save writes again).
void save_layout(const shell::ShellHandle& app);

// Milliseconds since 1970-01-01 UTC, 0 before that date.
std::int64_t unix_time_ms();

namespace detail {
// Runs between the copy of a save and its write (nothing: no pause).
void layout_save_pause_for_tests(std::function<void()> pause);
// Forces the name under which an unreadable desktop-layout.json is set aside.
void layout_set_aside_name_for_tests(std::optional<std::string> name);
}  // namespace detail

}  // namespace kelvane::desk
