// The shell thread and what the desktop's items ask of the shell: menus, drops, renames,
// deletions and cover pictures, over the stand-in's real Desktop files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/command_table.hpp"
#include "desk/desk_commands.hpp"
#include "desk/desk_state.hpp"
#include "desk/layout_commands.hpp"
#include "desk/layout_store.hpp"
#include "desk/shell_commands.hpp"
#include "desk/shell_ops.hpp"
#include "desk/shell_thread.hpp"
#include "desk/window_commands.hpp"
#include "platform/folder_view.hpp"
#include "platform/messages.hpp"
#include "platform/shell_items.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"
#include "support/standin_world.hpp"
#include "window_shell.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
namespace standin = kelvane::platform::standin;
namespace fs = std::filesystem;
using base::Json;
using testsupport::read_text;
using testsupport::write_text;

// The Recycle Bin's id is a shell parsing name, "::" and a class id, and not a file path. Commands
// therefore have to treat it apart from the items that live in a folder.
constexpr const char* kBin = "::{645FF040-5081-101B-9F08-00AA002F954E}";

// Polls a condition that another thread brings about. It is tested before the first sleep, so one
// that already holds costs no wait, and the steady clock keeps the limit independent of changes to
// the system time.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns copies in the order of recording. The recording goes on until it is cleared, so a test
// that repeats a step must clear it or compare with an earlier count.
std::vector<standin::RecordedCall> calls_named(const std::string& name) {
    std::vector<standin::RecordedCall> out;
    for (auto& c : standin::recorded_calls())
        if (c.name == name) out.push_back(c);
    return out;
}

class ShellOps : public ::testing::Test {
protected:
    void SetUp() override {
        detail::reset_for_tests();
        // The simulated world has to exist before its desktop folder can be asked for.
        world_ = std::make_unique<worldtest::StandinWorld>();
        desktop_ = standin::user_desktop_dir();
        app_ = shell::ShellHandle(core_);
        state::detail::hub_reset_for_tests();
        // Puts the fixture's own channel where the commands look for the icons worker, so their
        // messages stay in it for to_worker to read.
        desk_state().icons_sender.set(icons_);
    }
    void TearDown() override {
        // A menu left open would hold the shell thread.
        standin::choose_menu_item(0);
        detail::reset_for_tests();
        state::detail::hub_reset_for_tests();
        // The world goes last, so both resets still run while its files and screen exist.
        world_.reset();
    }
    // What the commands handed to the desktop-icons worker, as "Open:<id>" or "Properties:<id>".
    std::vector<std::string> to_worker() {
        std::vector<std::string> out;
        // Messages of other kinds are passed over without a trace in the result.
        for (auto& m : icons_->take()) {
            if (auto* o = std::get_if<DeskIconsMsg::Open>(&m.value)) out.push_back("Open:" + o->id);
            if (auto* p = std::get_if<DeskIconsMsg::Properties>(&m.value)) out.push_back("Properties:" + p->id);
        }
        return out;
    }
    // Returns the full path, which is also the id the desktop commands take for a file.
    std::string file(const std::string& name, const std::string& text = "x") const {
        const fs::path p = fs::path(desktop_) / name;
        write_text(p, text);
        return p.string();
    }
    std::string folder(const std::string& name) const {
        const fs::path p = fs::path(desktop_) / name;
        fs::create_directories(p);
        return p.string();
    }
    static Json menu() { return standin::describe_screen()["menu"]; }
    // The screen description holds null under "menu" while none is open.
    static bool menu_shows() { return !menu().is_null(); }
    static pf::UINT menu_item(const std::string& text) {
        const Json m = menu();
        for (const auto& i : m["items"])
            if (i["text"] == text) return i["id"].get<pf::UINT>();
        // Zero is also the choice that dismisses a menu. A text that is not found thus closes the
        // menu without running a command, and the checks on the calls made afterwards show it.
        return 0;
    }
    // Merges into the existing file: top-level keys in the patch replace the old ones and the
    // other keys stay.
    void explorer(const Json& patch) const {
        const fs::path p = world_->sim() / "explorer.json";
        Json j = fs::exists(p) ? Json::parse(read_text(p)) : Json::object();
        j.update(patch);
        write_text(p, j.dump());
    }
    // Takes the way of a page's request: look the command up, bind its JSON arguments, then run
    // the bound job on the calling thread. An unknown name and a failed binding both come back as
    // an error and not as a failed check.
    command::CommandResult call(const std::string& command, const Json& args) {
        command::CommandTable table;
        register_desk_shell_commands(table);
        register_desk_layout_commands(table);
        register_desk_commands(table);
        register_window_commands(table, [](DeskIconsMsg m) { desk_icons_send(std::move(m)); });
        const command::CommandEntry* entry = table.find(command);
        if (!entry) return std::unexpected("no command " + command);
        shell::Request r("desktop-0", command, args.dump(), shell::Responder());
        auto bound = entry->bind(app_, r);
        if (!bound) return std::unexpected(bound.error());
        return (*bound)();
    }
    Json call_ok(const std::string& command, const Json& args = Json::object()) {
        auto r = call(command, args);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        // After an error the check has already failed, and a null result lets the test go on. The
        // command must answer with JSON; another kind of result would make std::get throw.
        return r ? std::get<Json>(*r) : Json();
    }

    std::unique_ptr<worldtest::StandinWorld> world_;
    std::string desktop_;
    std::shared_ptr<desktest::WindowShell> core_ = desktest::WindowShell::make();
    shell::ShellHandle app_;
    std::shared_ptr<DeskIconsChannel> icons_ = std::make_shared<DeskIconsChannel>();
};

