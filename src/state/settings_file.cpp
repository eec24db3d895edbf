#include "state/settings_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "state/document_file.hpp"
#include "state/hub.hpp"

namespace kelvane::state {

namespace fs = std::filesystem;

namespace {

struct DataDir {
    std::mutex lock;
    std::optional<fs::path> path;
};

DataDir& data_dir_state() {
    static DataDir d;
    return d;
}

struct Cache {
    std::mutex lock;
    // Never changed once published here: a save swaps in a new record, so copies are
    // made outside the lock and snapshots stay valid.
    std::shared_ptr<const Settings> record;
    // Moves on with every change of `record` (and never returns to an old value), so a
    // thread can tell without the lock whether its own copy is still current.
    std::atomic<std::uint64_t> version{1};
    // settings_text() of the record of `text_version`; stale once the version moves on.
    std::shared_ptr<const std::string> text;
    std::uint64_t text_version = 0;
    // The file found at the first load existed but could not be read or was refused; it
    // has to be set aside before a save replaces it.
    bool protect = false;
    std::string protect_reason;
    std::optional<std::string> aside_name;  // tests only
};

Cache& cache() {
    static Cache c;
    return c;
}

fs::path compute_data_dir() {
    const auto appdata = base::env_get("APPDATA");
    const fs::path root = appdata ? base::path_from_utf8(*appdata) : base::temp_dir();
    const fs::path fresh = root / "Kelvane";
    const fs::path old = root / "Corvalt";
    std::error_code ec;
    if (!fs::exists(fs::status(fresh, ec)) && fs::is_directory(old, ec)) {
        fs::rename(old, fresh, ec);
        // Something in the old folder is in use: keep working there this run.
        if (ec) return old;
    }
    fs::create_directories(fresh, ec);
    return fresh;
}

}  // namespace

fs::path data_dir() {
    DataDir& d = data_dir_state();
    std::lock_guard guard(d.lock);
    if (!d.path) d.path = compute_data_dir();
    return *d.path;
}

fs::path settings_path() { return data_dir() / "settings.json"; }

namespace {

DocumentFile settings_document() { return {settings_path(), "settings", "settings.bad"}; }

std::shared_ptr<const Settings> cached_record_locked(Cache& c) {
    if (!c.record) {
        // Callers arriving meanwhile wait here and get the same record.
        auto loaded =
            load_document(settings_document(), [](const std::string& text) { return settings_from_text(text); });
        if (loaded.value) {
            c.record = std::make_shared<const Settings>(std::move(*loaded.value));
        } else {
            c.record = std::make_shared<const Settings>();
            if (loaded.unreadable()) {
                c.protect = true;
                c.protect_reason = std::move(loaded.reason);
            }
        }
        c.version.fetch_add(1, std::memory_order_release);
    }
    return c.record;
}

// A copy that shares no JSON value with any other record, so copies taken from it on
// one thread touch reference counts no other thread uses.
Settings unshared_copy(const Settings& s) {
    Settings out = s;
    for (base::SharedJson* v : {&out.folder_look, &out.widget_opts, &out.bar_items, &out.bar_theme, &out.bar_presets,
                                &out.custom_items, &out.codex, &out.opencode, &out.services, &out.claude})
        *v = base::SharedJson(v->get());
    for (auto& [key, list] : out.widgets)
        for (base::SharedJson& e : list) e = base::SharedJson(e.get());
    return out;
}

// Each thread keeps its own copy of the current record: loads from many threads at once
// then neither take the lock nor contend on shared reference counts; the version says
// when the copy has to be renewed.
struct ThreadCopy {
    std::uint64_t version = 0;
    std::shared_ptr<const Settings> record;
};

const std::shared_ptr<const Settings>& thread_record() {
    thread_local ThreadCopy mine;
    Cache& c = cache();
    if (mine.record && mine.version == c.version.load(std::memory_order_acquire)) return mine.record;
    std::shared_ptr<const Settings> current;
    std::uint64_t version = 0;
    {
        std::lock_guard guard(c.lock);
        current = cached_record_locked(c);
        version = c.version.load(std::memory_order_relaxed);
    }
    mine.record = std::make_shared<const Settings>(unshared_copy(*current));
    mine.version = version;
    return mine.record;
}

}  // namespace

Settings settings_load() { return *thread_record(); }

std::shared_ptr<const Settings> settings_snapshot() { return thread_record(); }

std::shared_ptr<const std::string> settings_text() {
    Cache& c = cache();
    std::shared_ptr<const Settings> record;
    std::uint64_t version = 0;
    {
        std::lock_guard guard(c.lock);
        record = cached_record_locked(c);
        version = c.version.load(std::memory_order_relaxed);
        if (c.text && c.text_version == version) return c.text;
    }
    // Written outside the lock; a save meanwhile leaves this text to this caller only.
    auto text = std::make_shared<const std::string>(
        settings_to_ordered_json(*record).dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace));
    std::lock_guard guard(c.lock);
    if (c.version.load(std::memory_order_relaxed) == version) {
        c.text = text;
        c.text_version = version;
    }
    return text;
}

std::expected<void, std::string> settings_save(const shell::ShellHandle& shell, const Settings& s) {
    Cache& c = cache();
    bool protect = false;
    std::string reason;
    std::optional<std::string> forced;
    auto fresh = std::make_shared<const Settings>(s);
    {
        std::lock_guard guard(c.lock);
        c.record.swap(fresh);  // the old record is released outside the lock
        c.version.fetch_add(1, std::memory_order_release);
        protect = c.protect;
        reason = c.protect_reason;
        forced = c.aside_name;
    }

    std::optional<std::string> unreadable;
    if (protect) unreadable = std::move(reason);
    std::expected<void, std::string> result =
        save_document(settings_document(), settings_file_text(s), unreadable, forced);
    if (protect && !unreadable) {
        std::lock_guard guard(c.lock);
        c.protect = false;
    }
    if (!result) base::diag("settings", "settings not saved: " + result.error());

    hub_publish(shell, "settings", settings_to_json(s));
    return result;
}

Settings migrate_bar_settings(Settings s, const std::vector<std::string>& monitor_keys) {
    const auto autohide = std::exchange(s.bar_autohide, std::nullopt);
    const auto off = std::exchange(s.bar_off, std::nullopt);
    if (!autohide && !off) return s;
    for (const std::string& key : monitor_keys) {
        const char* mode = nullptr;
        if (off && std::find(off->begin(), off->end(), key) != off->end()) {
            mode = "off";
        } else if (autohide == false) {
            mode = "pinned";
        } else {
            continue;
        }
        s.bar_mode.try_emplace(key, mode);
    }
    return s;
}

void publish_or_migrate_settings(const shell::ShellHandle& shell, const std::vector<std::string>& monitor_keys) {
    Settings s = settings_load();
    if (s.bar_autohide || s.bar_off) {
        (void)settings_save(shell, migrate_bar_settings(std::move(s), monitor_keys));
    } else {
        hub_publish(shell, "settings", settings_to_json(s));
    }
}

namespace detail {

void reset_for_tests() {
    {
        DataDir& d = data_dir_state();
        std::lock_guard guard(d.lock);
        d.path.reset();
    }
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.record.reset();
    c.text.reset();
    c.version.fetch_add(1, std::memory_order_release);
    c.protect = false;
    c.protect_reason.clear();
    c.aside_name.reset();
}

void set_aside_name_for_tests(std::optional<std::string> name) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.aside_name = std::move(name);
}

}  // namespace detail

}  // namespace kelvane::state
