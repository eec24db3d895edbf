// The update check and install against a local HTTPS server with a test CA, installers
// signed by minisign, on the stand-in desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bar/app_bars.hpp"
#include "core/dispatch.hpp"
#include "core/entry.hpp"
#include "core/updater.hpp"
#include "core/update_peer.hpp"
#include "desk/explorer_icons.hpp"
#include "platform/folder_view.hpp"
#include "platform/stand-in/control.hpp"
#include "state/hub.hpp"
#include "support/standin_world.hpp"

namespace kelvane::core {
namespace {

using updatetest::manifest;
using updatetest::UpdatePeer;
using worldtest::StandinWorld;
namespace standin = platform::standin;

constexpr const char* kUnavailable = "Сервер обновлений недоступен. Попробуйте позже.";

class UpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new UpdatePeer(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(peer_->ok()) << "the update server did not start";
        world_ = std::make_unique<StandinWorld>();
        peer_->install_into(world_->sim());
        detail::update_reset_for_tests();
        desk::detail::reset_for_tests();
        exits_ = std::make_shared<std::vector<int>>();
        detail::set_update_exit_for_tests([exits = exits_](int code) { exits->push_back(code); });
        set_launch_args({"/opt/Kelvane/Kelvane", "--flag", "two words"});
        shell_ = std::make_shared<worldtest::RecordingShell>();
        app_ = shell::ShellHandle(shell_);
        ::setenv("KELVANE_UPDATE_URL", peer_->url("/latest.json").c_str(), 1);
    }
    void TearDown() override {
        detail::set_update_exit_for_tests({});
        detail::update_reset_for_tests();
        standin::script_shell_execute_results({});
        ::setenv("KELVANE_UPDATE_URL", "https://127.0.0.1:9/", 1);
        world_.reset();
    }

    // A signed installer at /setup.exe and a manifest naming it.
    std::string serve_update(const std::string& version, const std::string& bytes, nlohmann::json route = {},
                             bool legacy = false) {
        peer_->write_file("setup.exe", bytes);
        const std::string sig = peer_->sign("setup.exe", legacy);
        route["file"] = (peer_->dir() / "setup.exe").string();
        routes_["/setup.exe"] = route;
        routes_["/latest.json"] = {{"body", manifest(version, peer_->url("/setup.exe"), sig).dump()}};
        peer_->set_routes(routes_);
        return sig;
    }
    void serve_manifest(const nlohmann::json& m) {
        routes_["/latest.json"] = {{"body", m.dump()}};
        peer_->set_routes(routes_);
    }

    // The progress events since the last forget_progress().
    std::vector<nlohmann::json> progress_payloads() const {
        auto all = shell_->events_named("update-progress");
        return std::vector<nlohmann::json>(all.begin() + static_cast<std::ptrdiff_t>(progress_seen_), all.end());
    }
    void forget_progress() { progress_seen_ = shell_->events_named("update-progress").size(); }
    std::size_t shell_executes() const {
        std::size_t n = 0;
        for (const auto& c : standin::recorded_calls()) n += c.name == "ShellExecuteW";
        return n;
    }