// ---- the thread and its queue ---------------------------------------------------------

TEST_F(ShellOps, JobsRunOneAtATimeInTheirOrderOnOneThreadOfTheirOwn) {
    // These containers have no lock: they rely on the jobs running one at a time, which is the
    // very thing under test. Waiting for all the answers below makes them readable from this
    // thread.
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] {
            // Blocks its caller until the job has answered, hence one async task per job. The
            // fallback -1 is a value no job returns, so it cannot pass for a real answer.
            return run_shell_job<int>(
                [&, i](pf::HWND owner) {
                    EXPECT_TRUE(owner);
                    order.push_back(i);
                    threads.insert(std::this_thread::get_id());
                    return i;
                },
                -1);
        }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[i].get(), i);
    // Only the number of jobs is checked, because twenty callers racing each other may queue
    // theirs in any order.
    EXPECT_EQ(order.size(), 20u);
    ASSERT_EQ(threads.size(), 1u);
    // The jobs ran neither on the test's thread nor, as there is a single id, on the thread of
    // their respective callers.
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    // Jobs posted one after the other from one thread keep their order.
    std::vector<int> seq;
    std::promise<void> done;
    for (int i = 0; i < 5; ++i) post_shell_job([&, i](pf::HWND) { seq.push_back(i); });
    // As the last job in the queue it reports that the five before it are done, so seq can be read
    // after the wait.
    post_shell_job([&](pf::HWND) { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(seq, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ShellOps, AJobQueuedWhileAMenuIsOpenRunsOnlyAfterItCloses) {
    const std::string a = file("a.txt");
    // The request holds the item's id, the label of the asking view, the screen position, and
    // whether the extended verbs are wanted.
    desk_shell_menu(app_, {a, "desktop-0", 10, 20, false});
    ASSERT_TRUE(eventually(menu_shows));
    // The window is looked up by class so that the test can post straight into the message queue
    // the menu's nested loop reads from.
    const pf::HWND shell_window = pf::FindWindowW(kShellWindowClass);
    ASSERT_TRUE(shell_window);
    // Atomic, because this thread reads it while the shell thread may be writing it.
    std::atomic<bool> ran{false};
    std::promise<void> second;
    post_shell_job([&](pf::HWND) {
        ran = true;
        second.set_value();
    });
    // Posted after the job's WM_SHELL_JOBS, this reaches the menu once the nested loop has
    // gone past that message.
    const auto before = calls_named("HandleMenuMsg2").size();
    ASSERT_TRUE(pf::PostMessageW(shell_window, pf::WM_MEASUREITEM, 0, 0));
    // Opening the menu may already have caused such calls, so the wait is for a count above the
    // earlier one and not just for a first call.
    ASSERT_TRUE(eventually([&] { return calls_named("HandleMenuMsg2").size() > before; }));
    EXPECT_FALSE(ran) << "a nested WM_SHELL_JOBS starts nothing";
    EXPECT_TRUE(menu_shows());
    // Dismissing the menu ends the nested loop. The job that was held back runs after that, and
    // the wait below would hang if it had been lost.
    ASSERT_TRUE(standin::choose_menu_item(0));
    second.get_future().wait();
    EXPECT_TRUE(ran);
}

TEST_F(ShellOps, WithoutItsWindowTheShellThreadCountsAsGoneAndCommandsAnswerAtOnce) {
    // Refused before the first command of this test, so the shell thread cannot create the window
    // that its jobs depend on.
    standin::refuse_window_class(kShellWindowClass);
    const std::string a = file("a.txt");
    // Each command gives its own failure answer, null for the names and false for the drop. None
    // of them may block on a thread that is not going to serve it.
    EXPECT_EQ(desk_edit_name(a), Json());
    EXPECT_FALSE(desk_drop(folder("d"), {a}, 0, 0));
    EXPECT_EQ(call_ok("desk_rename", {{"id", a}, {"name", "b"}}), Json());
    desk_shell_menu(app_, {a, "desktop-0", 0, 0, false});
    bool ran = false;
    post_shell_job([&](pf::HWND) { ran = true; });
    EXPECT_FALSE(ran);
    // The refused rename left the file under its old name.
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(ShellOps, AnIdThatCannotBeParsedFailsAtOnceAndTheNextJobStillRuns) {
    const std::string a = file("a.txt");
    // Four ways to fail: a relative path, an unknown class id, a missing file, and a NUL inside
    // the string. Read as a C string, the last one would end at the NUL and name the existing
    // a.txt. It is put together from std::string(1, '\0') because a plain literal would be cut off
    // there as well.
    for (const std::string& bad :
         std::vector<std::string>{"relative.txt", "::{00000000-0000-0000-0000-000000000000}",
                                  (fs::path(desktop_) / "gone.txt").string(), a + std::string(1, '\0') + "x"}) {
        EXPECT_EQ(desk_edit_name(bad), Json()) << bad;
        EXPECT_FALSE(desk_drop(bad, {a}, 0, 0)) << bad;
        EXPECT_EQ(rename_desktop_item(bad, "z"), std::nullopt) << bad;
    }
    // A good id afterwards proves that the failures did not stop the shell thread.
    EXPECT_EQ(desk_edit_name(a), Json("a.txt"));
}

// Ids a page might send that name no item the desktop shows: each command refuses them with
// its failure answer and one log line, before anything reaches the shell.
TEST_F(ShellOps, IdsThatAreNoDesktopItemAreRefusedAndTouchNothing) {
    const fs::path outside = world_->sim().parent_path() / "outside";
    write_text(outside / "victim.txt", "keep");
    fs::create_directories(outside / "dir");
    write_text(outside / "dir" / "inner.txt", "inner");
    const std::string a = file("a.txt", "mine");
    // The link itself lies on the desktop, but a path that goes on through it ends outside. The
    // text comparison of folders alone would not tell.
    fs::create_directory_symlink(outside / "dir", fs::path(desktop_) / "link-dir");
    const std::string pub = standin::public_desktop_dir();
    std::string up = desktop_;
    const fs::path down = fs::path(desktop_).relative_path();
    // Adds one "/.." for each folder of the desktop's path, enough to climb to the root: three for
    // "/a/b/Desktop". The absolute path of the outside file is then appended to the result.
    for (auto it = down.begin(); it != down.end(); ++it) up += "/..";
    const std::vector<std::string> hostile{
        desktop_,
        desktop_ + "/",
        pub,
        fs::path(desktop_).parent_path().string(),
        desktop_ + "/.",
        desktop_ + "/..",
        desktop_ + "//a.txt",
        desktop_ + "/./a.txt",
        desktop_ + "/../Desktop/a.txt",
        desktop_ + "/../../../../outside/victim.txt",
        up + (outside / "victim.txt").string(),
        (outside / "victim.txt").string(),
        (outside / "dir").string(),
        desktop_ + "/link-dir/inner.txt",
        (world_->sim() / "explorer.json").string(),
        "/etc/passwd",
        "/dev/null",
        "relative.txt",
        "",
        "::{00000000-0000-0000-0000-000000000000}",
        desktop_ + "\\..\\..\\x",
    };
    // The ids cover the desktop folders themselves, paths with dots or doubled separators that
    // lead back in or out, absolute paths elsewhere, a way through the link, and strings that are
    // no path at all. Even "/./a.txt", which names a real item, is refused for its spelling.
    for (const auto& id : hostile) {
        SCOPED_TRACE(id);
        // Runs one command with stderr captured and expects exactly one line with the desk tag.
        // This works only if the refusal is logged before the command returns, thus also for the
        // menu, which otherwise does its work later on the shell thread.
        const auto refused = [&](auto&& command) {
            ::testing::internal::CaptureStderr();
            command();
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE(log.find("[desk] "), std::string::npos) << log;
        };
        refused([&] { EXPECT_EQ(call_ok("desk_edit_name", {{"id", id}}), Json()); });
        refused([&] { EXPECT_EQ(call_ok("desk_rename", {{"id", id}, {"name", "renamed"}}), Json()); });
        // Shell objects are never deleted as files: they are left out of a deletion.
        if (!id.starts_with("::")) {
            refused([&] { EXPECT_EQ(call_ok("desk_delete", {{"ids", {id}}, {"permanent", false}}), Json(false)); });
            // One bad id refuses the whole deletion. The valid file beside it has to survive, and
            // its text is read again at the end.
            refused([&] { EXPECT_EQ(call_ok("desk_delete", {{"ids", {a, id}}, {"permanent", true}}), Json(false)); });
        }
        // Here the target is the hostile part; the dropped path is a valid item.
        refused([&] {
            EXPECT_EQ(call_ok("desk_drop", {{"target", id}, {"paths", {a}}, {"x", 0}, {"y", 0}}), Json(false));
        });
        refused([&] { desk_shell_menu(app_, {id, "desktop-0", 0, 0, false}); });
        refused([&] { EXPECT_EQ(call_ok("desk_open", {{"id", id}}), Json()); });
        refused([&] { EXPECT_EQ(call_ok("desk_properties", {{"id", id}}), Json()); });
        refused([&] { EXPECT_EQ(call_ok("desk_reveal", {{"id", id}}), Json()); });
    }
    EXPECT_EQ(to_worker(), std::vector<std::string>{}) << "nothing was opened or shown";
    // Null is the answer of desk_reveal in either case, so the absence of a started process is
    // what proves the refusal.
    EXPECT_TRUE(calls_named("CreateProcessW").empty()) << "no Explorer was started";
    EXPECT_TRUE(calls_named("SHFileOperationW").empty());
    EXPECT_TRUE(calls_named("DragEnter").empty());
    // The question goes through the shell thread's queue, behind whatever the commands might have
    // posted there. The fallback is true, so a job that did not run fails the check too.
    EXPECT_FALSE(run_shell_job<bool>([](pf::HWND) { return menu_shows(); }, true)) << "no menu was posted";
    EXPECT_EQ(read_text(a), "mine");
    EXPECT_EQ(read_text(outside / "victim.txt"), "keep");
    EXPECT_EQ(read_text(outside / "dir" / "inner.txt"), "inner");
    EXPECT_TRUE(fs::is_directory(desktop_));
    EXPECT_TRUE(fs::is_directory(pub));
    EXPECT_TRUE(fs::is_symlink(fs::path(desktop_) / "link-dir"));
}

// What the desktop does show stays reachable: both folders' items, a link among them (as the
// link), the Recycle Bin, and files dropped from anywhere onto an item.
TEST_F(ShellOps, DesktopItemsOfBothFoldersAndDropsFromElsewhereStayAllowed) {
    const fs::path outside = world_->sim().parent_path() / "outside";
    write_text(outside / "victim.txt", "keep");
    const std::string pub = (fs::path(standin::public_desktop_dir()) / "shared.txt").string();
    write_text(pub, "shared");
    // A link to a file outside, itself an item of the desktop. The commands must act on the link
    // and leave its target alone.
    fs::create_symlink(outside / "victim.txt", fs::path(desktop_) / "link.txt");
    EXPECT_EQ(desk_edit_name(pub), Json("shared.txt"));
    // The new id stays in the public folder: a rename changes the last part of the path only.
    EXPECT_EQ(call_ok("desk_rename", {{"id", pub}, {"name", "common.txt"}}),
              Json((fs::path(standin::public_desktop_dir()) / "common.txt").string()));
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {(fs::path(desktop_) / "link.txt").string()}}, {"permanent", true}}),
              Json(true));
    EXPECT_EQ(read_text(outside / "victim.txt"), "keep") << "the link went, not what it leads to";
    EXPECT_EQ(desk_edit_name(kBin), Json("Корзина"));
    const std::string d = folder("d");
    // Only the target of a drop has to be a desktop item. The dropped file comes from outside, and
    // as no Shift is held it is copied, so both files exist afterwards.
    EXPECT_TRUE(desk_drop(d, {(outside / "victim.txt").string()}, 0, 0));
    EXPECT_EQ(read_text(fs::path(d) / "victim.txt"), "keep");
    EXPECT_EQ(read_text(outside / "victim.txt"), "keep");

    // Opening and Properties: an item of either folder (a grid folder's members are such
    // items too), the Recycle Bin, and another shell object the desktop lists.
    const std::string pc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
    // An id in "::" form other than the Recycle Bin counts as a desktop item through the published
    // item list, so this one has to be listed before it can be opened.
    state::hub_publish(app_, "desktop-items", Json{{"items", Json::array({Json{{"id", pc}}})}});
    const std::string common = (fs::path(standin::public_desktop_dir()) / "common.txt").string();
    const std::string mine = file("mine.txt");
    // Collects the expected messages in the order of the calls. desk_open and desk_properties
    // answer null both when they obey and when they refuse, so only what reached the worker tells
    // the two apart.
    std::vector<std::string> want;
    for (const auto& id : {common, mine, d, std::string(kBin), pc}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call_ok("desk_open", {{"id", id}}), Json());
        EXPECT_EQ(call_ok("desk_properties", {{"id", id}}), Json());
        want.push_back("Open:" + id);
        want.push_back("Properties:" + id);
    }
    EXPECT_EQ(to_worker(), want);
    // Showing in Explorer: an item of either folder (shell objects are not shown there).
    for (const auto& id : {common, mine}) EXPECT_EQ(call_ok("desk_reveal", {{"id", id}}), Json());
    // One Explorer process for each of the two items.
    EXPECT_EQ(calls_named("CreateProcessW").size(), 2u);
}

