/*
 * Runs a PowerShell script repeatedly on a detached thread and publishes the JSON value it prints.
 * scripts_start builds the widget and a set of callbacks and moves both into the thread, where
 * script_loop sleeps, runs and publishes through those callbacks alone. A run that yields no
 * usable value gives null, which is published like any other result.
 */
#include "custom/scripts.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/text.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"

namespace kelvane::custom {

std::string peripherals_script_path() {
    const std::string base = base::env_get("USERPROFILE").value_or("");
    std::string path = base;
    for (const char* part : {".config", "ruru", "scripts", "peripherals.ps1"}) {
        // No separator goes in front of the first part of an empty path, since a leading backslash
        // would make the relative path start at the drive's root.
        if (!path.empty()) path += '\\';
        path += part;
    }
    return path;
}

platform::ChildStart script_command(const std::string& path) {
    platform::ChildStart start;
    start.argv = {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", path};
    return start;
}

base::Json run_script(const std::string& path, const RunLimits& limits) {
    RunLimits keep = limits;
    // Both keep sizes replace the caller's, while the other limits pass through; 16 << 20 is
    // 16,777,216 bytes.
    keep.stdout_keep = std::size_t{16} << 20;
    keep.stderr_keep = 0;  // read so the script never blocks on it, then dropped
    ChildRun run = run_child(script_command(path), keep);
    // An out_total above the kept size means the output was cut off, so it is dropped rather than
    // parsed.
    if (run.start_error || run.stopped || run.wait_error || run.out_total > run.out.size()) return nullptr;
    const std::string text = base::utf16_to_utf8(base::utf8_to_utf16(run.out));
    const std::string_view trimmed = base::unicode_trim(text);
    if (trimmed.empty()) return nullptr;
    // With exceptions turned off, bad JSON or text after the first value gives a discarded value
    // instead of a throw.
    auto value = base::Json::parse(trimmed, nullptr, false);
    if (value.is_discarded()) return nullptr;
    return value;
}

void script_loop(const ScriptWorld& world, const ScriptWidget& widget) {
    world.sleep(std::chrono::milliseconds(400 * widget.index));
    const std::string topic = "script:" + widget.name;
    while (world.go_on()) {
        world.publish(topic, world.run(widget.path));
        // The pause begins after the run has ended, so runs of one widget never overlap: a 5 s run
        // with interval 30 starts again after 35 s.
        world.sleep(std::chrono::seconds(widget.interval));
    }
}

void scripts_start(const shell::ShellHandle& app) {
    ScriptWidget widget{.name = "peripherals", .index = 0, .interval = 30, .path = peripherals_script_path()};
    ScriptWorld world{
        .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        .run = [](const std::string& path) { return run_script(path); },
        .publish = [app](const std::string& topic, const base::Json& value) { state::hub_publish(app, topic, value); },
    };
    shell::spawn_detached("scripts",
                          [world = std::move(world), widget = std::move(widget)] { script_loop(world, widget); });
}

}  // namespace kelvane::custom
