#pragma once
// The bar's custom-command widgets: one command thread per custom item of the bar, and the
// three requests that run a command outside their schedule (custom_refresh, custom_test,
// custom_exec).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "custom/runner.hpp"
#include "shell/handle.hpp"

namespace kelvane::custom {

// Added to by every start; a widget thread ends once it holds another value than at its start.
std::atomic<std::uint64_t>& custom_generation();

// The runnable form of one custom item.
struct CustomJob {
    std::string id;
    std::string shell;            // never "none"
    std::string command;          // trimmed, never empty
    std::uint64_t interval = 60;  // seconds between runs; 0: once
};
// The job of an entry of `custom_items`, or nothing when it must not run (see the rules in
// the source).
std::optional<CustomJob> custom_item_from_json(const base::Json& entry, const base::Json& bar_items);

// What a widget thread uses of the world, so tests can run it on a fake clock.
struct WidgetWorld {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Waits until `deadline` unless a start changes the generation first: true when the
    // deadline came with the generation unchanged.
    std::function<bool(std::chrono::steady_clock::time_point deadline, std::uint64_t generation)> rest;
    std::function<CustomOutput(const std::string& shell, const std::string& command)> run;
    std::function<void(const std::string& topic, const CustomOutput& output)> publish;
};
// The real clock, runner and hub.
WidgetWorld real_widget_world(const shell::ShellHandle& app);

// The body of one widget thread: `index` sets its start delay, `generation` its life.
void custom_item_loop(const WidgetWorld& world, const CustomJob& job, std::size_t index, std::uint64_t generation);

// Starts (or restarts) the command threads of the custom items that are on the bar.
void custom_start(const shell::ShellHandle& app, const base::Json& custom_items, const base::Json& bar_items);
// The same in a given world; how many threads it started.
std::size_t custom_start_in(const WidgetWorld& world, const base::Json& custom_items, const base::Json& bar_items);

// Publishes the output's object on the topic (the hub emits it when it changed).
void publish_custom(const shell::ShellHandle& app, const std::string& topic, const CustomOutput& output);

// ---- the requests ----
// Runs the stored item now and publishes its result; null, or "нет такого элемента".
std::expected<base::Json, std::string> custom_refresh(const shell::ShellHandle& app, const std::string& id,
                                                      const base::Json& custom_items);
// Runs what the editor holds and gives the result; never fails.
base::OrderedJson custom_test(const std::string& shell, const std::string& command);
// Starts the command on its own, without waiting or a time limit; the start error's text.
std::expected<void, std::string> custom_exec(const std::string& shell, const std::string& command);

void register_custom_commands(command::CommandTable& table);

}  // namespace kelvane::custom