TEST_F(ShellOps, MenuMessagesWithNoMenuTrackedGoToTheDefaultProcedure) {
    // These four messages belong to a menu that is being tracked. With none tracked, the procedure
    // must not pass them on to a menu object, and the empty window handle is enough to try that.
    for (pf::UINT m : {pf::WM_DRAWITEM, pf::WM_MEASUREITEM, pf::WM_INITMENUPOPUP, pf::WM_MENUCHAR})
        EXPECT_EQ(shell_menu_wndproc(pf::HWND{}, m, 0, 0), 0);
    EXPECT_TRUE(calls_named("HandleMenuMsg2").empty());
}

// ---- the context menu -----------------------------------------------------------------

TEST_F(ShellOps, DismissingTheMenuInvokesAndEmitsNothing) {
    const std::string a = file("a.txt");
    desk_shell_menu(app_, {a, "desktop-0", 300, 400, false});
    ASSERT_TRUE(eventually(menu_shows));
    EXPECT_EQ(menu()["x"], 300);
    EXPECT_EQ(menu()["y"], 400);
    // The screen may show the menu before the shell thread has handed it its first message:
    // wait for that call rather than read it at once.
    ASSERT_TRUE(eventually([&] { return !calls_named("HandleMenuMsg2").empty(); }));
    EXPECT_EQ(calls_named("HandleMenuMsg2").at(0).args, (std::vector<std::string>{"0x117"}))
        << "WM_INITMENUPOPUP reaches the tracked menu";
    // Zero stands for closing the menu without a choice.
    ASSERT_TRUE(standin::choose_menu_item(0));
    ASSERT_TRUE(eventually([] { return !menu_shows(); }));
    // A round trip through the queue: this job can start only once the menu's job has ended, so
    // the checks below cannot run ahead of a command or an event that is still on its way.
    EXPECT_EQ(run_shell_job<int>([](pf::HWND) { return 1; }, 0), 1);
    EXPECT_TRUE(calls_named("InvokeCommand").empty());
    EXPECT_TRUE(core_->sent("desk:rename-item").empty());
}

