#pragma once
// Explorer's own desktop icons: reaching its desktop folder view, the record of whether
// this process has hidden them, the rule that decides whether they should be hidden, and
// the restore that every ending path of the program calls.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/folder_view.hpp"

namespace kelvane::desk {

// Explorer's desktop folder view. Needs COM initialised (single-threaded apartment) on the
// calling thread; the view may be used only there.
std::expected<std::unique_ptr<platform::DesktopFolderView>, std::string> desktop_folder_view();

// True while this process has hidden Explorer's icons and must show them before it ends.
bool explorer_icons_hidden();
void set_explorer_icons_hidden(bool hidden);

// The running mirror of the `desk_icons` setting.
bool desk_icons_enabled();
void set_desk_icons_enabled(bool on);

// Monitors found at start-up; 0 until start_desk_icons stores it.
std::size_t desk_monitor_count();
void set_desk_monitor_count(std::size_t count);

// COM on this thread, the view, FWF_NOICONS cleared; on success the hidden mark goes.
void show_explorer_icons();

// The program is ending: shows the icons again when this process hid them, on a thread of
// its own (so the caller's COM state does not matter), and waits for it. From the first
// call on the hiding rule never hides them again, so a late worker pass cannot undo it.
// Harmless to call more than once.
void restore_explorer_icons();
bool explorer_icons_ending();
// The ending did not happen after all (an update's installer did not start): the hiding
// rule may hide the icons again. The desk-icons worker's next pass applies it.
void resume_explorer_icons();

// The worker's cached view (empty: acquire a new one when needed).
using FolderViewCache = std::unique_ptr<platform::DesktopFolderView>;

// Hides Explorer's icons while `desk_icons` is on and at least max(1, monitors) desktop
// pages are ready, shows them otherwise; talks to Explorer only when that differs from
// the hidden mark.
void apply_hiding_rule(FolderViewCache& cache);

}  // namespace kelvane::desk
