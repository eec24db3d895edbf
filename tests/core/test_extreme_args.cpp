// Commands that add or scale the i32 numbers a page sends, fed the extremes of the range:
// each answers as usual and, in the sanitized build, no arithmetic on them overflows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_test.hpp"
#include "bar/bar_commands.hpp"
#include "core/dispatch.hpp"
#include "desk/hit_state.hpp"
#include "desk/hit_test.hpp"
#include "desk/surface.hpp"
#include "desk/window_commands.hpp"
#include "platform/window.hpp"

namespace {
std::atomic<int> undefined_behaviour_reports{0};
}  // namespace

// Called by the undefined-behaviour sanitizer for every report it makes (a weak hook of its
// runtime); without the sanitizer nothing calls it.
extern "C" void __ubsan_on_report() { ++undefined_behaviour_reports; }

namespace kelvane::core::testing {
namespace {

using base::Json;

constexpr std::int64_t kMax = 2147483647;
constexpr std::int64_t kMin = -2147483648LL;

class ExtremeArgs : public AppTest {};

TEST_F(ExtremeArgs, AddedAndScaledNumbersNeverOverflow) {
    const CommandRegistrar more[] = {bar::register_bar_commands, desk::register_desk_surface_commands,
                                     desk::register_window_commands};
    build(make_request_handler(build_command_table(more)), {"bar-0", "desktop-0", "desktop-1"});
    auto hits = std::make_shared<desk::HitState>();
    ASSERT_TRUE(shell.manage(hits));
    desk::hit_state_insert(*hits, "desktop-0", shell.get_window("desktop-0")->hwnd().value_or(platform::HWND{}),
                           static_cast<std::int32_t>(kMax), static_cast<std::int32_t>(kMin));

    struct Case {
        std::string label, command;
        Json args;
    };
    const std::vector<std::int64_t> edges = {kMax, kMin, kMax - 1, kMin + 1, -1, 0};
    std::vector<Case> cases = {
        {"bar-0", "set_bar_islands", {{"rects", {{kMax, 0, kMax, 10}}}, {"radius", kMax}}},
        {"bar-0", "set_bar_islands", {{"rects", {{kMin, kMin, kMin, kMin}}}, {"radius", kMin}}},
        {"bar-0", "set_bar_islands", {{"rects", {{kMax, kMax, kMax, kMax}, {kMin, kMax, -1, kMax}}}, {"radius", -1}}},
    };
    for (auto a : edges)
        for (auto b : edges) {
            cases.push_back({"bar-0", "set_bar_islands", {{"rects", {{a, b, b, a}}}, {"radius", a}}});
            cases.push_back({"desktop-0", "set_hit_regions", {{"regions", {{a, b, a, b}, {b, a, kMax, kMax}}}}});
            cases.push_back({"desktop-0", "desk_drag", {{"entry", {{"id", "a"}}}, {"x", a}, {"y", b}}});
            cases.push_back({"desktop-0", "desk_handoff", {{"payload", Json::object()}, {"x", a}, {"y", b}}});
        }
    std::vector<std::uint64_t> ids;
    for (const auto& c : cases) ids.push_back(host->send(c.label, c.command, c.args.dump()));
    // The hit test reads the stored regions against the pointer at the edges too.
    for (auto x : {kMax, kMin})
        for (auto y : {kMax, kMin})
            shell.run_on_main([hits, x, y] {
                desk::HitTestInput input;
                input.cursor = platform::POINT{static_cast<platform::LONG>(x), static_cast<platform::LONG>(y)};
                input.button_down = true;
                input.take_dirty = [] { return true; };
                input.events = true;
                desk::HitTestMemory memory;
                desk::hit_test_step(memory, input, *hits);
            });
    run_until_replies(ids.size());

    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string reply = reply_of(ids[i]);
        EXPECT_TRUE(reply.starts_with("json:")) << cases[i].command << ' ' << cases[i].args.dump() << ": " << reply;
    }
    EXPECT_EQ(undefined_behaviour_reports.load(), 0);
}

}  // namespace
}  // namespace kelvane::core::testing