TEST_F(ShellOps, RenameIsHandedToTheCallingViewAndEveryOtherVerbToTheShell) {
    // Adds entries whose verbs lie around the one that matters: the same word in capitals, one
    // letter more and one letter less. Their texts say nothing of the verb, so a match by menu
    // text would fail.
    standin::set_extra_menu_verbs({{"RENAME", "Большое"}, {"renamex", "Длинное"}, {"renam", "Короткое"}});
    struct Case {
        std::string text;
        bool rename;
        std::string verb;
    };
    const std::vector<Case> cases{{"Переименовать", true, ""},
                                  {"Большое", true, ""},
                                  {"Длинное", false, "renamex"},
                                  {"Короткое", false, "renam"},
                                  {"Свойства", false, "properties"}};
    const std::string a = file("a.txt");
    for (const auto& c : cases) {
        // Each case counts its own calls and events, so those of the case before must be gone.
        standin::clear_recorded_calls();
        core_->clear_sent();
        // The label is not the default "desktop-0", which shows that the event goes to the view
        // that asked.
        desk_shell_menu(app_, {a, "desktop-1", 5, 6, false});
        ASSERT_TRUE(eventually(menu_shows)) << c.text;
        ASSERT_TRUE(standin::choose_menu_item(menu_item(c.text))) << c.text;
        // Waits until the menu's job has finished; before that, neither the event nor the call is
        // sure to have been recorded.
        EXPECT_EQ(run_shell_job<int>([](pf::HWND) { return 1; }, 0), 1);
        const auto sent = core_->sent("desk:rename-item");
        const auto invoked = calls_named("InvokeCommand");
        if (c.rename) {
            ASSERT_EQ(sent.size(), 1u) << c.text;
            EXPECT_EQ(sent[0].label, "desktop-1");
            EXPECT_EQ(sent[0].payload, Json(a)) << "the id itself, a JSON string";
            EXPECT_TRUE(invoked.empty()) << c.text;
        } else {
            EXPECT_TRUE(sent.empty()) << c.text;
            ASSERT_EQ(invoked.size(), 1u) << c.text;
            // The verb is followed by the item and by the position the menu was asked for.
            EXPECT_EQ(invoked[0].args, (std::vector<std::string>{c.verb, a, "5", "6"}));
        }
    }
    EXPECT_TRUE(fs::exists(a)) << "the shell renamed nothing";
}