    static UpdatePeer* peer_;
    std::unique_ptr<StandinWorld> world_;
    std::shared_ptr<worldtest::RecordingShell> shell_;
    shell::ShellHandle app_;
    std::shared_ptr<std::vector<int>> exits_;
    nlohmann::json routes_ = nlohmann::json::object();
    std::size_t progress_seen_ = 0;
};

UpdatePeer* UpdateTest::peer_ = nullptr;

const std::string kInstaller = "MZ" + std::string(5000, 'x');

TEST_F(UpdateTest, OnlyAGreaterVersionIsOffered) {
    const std::pair<const char*, bool> cases[] = {{"0.1.0", false}, {"0.1.0-rc.1", false}, {"0.0.9", false},
                                                  {"0.1.1", true},  {"0.10.0", true},      {"1.0.0-beta", true}};
    for (const auto& [version, offered] : cases) {
        serve_manifest(manifest(version, peer_->url("/setup.exe"), "sig"));
        auto found = check_update(app_);
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_EQ(found->has_value(), offered) << version;
        EXPECT_EQ(detail::update_pending_for_tests(), offered) << version;
        if (offered) {
            EXPECT_EQ((*found)->version, version);
        }
    }
}

TEST_F(UpdateTest, TheCheckPublishesWhatItFoundAndDropsAnOlderFind) {
    serve_manifest(manifest("0.2.0", peer_->url("/setup.exe"), "sig", "Первое\nВторое"));
    auto found = check_update(app_);
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ(update_info_json(**found).dump(), R"({"version":"0.2.0","notes":"Первое\nВторое","date":"2025-03-01"})");
    EXPECT_EQ(state::hub_get("update")["version"], "0.2.0");
    ASSERT_TRUE(detail::update_pending_for_tests());

    // Nothing newer any more: null everywhere, and the earlier find cannot be installed.
    serve_manifest(manifest("0.1.0", peer_->url("/setup.exe"), "sig"));
    found = check_update(app_);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(state::hub_get("update").is_null());
    EXPECT_FALSE(detail::update_pending_for_tests());
    EXPECT_EQ(install_update(app_).error(), "Сначала проверьте обновления");
}

TEST_F(UpdateTest, NotesAndDateMayBeMissing) {
    serve_manifest(manifest("0.2.0", peer_->url("/setup.exe"), "sig", std::nullopt, std::nullopt));
    auto found = check_update(app_);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(update_info_json(**found).dump(), R"({"version":"0.2.0","notes":"","date":null})");
}

TEST_F(UpdateTest, AFailedCheckKeepsTheEarlierFind) {
    serve_manifest(manifest("0.2.0", peer_->url("/setup.exe"), "sig"));
    ASSERT_TRUE(check_update(app_));
    const auto published = state::hub_get("update");

    routes_["/latest.json"] = {{"body", "<html>no json</html>"}};
    peer_->set_routes(routes_);
    auto failed = check_update(app_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(update_check_error(failed.error()), failed.error());
    EXPECT_TRUE(detail::update_pending_for_tests());
    EXPECT_EQ(state::hub_get("update"), published);

    // No entry for this platform is a failure too.
    serve_manifest({{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", {{"url", "x"}, {"signature", "y"}}}}}});
    EXPECT_FALSE(check_update(app_));
    EXPECT_EQ(state::hub_get("update"), published);
}

TEST_F(UpdateTest, ManifestAddressErrors) {
    struct Case {
        std::string url, error, reply;
    };
    // A label longer than 63 characters cannot be asked of any name server: the resolver
    // refuses it here, so no query leaves the machine.
    const std::string no_such_host = "https://" + std::string(70, 'a') + ".invalid/latest.json";
    const std::vector<Case> cases = {
        {"", "адрес обновлений: relative URL without a base", "адрес обновлений: relative URL without a base"},
        {"https://127.0.0.1:99999/", "адрес обновлений: invalid port number", "адрес обновлений: invalid port number"},
        {"http://127.0.0.1/latest.json", "The configured updater endpoint must use a secure protocol like `https`.",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {peer_->url("/missing.json"), "", kUnavailable},
        {"https://127.0.0.1:9/latest.json", "", kUnavailable},
        {no_such_host, "", kUnavailable},
    };
    for (const auto& c : cases) {
        ::setenv("KELVANE_UPDATE_URL", c.url.c_str(), 1);
        auto r = check_update(app_);
        ASSERT_FALSE(r) << c.url;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error(), c.error) << c.url;
        }
        EXPECT_EQ(update_check_error(r.error()), c.reply) << c.url << ": " << r.error();
    }
    EXPECT_FALSE(shell_->events().size() > 0 && !state::hub_get("update").is_null());
}

TEST_F(UpdateTest, TheUnavailableRuleReadsTheText) {
    const std::pair<const char*, const char*> cases[] = {
        {"status 404 Not Found", kUnavailable},
        {"failed to lookup address information: DNS", kUnavailable},
        {"Connection reset by peer", kUnavailable},
        {"status 500 Internal Server Error", "status 500 Internal Server Error"},
    };
    for (const auto& [text, reply] : cases) EXPECT_EQ(update_check_error(text), reply) << text;
}

TEST_F(UpdateTest, InstallNeedsAFreshCheck) {
    EXPECT_EQ(install_update(app_).error(), "Сначала проверьте обновления");

    serve_update("0.2.0", kInstaller, {{"status", 404}});
    ASSERT_TRUE(check_update(app_));
    EXPECT_EQ(install_update(app_).error(), "Download request failed with status: 404 Not Found");
    // The failed attempt used the update up.
    EXPECT_EQ(install_update(app_).error(), "Сначала проверьте обновления");
    EXPECT_TRUE(progress_payloads().empty());
}

TEST_F(UpdateTest, OfTwoInstallsAtOnceTheSecondFindsNothing) {
    serve_update("0.2.0", kInstaller, {{"chunks", 5}, {"delay_ms", 60}});
    ASSERT_TRUE(check_update(app_));
    auto first = std::async(std::launch::async, [&] { return install_update(app_); });
    while (detail::update_pending_for_tests()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(install_update(app_).error(), "Сначала проверьте обновления");
    auto installed = first.get();
    EXPECT_TRUE(installed) << installed.error();
    EXPECT_EQ(*exits_, std::vector<int>{0});
}

TEST_F(UpdateTest, ProgressIsPublishedPerChunk) {
    struct Case {
        const char* name;
        nlohmann::json route;
        std::string body;
        nlohmann::json total;
    };
    const std::vector<Case> cases = {
        {"length", {{"chunks", 4}, {"delay_ms", 40}}, kInstaller, kInstaller.size()},
        {"no length", {{"chunks", 4}, {"delay_ms", 40}, {"length", false}}, kInstaller, nullptr},
        {"plus sign", {{"length", "+123"}}, "MZ" + std::string(121, 'y'), 123},
    };
    for (const auto& c : cases) {
        forget_progress();
        serve_update("0.2.0", c.body, c.route);
        ASSERT_TRUE(check_update(app_)) << c.name;
        auto installed = install_update(app_);
        ASSERT_TRUE(installed) << c.name << ": " << installed.error();
        auto payloads = progress_payloads();
        ASSERT_FALSE(payloads.empty()) << c.name;
        std::uint64_t last = 0;
        for (const auto& p : payloads) {
            EXPECT_EQ(p["total"], c.total) << c.name;
            EXPECT_GT(p["done"].get<std::uint64_t>(), last) << c.name;
            last = p["done"].get<std::uint64_t>();
        }
        EXPECT_EQ(last, c.body.size()) << c.name;
        if (std::string(c.name) != "plus sign") {
            EXPECT_GE(payloads.size(), 2u) << c.name;
        }
    }
}

TEST_F(UpdateTest, ABadSignatureStartsNothing) {
    struct Case {
        const char* name;
        std::string error;
    };
    // Signed by another key; one byte changed after signing; the legacy form still verifies.
    peer_->write_file("setup.exe", kInstaller);
    const std::string other = peer_->sign("setup.exe", false, "other");
    const nlohmann::json route = {{"file", (peer_->dir() / "setup.exe").string()}};

    routes_["/setup.exe"] = route;
    routes_["/latest.json"] = {{"body", manifest("0.2.0", peer_->url("/setup.exe"), other).dump()}};
    peer_->set_routes(routes_);
    ASSERT_TRUE(check_update(app_));
    EXPECT_EQ(install_update(app_).error(), "The signature was created with a different key than the one provided");

    serve_update("0.2.0", kInstaller);
    std::string changed = kInstaller;
    changed[100] = 'z';
    peer_->write_file("setup.exe", changed);
    ASSERT_TRUE(check_update(app_));
    EXPECT_EQ(install_update(app_).error(), "The signature verification failed");

    EXPECT_EQ(shell_executes(), 0u);
    EXPECT_TRUE(exits_->empty());
    EXPECT_FALSE(desk::explorer_icons_ending()) << "the before-exit hook ran";

    serve_update("0.2.0", kInstaller, {}, /*legacy=*/true);
    ASSERT_TRUE(check_update(app_));
    auto installed = install_update(app_);
    EXPECT_TRUE(installed) << installed.error();
}

TEST_F(UpdateTest, AnInstallerBehindRedirectsDownloadsAndItsSignatureIsChecked) {
    // As release hosts answer: the manifest's address redirects, through another host name,
    // to where the file is; the signature covers what arrives at the end.
    const std::string sig = serve_update("0.2.0", kInstaller);
    const std::string moved = "https://localhost:" + std::to_string(peer_->port()) + "/setup.exe";
    auto redirect = [](const std::string& to) {
        return nlohmann::json{{"status", 302},
                              {"headers", nlohmann::json::array({nlohmann::json::array({"Location", to})})},
                              {"body", ""}};
    };
    routes_["/releases/latest/setup.exe"] = redirect("/cdn/setup.exe");
    routes_["/cdn/setup.exe"] = redirect(moved);
    routes_["/latest.json"] = {{"body", manifest("0.2.0", peer_->url("/releases/latest/setup.exe"), sig).dump()}};
    peer_->set_routes(routes_);
    ASSERT_TRUE(check_update(app_));
    auto installed = install_update(app_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(shell_executes(), 1u);

    // The file at the end changed after signing: refused, whatever led there.
    std::string changed = kInstaller;
    changed[100] = 'z';
    peer_->write_file("setup.exe", changed);
    ASSERT_TRUE(check_update(app_));
    EXPECT_EQ(install_update(app_).error(), "The signature verification failed");

    // A redirect to plain http is not followed.
    routes_["/cdn/setup.exe"] = redirect("http://127.0.0.1:" + std::to_string(peer_->port()) + "/setup.exe");
    peer_->set_routes(routes_);
    ASSERT_TRUE(check_update(app_));
    EXPECT_EQ(install_update(app_).error(),
              "the answer redirected to a non-https address (http); only https addresses are followed");
    EXPECT_EQ(shell_executes(), 1u);
}

TEST_F(UpdateTest, AnInstallerLargerThanTheCapIsRefusedAtItsFirstPiece) {
    // 300 MB announced: the download ends at once instead of filling the memory.
    serve_update("0.2.0", kInstaller, {{"length", "300000000"}, {"chunks", 2}, {"stall", true}});
    ASSERT_TRUE(check_update(app_));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(install_update(app_).error(), "the installer is larger than 268435456 bytes");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(shell_executes(), 0u);
}

TEST_F(UpdateTest, ABodyStillComingAfterTwentySecondsFails) {
    serve_update("0.2.0", kInstaller, {{"chunks", 10}, {"stall", true}});
    ASSERT_TRUE(check_update(app_));
    const auto start = std::chrono::steady_clock::now();
    auto r = install_update(app_);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    EXPECT_GE(took, std::chrono::seconds(19));
    EXPECT_EQ(shell_executes(), 0u);
    EXPECT_FALSE(desk::explorer_icons_ending());
}

// A registered bar and Explorer's icons hidden, as the running program has them.
struct RunningDesktop {
    platform::HWND bar;
    RunningDesktop() {
        bar = worldtest::plain_window();
        bar::register_bar_window({}, bar, 0, worldtest::monitor_info(0, 0, 1920, 1080, 1.0), bar::BarMetrics{});
        bar::set_app_bar_mode("bar-0", bar::BarMode::Pinned);
        bar::position_app_bar(bar);
        auto view = platform::open_desktop_folder_view();
        (*view)->SetCurrentFolderFlags(platform::FWF_NOICONS, platform::FWF_NOICONS);
        desk::set_explorer_icons_hidden(true);
    }
    static std::size_t appbars() { return standin::describe_screen()["appbars"].size(); }
    static bool icons_hidden() {
        auto view = platform::open_desktop_folder_view();
        return (*(*view)->GetCurrentFolderFlags() & platform::FWF_NOICONS) != 0;
    }
};

TEST_F(UpdateTest, AStartedInstallerEndsTheProgramWithTheDesktopGivenBack) {
    RunningDesktop desktop;
    ASSERT_EQ(RunningDesktop::appbars(), 1u);
    ASSERT_TRUE(RunningDesktop::icons_hidden());
    serve_update("0.2.0", kInstaller);
    ASSERT_TRUE(check_update(app_));
    standin::clear_recorded_calls();
    auto installed = install_update(app_);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(*exits_, std::vector<int>{0});
    EXPECT_EQ(RunningDesktop::appbars(), 0u);
    EXPECT_FALSE(RunningDesktop::icons_hidden());
    std::vector<standin::RecordedCall> starts;
    for (auto& c : standin::recorded_calls())
        if (c.name == "ShellExecuteW") starts.push_back(c);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args[0], "open");
    EXPECT_TRUE(starts[0].args[1].ends_with("Kelvane_0.2.0_x64-setup.exe")) << starts[0].args[1];
    EXPECT_EQ(starts[0].args[2], R"(/P /UPDATE /R /ARGS "--flag" "two words")");
    EXPECT_EQ(starts[0].args[4], "1");  // shown normally
    EXPECT_EQ(updatetest::read_text(starts[0].args[1]), kInstaller);
}

TEST_F(UpdateTest, AnInstallerWindowsRefusesGivesTheDesktopBackToTheProgram) {
    RunningDesktop desktop;
    serve_update("0.2.0", kInstaller);
    ASSERT_TRUE(check_update(app_));
    standin::clear_recorded_calls();
    standin::script_shell_execute_results({31});
    EXPECT_EQ(install_update(app_).error(), "no application is associated with the installer");

    EXPECT_TRUE(exits_->empty());
    // The bar is registered again and holds its strip; the icon rule may hide the icons again.
    EXPECT_EQ(RunningDesktop::appbars(), 1u);
    ASSERT_TRUE(bar::find_app_bar("bar-0"));
    EXPECT_EQ(bar::find_app_bar("bar-0")->mode, bar::BarMode::Pinned);
    EXPECT_FALSE(desk::explorer_icons_ending());
    // The installer and its folder are gone.
    std::string installer;
    for (auto& c : standin::recorded_calls())
        if (c.name == "ShellExecuteW") installer = c.args[1];
    ASSERT_FALSE(installer.empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(installer).parent_path()));
}

TEST_F(UpdateTest, TheCommandsReplyAsThePagesExpect) {
    auto table = build_command_table();
    auto run = [&](const char* name) {
        auto bound = table->find(name)->bind(app_, shell::Request("settings", name, "{}", shell::Responder()));
        return (*bound)();
    };
    ::setenv("KELVANE_UPDATE_URL", "https://127.0.0.1:9/latest.json", 1);
    EXPECT_EQ(run("update_check").error(), kUnavailable);
    ::setenv("KELVANE_UPDATE_URL", peer_->url("/latest.json").c_str(), 1);
    serve_manifest(manifest("0.2.0", peer_->url("/setup.exe"), "sig"));
    auto r = run("update_check");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<base::OrderedJson>(*r).dump(), R"({"version":"0.2.0","notes":"Новое","date":"2025-03-01"})");
    serve_manifest(manifest("0.1.0", peer_->url("/setup.exe"), "sig"));
    r = run("update_check");
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::get<base::Json>(*r).is_null());
    EXPECT_EQ(run("update_install").error(), "Сначала проверьте обновления");
}

}  // namespace
}  // namespace kelvane::core
