/*
 * Turns entries of the settings into repeated command runs and publishes each result under the
 * topic "custom:" plus the entry's id. A start raises a shared generation number, which tells
 * older threads to end, then filters the entries into jobs and gives each job a detached thread.
 * Such a thread loops through run, publish and rest, and ends when the generation is no longer its
 * own. Clock, runner and hub reach the loop through a WidgetWorld. The request handlers bypass
 * threads and generation and run or start a command directly.
 */
#include "custom/custom_commands.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::custom {

namespace {

using namespace std::chrono_literals;

// Spreads the first runs so the shells do not all start together: index 0 starts at once, index 3
// after 900 ms.
constexpr auto kStartStep = 300ms;
// Lower bound in seconds for the rest between runs: an interval of 5 rests 15. An interval of 0
// means one run and never reaches the rest.
constexpr std::uint64_t kShortestInterval = 15;
// A hand-edited interval near 2^64 s would leave the clock's range; ten years is forever.
constexpr std::uint64_t kLongestInterval = 10ull * 365 * 24 * 3600;

// The match is exact and covers the three zones. A missing zone, one that is not an array, or an
// id that is not a string is skipped, so malformed settings merely count as "not on the bar".
bool on_bar(const base::Json& bar_items, const std::string& topic) {
    if (!bar_items.is_object()) return false;
    for (const char* zone : {"left", "center", "right"}) {
        auto it = bar_items.find(zone);
        if (it == bar_items.end() || !it->is_array()) continue;
        for (const auto& id : *it)
            if (id.is_string() && id.get_ref<const std::string&>() == topic) return true;
    }
    return false;
}

}  // namespace

// Starts at 0 and the first start makes it 1, so a thread's number identifies the start that
// created it.
std::atomic<std::uint64_t>& custom_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

namespace {

// Wakes resting widget threads when a start changes the generation, so a restart is seen at
// once and a widget between runs costs nothing.
struct Restarts {
    std::mutex m;
    std::condition_variable cv;
};
Restarts& restarts() {
    static auto* r = new Restarts;  // widget threads may outlive main()
    return *r;
}

// The number changes under the mutex that rest() waits with. Without the lock, a thread could test
// the old number, miss the notification and then sleep on to its deadline.
std::uint64_t next_generation() {
    std::uint64_t g;
    {
        std::lock_guard lk(restarts().m);
        g = custom_generation().fetch_add(1) + 1;
    }
    restarts().cv.notify_all();
    return g;
}

}  // namespace

// Rejects an entry without a string id, with a missing or blank command, with shell "none", or
// whose topic is not on the bar. A missing or non-string shell becomes "powershell".
std::optional<CustomJob> custom_item_from_json(const base::Json& entry, const base::Json& bar_items) {
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return std::nullopt;
    auto command = entry.find("command");
    if (command == entry.end() || !command->is_string()) return std::nullopt;
    CustomJob job;
    job.id = id->get<std::string>();
    job.command = std::string(base::unicode_trim(command->get_ref<const std::string&>()));
    if (job.command.empty()) return std::nullopt;
    auto shell = entry.find("shell");
    job.shell = shell != entry.end() && shell->is_string() ? shell->get<std::string>() : "powershell";
    if (job.shell == "none") return std::nullopt;
    if (!on_bar(bar_items, "custom:" + job.id)) return std::nullopt;
    auto interval = entry.find("interval");
    job.interval = 60;
    if (interval != entry.end()) {
        // Parsed JSON holds 30 as unsigned, while a value built in code may be signed, so both
        // forms are accepted. Anything else, such as -5, 12.5 or "30", keeps the 60 set above.
        if (interval->is_number_unsigned())
            job.interval = interval->get<std::uint64_t>();
        else if (interval->is_number_integer() && interval->get<std::int64_t>() >= 0)
            job.interval = static_cast<std::uint64_t>(interval->get<std::int64_t>());
    }
    return job;
}

WidgetWorld real_widget_world(const shell::ShellHandle& app) {
    return WidgetWorld{
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        .rest =
            [](std::chrono::steady_clock::time_point deadline, std::uint64_t generation) {
                // wait_until returns the predicate's value, true when the generation has changed,
                // hence the negation. The predicate is also tested before waiting, so a start that
                // came just before the rest is not missed.
                std::unique_lock lk(restarts().m);
                return !restarts().cv.wait_until(lk, deadline,
                                                 [&] { return custom_generation().load() != generation; });
            },
        .run = [](const std::string& shell, const std::string& command) { return run_custom_command(shell, command); },
        .publish = [app](const std::string& topic, const CustomOutput& output) { publish_custom(app, topic, output); },
    };
}

// Runs until the generation moves on, or once for interval 0. The check after the run keeps a
// result from being published when a restart happened while the command ran.
void custom_item_loop(const WidgetWorld& world, const CustomJob& job, std::size_t index, std::uint64_t generation) {
    auto current = [&] { return custom_generation().load() == generation; };
    // A restart does not cut this delay short; the check at the top of the loop ends the thread
    // before its first run.
    world.sleep(std::chrono::milliseconds(kStartStep * static_cast<std::int64_t>(index)));
    const std::string topic = "custom:" + job.id;
    const auto pause = std::chrono::seconds(std::clamp(job.interval, kShortestInterval, kLongestInterval));
    for (;;) {
        if (!current()) return;
        CustomOutput output = world.run(job.shell, job.command);
        // A restart during the run: its successor runs the command again.
        if (!current()) return;
        world.publish(topic, output);
        if (job.interval == 0) return;
        // The deadline counts from the end of the run, so a 10 s command with interval 60 starts
        // about every 70 s and runs of one thread never overlap.
        if (!world.rest(world.now() + pause, generation)) return;
    }
}