TEST_F(ShellOps, ExtendedVerbsOnlyWhenAskedAndTheRecycleBinHasItsOwnMenu) {
    const std::string a = file("a.txt");
    // Must be called while a menu is open, since it reads the items of the one on the screen.
    auto texts = [] {
        std::vector<std::string> out;
        const Json m = menu();
        for (const auto& i : m["items"]) out.push_back(i["text"]);
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    for (bool extended : {false, true}) {
        desk_shell_menu(app_, {a, "desktop-0", 0, 0, extended});
        ASSERT_TRUE(eventually(menu_shows));
        // The "copy as path" entry is an extended verb, so it has to be present exactly when the
        // request asked for those.
        EXPECT_EQ(has(texts(), "Копировать как путь"), extended);
        standin::choose_menu_item(0);
        // Without this wait the next round could find the old menu still on the screen and read
        // its items.
        ASSERT_TRUE(eventually([] { return !menu_shows(); }));
    }
    desk_shell_menu(app_, {kBin, "desktop-0", 0, 0, false});
    ASSERT_TRUE(eventually(menu_shows));
    EXPECT_TRUE(has(texts(), "Очистить корзину"));
    // The Recycle Bin offers emptying but no rename in its menu. The menu stays open here and
    // TearDown closes it.
    EXPECT_FALSE(has(texts(), "Переименовать"));
}

TEST_F(ShellOps, TwoQuickRequestsOpenTwoMenusOneAfterTheOther) {
    const std::string a = file("a.txt"), b = file("b.txt");
    // The two requests differ in position, and x then tells which of the menus is on the screen.
    desk_shell_menu(app_, {a, "desktop-0", 1, 1, false});
    desk_shell_menu(app_, {b, "desktop-0", 2, 2, false});
    ASSERT_TRUE(eventually(menu_shows));
    EXPECT_EQ(menu()["x"], 1);
    // Choosing the delete entry makes the first menu leave a visible effect, whose order against
    // the second menu can be checked.
    ASSERT_TRUE(standin::choose_menu_item(menu_item("Удалить")));
    // The null check has to come first, because between the two menus there is none whose x could
    // be read.
    ASSERT_TRUE(eventually([] { return menu_shows() && menu()["x"] == 2; }));
    EXPECT_EQ(calls_named("InvokeCommand").size(), 1u) << "the first menu's command ran before the second opened";
    EXPECT_FALSE(fs::exists(a));
    ASSERT_TRUE(standin::choose_menu_item(0));
}

// ---- drops ----------------------------------------------------------------------------

TEST_F(ShellOps, DropsThatAreRefusedBeforeTheShellThread) {
    const std::string d = folder("d"), a = file("a.txt");
    // An empty list leaves nothing to drop.
    EXPECT_FALSE(desk_drop(d, {}, 0, 0));
    // The target is among the dropped paths, and a folder cannot go into itself. The valid file
    // beside it is not dropped either.
    EXPECT_FALSE(desk_drop(d, {a, d}, 0, 0));
    EXPECT_FALSE(desk_drop(d, {a, a + std::string(1, '\0') + "/etc"}, 0, 0)) << "a NUL would name another path";
    EXPECT_FALSE(desk_drop(a, {d}, 0, 0)) << "a document takes no drops";
    // DragEnter is the first call a drop makes on its target, so none of the four requests got
    // that far.
    EXPECT_TRUE(calls_named("DragEnter").empty());
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(ShellOps, AFolderCopiesAndWithShiftMovesWhatIsDropped) {
    struct Case {
        standin::InputState held;
        std::string keys;
        bool moved;
    };
    // The key state starts from the left button, 0x1, and adds the held key: Shift 0x4 gives 0x5,
    // Ctrl 0x8 gives 0x9, and Alt 0x20 gives 0x21. Only Shift turns the copy into a move.
    const std::vector<Case> cases{{{}, "0x1", false},
                                  {{.shift = true}, "0x5", true},
                                  {{.ctrl = true}, "0x9", false},
                                  {{.alt = true}, "0x21", false}};
    const std::string d = folder("d");
    for (const auto& c : cases) {
        standin::clear_recorded_calls();
        // The name contains the key state, such as a0x5.txt, so a copy left in the folder by an
        // earlier case cannot satisfy the check or stand in the way.
        const std::string a = file("a" + c.keys + ".txt", "data");
        // The held keys are read during the drop, so they are set just before it and let go right
        // after.
        standin::set_input_state(c.held);
        EXPECT_TRUE(desk_drop(d, {a}, 70, 80)) << c.keys;
        standin::set_input_state({});
        EXPECT_EQ(read_text(fs::path(d) / fs::path(a).filename()), "data");
        EXPECT_EQ(fs::exists(a), !c.moved) << c.keys;
        const auto enter = calls_named("DragEnter"), drop = calls_named("Drop");
        ASSERT_EQ(enter.size(), 1u);
        ASSERT_EQ(drop.size(), 1u);
        EXPECT_EQ(enter[0].args[0], c.keys);
        // Both steps of the drop must report the same keys.
        EXPECT_EQ(drop[0].args[0], c.keys);
        // The position is handed on unchanged as x and y.
        EXPECT_EQ(drop[0].args[2], "70");
        EXPECT_EQ(drop[0].args[3], "80");
    }
}

TEST_F(ShellOps, OneUnparseablePathLeavesTheOthersDropped) {
    const std::string d = folder("d"), a = file("a.txt"), b = file("b.txt");
    // The path in the middle cannot be parsed. It is left out, the files on both sides of it are
    // dropped, and the answer is still true.
    EXPECT_TRUE(desk_drop(d, {a, "no such thing", b}, 0, 0));
    EXPECT_TRUE(fs::exists(fs::path(d) / "a.txt"));
    EXPECT_TRUE(fs::exists(fs::path(d) / "b.txt"));
}

TEST_F(ShellOps, TheRecycleBinTakesDropsAndAProgramStartsWithEachPath) {
    const std::string a = file("a.txt");
    EXPECT_TRUE(desk_drop(kBin, {a}, 0, 0));
    // Unlike a folder, which copies, the bin takes the file away from the desktop.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(fs::path(standin::trash_dir()) / "files" / "a.txt"));

    const fs::path out = fs::path(desktop_) / "args.out";
    // The script writes to a temporary name and moves the file into place when it is complete. The
    // wait below looks only for the final name and so cannot read a half-written list.
    const std::string prog = file("show.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + out.string() +
                                                 ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    // Without the execute permission the file would be a plain document and not a program that
    // accepts drops.
    fs::permissions(prog, fs::perms::owner_exec, fs::perm_options::add);
    // The space in the name shows that each path arrives as one argument and is not split.
    const std::string spaced = file("with space.txt"), other = file("b.txt");
    EXPECT_TRUE(desk_drop(prog, {spaced, other}, 0, 0));
    // The drop returns without waiting for the program it started.
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(read_text(out), "[" + spaced + "]\n[" + other + "]\n");
}

// ---- renames --------------------------------------------------------------------------

TEST_F(ShellOps, RenameKeepsAHiddenExtensionAndAnswersTheNewIdInTheSameFolder) {
    explorer({{"hide_extensions", true}});
    const std::string a = file("a.txt", "keep");
    // With extensions hidden the editable name is "a", so the name typed next comes without an
    // extension as well. The rename must put ".txt" back: "b" becomes b.txt, and the answer is the
    // full path the page uses from now on.
    EXPECT_EQ(desk_edit_name(a), Json("a"));
    const Json fresh = call_ok("desk_rename", {{"id", a}, {"name", "b"}});
    EXPECT_EQ(fresh, Json((fs::path(desktop_) / "b.txt").string()));
    EXPECT_EQ(read_text(fs::path(desktop_) / "b.txt"), "keep");
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(ShellOps, RefusedRenamesAnswerNullAndChangeNeitherFileNorLayout) {
    const std::string a = file("a.txt", "1");
    file("taken.txt", "2");
    // The layout stores the cell under the item's id. With one in place, a refused rename that
    // moved or dropped it would show in the comparison at the end.
    call_ok("desk_layout_save", {{"key", "0,0"}, {"layout", {{"cells", {{a, {{"c", 1}, {"r", 2}}}}}}}});
    const Json before = call_ok("desk_layout");
    // Covers an empty name, separators and other characters Windows forbids, dot names, names
    // already taken in either case, reserved device names with and without an extension, control
    // characters, and a trailing dot or space. The string with the NUL is given its length, 3,
    // since it would otherwise end after "b".
    for (const std::string& name :
         std::vector<std::string>{"",          "x/y",         "x\\y",      "a:b",       "a*",
                                  "q?",        "\"",          "<",         ">",         "|",
                                  ".",         "..",          "taken.txt", "TAKEN.TXT", std::string("b\0c", 3),
                                  "CON",       "nul",         "COM1",      "LPT1.txt",  "con .txt",
                                  "tab\tname", "line\nbreak", "\x01",      "trailing.", "trailing ",
                                  "../up.txt", "..\\up.txt"}) {
        EXPECT_EQ(call_ok("desk_rename", {{"id", a}, {"name", name}}), Json()) << name;
        // Checked after each attempt, so a failure names the input that caused it.
        EXPECT_EQ(read_text(a), "1") << name;
    }
    EXPECT_EQ(call_ok("desk_layout"), before);
    EXPECT_EQ(read_text(fs::path(desktop_) / "taken.txt"), "2");
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(desktop_));
}

TEST_F(ShellOps, TheRecycleBinKeepsItsIdWhenRenamed) {
    EXPECT_EQ(desk_edit_name(kBin), Json("Корзина"));
    // The id is the parsing name, which does not depend on the shown name. The rename therefore
    // answers the same id and only the editable name changes.
    EXPECT_EQ(call_ok("desk_rename", {{"id", kBin}, {"name", "Мусор"}}), Json(kBin));
    EXPECT_EQ(desk_edit_name(kBin), Json("Мусор"));
    // The desktop's item list, which desktop-items publishes, names it so too.
    auto view = pf::open_desktop_folder_view();
    ASSERT_TRUE(view);
    auto items = (*view)->Items();
    ASSERT_TRUE(items);
    const auto bin = std::find_if(items->begin(), items->end(), [](const auto& i) { return i.parsing_name == kBin; });
    // Stops the test here if the bin is missing from the list, as the next line dereferences the
    // iterator.
    ASSERT_NE(bin, items->end());
    EXPECT_EQ(bin->display_name, "Мусор");
}

TEST_F(ShellOps, TheEditableNameOfAGoneItemIsNull) {
    const std::string a = file("a.txt");
    // The path stays well formed and inside the desktop folder; only the file is gone.
    fs::remove(a);
    EXPECT_EQ(call_ok("desk_edit_name", {{"id", a}}), Json());
}

TEST(RenamedId, JoinsWithThePathsOwnSeparator) {
    // Replaces what follows the last separator and keeps that separator, be it a backslash or a
    // slash.
    EXPECT_EQ(renamed_id("C:\\Users\\u\\Desktop\\a.txt", "b.txt"), "C:\\Users\\u\\Desktop\\b.txt");
    // Directly under a root the separator belongs to the root and must not be lost or doubled.
    EXPECT_EQ(renamed_id("C:\\a.txt", "b.txt"), "C:\\b.txt");
    EXPECT_EQ(renamed_id("/home/u/Desktop/a.txt", "b.txt"), "/home/u/Desktop/b.txt");
    EXPECT_EQ(renamed_id("/a.txt", "b.txt"), "/b.txt");
    // A path that ends in its separator has no last part to replace, and a string without a
    // separator has no folder to stay in. Both give no id.
    EXPECT_EQ(renamed_id("C:\\", "x"), std::nullopt);
    EXPECT_EQ(renamed_id("nothing", "x"), std::nullopt);
}

TEST(RenameVerb, OnlyTheSixLettersInAnyCase) {
    for (const char* v : {"rename", "RENAME", "ReNaMe"}) EXPECT_TRUE(is_rename_verb(v)) << v;
    // Neither a prefix, a longer word nor a leading space may match. The last one looks right but
    // has a letter from another alphabet, so its bytes differ.
    for (const char* v : {"renamex", "renam", "", " rename", "rеname" /* Cyrillic e */})
        EXPECT_FALSE(is_rename_verb(v)) << v;
}

// ---- deletions ------------------------------------------------------------------------

TEST_F(ShellOps, DeleteSendsTheFilesToTheBinOrPermanentlyAfterTheShellsConfirmation) {
    const std::string a = file("a.txt"), b = file("b.txt");
    // The Recycle Bin among the ids is left out, and the deletion still succeeds for the file
    // beside it.
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {a, kBin}}, {"permanent", false}}), Json(true));
    auto ops = calls_named("SHFileOperationW");
    ASSERT_EQ(ops.size(), 1u);
    // The recorded values are the operation, the flags and the paths. 3 is FO_DELETE, and 0x4040
    // joins FOF_ALLOWUNDO (0x40), which sends the file to the bin, with FOF_WANTNUKEWARNING
    // (0x4000).
    EXPECT_EQ(ops[0].args, (std::vector<std::string>{"3", "0x4040", a}));
    EXPECT_TRUE(fs::exists(fs::path(standin::trash_dir()) / "files" / "a.txt"));

    EXPECT_EQ(call_ok("desk_delete", {{"ids", {b}}, {"permanent", true}}), Json(true));
    ops = calls_named("SHFileOperationW");
    ASSERT_EQ(ops.size(), 2u);
    // A permanent deletion drops the 0x40 for undo and keeps the 0x4000.
    EXPECT_EQ(ops[1].args[1], "0x4000");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(fs::path(standin::trash_dir()) / "files" / "b.txt"));
}

TEST_F(ShellOps, DeleteAnswersFalseWhenNothingCanBeDeletedCancelledOrGone) {
    const std::string a = file("a.txt");
    // Nothing is left once the shell object is taken out, which counts the same as an empty list.
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {kBin}}, {"permanent", false}}), Json(false));
    EXPECT_EQ(call_ok("desk_delete", {{"ids", Json::array()}, {"permanent", false}}), Json(false));
    // Cut off at the NUL, this id would name the existing a.txt and delete it.
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {a + std::string(1, '\0') + "/etc"}}, {"permanent", true}}), Json(false));
    EXPECT_TRUE(calls_named("SHFileOperationW").empty()) << "nothing reached the shell";

    // The user answers no to the next confirmation. The file operation is then cancelled and the
    // file has to remain.
    standin::script_confirmations({false});
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {a}}, {"permanent", false}}), Json(false));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(call_ok("desk_delete", {{"ids", {(fs::path(desktop_) / "gone.txt").string()}}, {"permanent", false}}),
              Json(false));
}

TEST_F(ShellOps, ManyFilesGoInOneFileOperation) {
    std::vector<std::string> ids;
    for (int i = 0; i < 500; ++i) ids.push_back(file("f" + std::to_string(i) + ".txt"));
    EXPECT_TRUE(desk_delete(ids, true));
    const auto ops = calls_named("SHFileOperationW");
    ASSERT_EQ(ops.size(), 1u);
    // The operation and the flags come first, then the 500 paths: 502 in all. One single operation
    // also means one confirmation for the user and not 500.
    EXPECT_EQ(ops[0].args.size(), 502u);
    for (const auto& id : ids) EXPECT_FALSE(fs::exists(id));
}