std::size_t custom_start_in(const WidgetWorld& world, const base::Json& custom_items, const base::Json& bar_items) {
    // First, so every running thread stops even when nothing new starts.
    const std::uint64_t generation = next_generation();
    if (!custom_items.is_array()) return 0;
    std::size_t index = 0;
    for (const auto& entry : custom_items) {
        auto job = custom_item_from_json(entry, bar_items);
        if (!job) continue;
        // The thread outlives this call, so it holds its own copies of the world and the job.
        shell::spawn_detached("custom", [world, job = std::move(*job), index, generation] {
            custom_item_loop(world, job, index, generation);
        });
        // Counts started jobs only, so skipped entries leave no gaps in the start delays.
        ++index;
    }
    return index;
}

void custom_start(const shell::ShellHandle& app, const base::Json& custom_items, const base::Json& bar_items) {
    (void)custom_start_in(real_widget_world(app), custom_items, bar_items);
}

void publish_custom(const shell::ShellHandle& app, const std::string& topic, const CustomOutput& output) {
    state::hub_publish(app, topic, base::Json(custom_output_json(output)));
}

// ---- the requests ----------------------------------------------------------------------

std::expected<base::Json, std::string> custom_refresh(const shell::ShellHandle& app, const std::string& id,
                                                      const base::Json& custom_items) {
    // Points into custom_items, which must therefore outlive the whole call. With duplicate ids
    // the first entry wins.
    const base::Json* found = nullptr;
    if (custom_items.is_array())
        for (const auto& entry : custom_items) {
            // Both sides of the conditional must be iterators, hence end() for a non-object; the
            // is_object() test below then stops before the iterator is used.
            auto it = entry.is_object() ? entry.find("id") : entry.end();
            if (entry.is_object() && it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
                found = &entry;
                break;
            }
        }
    if (!found) return std::unexpected(std::string("нет такого элемента"));
    auto text = [&](const char* key, const char* fallback) {
        auto it = found->find(key);
        return it != found->end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const std::string command = text("command", "");
    const std::string shell = text("shell", "powershell");
    // Nothing to run counts as success and publishes nothing. Unlike the widget threads, a refresh
    // does not ask whether the item is on the bar.
    if (base::unicode_trim(command).empty() || shell == "none") return base::Json(nullptr);
    // Not trimmed: the widget thread trims, the refresh runs the text as stored.
    publish_custom(app, "custom:" + id, run_custom_command(shell, command));
    return base::Json(nullptr);
}

// Publishes nothing. An exception becomes a record with its text in `error`, so the caller gets
// the same shape of reply either way.
base::OrderedJson custom_test(const std::string& shell, const std::string& command) {
    try {
        return custom_output_json(run_custom_command(shell, command));
    } catch (const std::exception& e) {
        CustomOutput failed;
        failed.error = e.what();
        failed.at = now_ms_since_epoch();
        return custom_output_json(failed);
    }
}

std::expected<void, std::string> custom_exec(const std::string& shell, const std::string& command) {
    platform::ChildStart start = shell_command(shell, command);
    auto exe = platform::find_executable(start.argv.front(), platform::default_search_places());
    if (!exe) return std::unexpected(std::move(exe.error()));
    // Starts the resolved path rather than the bare name; argv keeps the name as shell_command
    // wrote it.
    start.application = base::path_to_utf8(*exe);
    // Nobody reads this child's output, so it gets no pipes that could fill up and block it.
    start.output = platform::ChildOutput::Null;
    start.creation_flags = platform::CREATE_NO_WINDOW;
    // No job: the process runs on by itself, also after the program has ended.
    auto child = platform::start_child(start);
    if (!child) return std::unexpected(std::move(child.error()));
    return {};
}

void register_custom_commands(command::CommandTable& t) {
    using namespace command;
    // custom_refresh and custom_test wait until the command has ended or was stopped, hence the
    // task pool. custom_exec returns as soon as the child has started and runs in Main mode.
    t.add("custom_refresh", CommandMode::TaskPool, args(arg::text("id")),
          [](const CommandContext& c, std::string id) -> std::expected<base::Json, std::string> {
              try {
                  return custom_refresh(c.shell, id, state::settings_load().custom_items);
              } catch (const std::exception& e) {
                  return std::unexpected(std::string(e.what()));
              }
          });
    t.add("custom_test", CommandMode::TaskPool, args(arg::text("shell"), arg::text("command")),
          [](const CommandContext&, std::string shell, std::string command) { return custom_test(shell, command); });
    t.add("custom_exec", CommandMode::Main, args(arg::text("shell"), arg::text("command")),
          [](const CommandContext&, std::string shell, std::string command) { return custom_exec(shell, command); });
}

}  // namespace kelvane::custom