// ---- cover pictures -------------------------------------------------------------------

TEST_F(ShellOps, ThePickedPictureIsCopiedIntoTheFacesFolderAndOtherFilesAreAnsweredInPlace) {
    const fs::path faces = world_->data_dir() / "faces";
    // A fixed time makes the name of the copy predictable, as it is built from the milliseconds
    // and the extension.
    auto clock = [] { return std::int64_t{1700000000123}; };
    struct Case {
        std::string name;
        std::optional<std::string> copy;  // the copy's name in faces, none: answered in place
    };
    // X.JPG shows that the extension is put in lower case. An svg is copied too although the
    // picture filter of the dialog does not list it; programs, links and the remaining files keep
    // their own path as the answer.
    const std::vector<Case> cases{{"X.JPG", "1700000000123.jpg"}, {"p.svg", "1700000000123.svg"},
                                  {"app.exe", std::nullopt},      {"link.lnk", std::nullopt},
                                  {"notes.txt", std::nullopt},    {"lib.dll", std::nullopt}};
    for (const auto& c : cases) {
        // With the clock standing still, a copy of that name from before would push the new one to
        // another name.
        if (c.copy) fs::remove(faces / *c.copy);
        const std::string src = file(c.name, "bytes of " + c.name);
        standin::script_open_dialog(src);
        const Json got = pick_face(faces, clock);
        if (c.copy) {
            EXPECT_EQ(got, Json((faces / *c.copy).string())) << c.name;
            EXPECT_EQ(read_text(faces / *c.copy), "bytes of " + c.name);
        } else {
            EXPECT_EQ(got, Json(src)) << c.name;
        }
    }
    // No path stands for a dialog the user closed without choosing, and the answer is null.
    standin::script_open_dialog(std::nullopt);
    EXPECT_EQ(pick_face(faces, clock), Json()) << "cancelled";

    const auto shown = calls_named("IFileOpenDialog");
    ASSERT_FALSE(shown.empty());
    // Records the dialog's title followed by its filters, each as a name and its patterns with a
    // bar between them.
    EXPECT_EQ(shown[0].args,
              (std::vector<std::string>{
                  "Обложка папки", "Картинки и программы|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.ico;*.exe;*.lnk;*.dll",
                  "Все файлы|*.*"}));
}

TEST_F(ShellOps, TwoPicksInOneMillisecondKeepBothCopies) {
    const fs::path faces = world_->data_dir() / "faces";
    // Both picks get the same time and the same extension, so they would both be called 42.png.
    auto clock = [] { return std::int64_t{42}; };
    const std::string first = file("one.png", "first"), second = file("two.png", "second");
    standin::script_open_dialog(first);
    const Json a = pick_face(faces, clock);
    standin::script_open_dialog(second);
    const Json b = pick_face(faces, clock);
    ASSERT_TRUE(a.is_string() && b.is_string());
    // The first pick gets the plain name. The second may have any other; what counts is that it
    // does not overwrite the first, as the texts below confirm.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Json((faces / "42.png").string()));
    EXPECT_EQ(read_text(a.get<std::string>()), "first");
    EXPECT_EQ(read_text(b.get<std::string>()), "second");
}

TEST_F(ShellOps, TheCoverDialogShowsOnTheScreenUntilAnswered) {
    const std::string pic = file("c.PNG", "c");
    // The call blocks until the dialog is answered, so it runs on another thread while this one
    // plays the user.
    auto picked = std::async(std::launch::async, [] { return desk_pick_face(); });
    ASSERT_TRUE(eventually([] { return !standin::describe_screen()["dialog"].is_null(); }));
    EXPECT_EQ(standin::describe_screen()["dialog"]["title"], "Обложка папки");
    ASSERT_TRUE(standin::answer_open_dialog(pic));
    const Json got = picked.get();
    ASSERT_TRUE(got.is_string());
    // The real clock names the copy here, so only its folder and its extension, lowered from .PNG,
    // can be checked.
    EXPECT_EQ(fs::path(got.get<std::string>()).parent_path(), world_->data_dir() / "faces");
    EXPECT_EQ(fs::path(got.get<std::string>()).extension(), ".png");
    EXPECT_TRUE(standin::describe_screen()["dialog"].is_null());
}

TEST_F(ShellOps, ASecondCoverAskWhileTheDialogIsShownOpensNoOther) {
    const std::string pic = file("d.png", "d");
    auto first = std::async(std::launch::async, [] { return desk_pick_face(); });
    ASSERT_TRUE(eventually([] { return !standin::describe_screen()["dialog"].is_null(); }));
    // Taken while the first dialog is open, so any further one would raise the count.
    const std::size_t shown = calls_named("IFileOpenDialog").size();
    // Answered at once with nothing stored, while the first dialog waits for the user.
    std::vector<std::future<Json>> more;
    for (int i = 0; i < 20; ++i) more.push_back(std::async(std::launch::async, [] { return desk_pick_face(); }));
    // With nobody answering a dialog at this point, an ask that waited for the first one, or
    // opened its own, would hang here.
    for (auto& m : more) EXPECT_EQ(m.get(), Json());
    EXPECT_EQ(calls_named("IFileOpenDialog").size(), shown);
    ASSERT_TRUE(standin::answer_open_dialog(pic));
    // The refused asks did not disturb the first one, which still gets its picture.
    EXPECT_TRUE(first.get().is_string());
    // Once answered, the next ask shows the dialog again.
    auto next = std::async(std::launch::async, [] { return desk_pick_face(); });
    ASSERT_TRUE(eventually([] { return !standin::describe_screen()["dialog"].is_null(); }));
    ASSERT_TRUE(standin::answer_open_dialog(std::nullopt));
    // A cancelled dialog gives null as well, so the wait for it on the screen above is what shows
    // that this ask was not simply refused.
    EXPECT_EQ(next.get(), Json());
}

}  // namespace
}  // namespace kelvane::desk
