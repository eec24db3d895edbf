#include "app_support.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/offline_env.hpp"
#include "platform/folder_view.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::apptest {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;
namespace standin = kelvane::platform::standin;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A file that is missing or cannot be opened reads as an empty string, with no error; screen_url
// and stderr_of build on that.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The folder must exist already, because an ofstream does not create it
// and a failed open goes unreported here.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A short root keeps the single-instance socket path well within its limit.
fs::path make_root() {
    // Process id and counter together make the name unique: the second root of process 4321 ends
    // in kva4321-1.
    static std::atomic<int> counter{0};
    auto dir = fs::temp_directory_path() /
               ("kva" + std::to_string(pf::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a folder kept from an earlier failed run may have the same name;
    // its files must not leak into this test.
    fs::remove_all(dir);
    fs::create_directories(dir / "sim");
    fs::create_directories(dir / "appdata");
    return dir;
}

struct UrlParts {
    std::uint16_t port = 0;
    std::string target;  // path and query
};

UrlParts split_url(const std::string& url) {
    // http://127.0.0.1:<port><target>
    const std::string prefix = "http://127.0.0.1:";
    UrlParts out;
    if (url.rfind(prefix, 0) != 0) return out;
    std::size_t i = prefix.size();
    std::size_t end = url.find('/', i);
    // With no slash after the port, end is npos and substr stops at the end of the text. std::stoi
    // throws if no digits follow the colon.
    out.port = static_cast<std::uint16_t>(std::stoi(url.substr(i, end - i)));
    out.target = end == std::string::npos ? "/" : url.substr(end);
    return out;
}

std::string host_of(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::unique_ptr<websocket::stream<tcp::socket>> open_ws(net::io_context& io, std::uint16_t port,
                                                        const std::string& target) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect({net::ip::address_v4::loopback(), port});
    const std::string origin = "http://" + host_of(port);
    // The Origin header names the host itself, as a browser would send it for a page from there.
    // The decorator is applied while the upgrade request is built, so it must be set before the
    // handshake.
    ws->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws->handshake(host_of(port), target);
    return ws;
}

// One frame, or nothing when the deadline passed or the connection closed.
std::optional<std::string> read_ws(net::io_context& io, websocket::stream<tcp::socket>& ws,
                                   Clock::time_point deadline) {
    // The read is asynchronous so that it can be given up at the deadline: run_for drives the
    // io_context only for the time left.
    beast::flat_buffer buf;
    bool done = false;
    beast::error_code result;
    ws.async_read(buf, [&](beast::error_code ec, std::size_t) {
        done = true;
        result = ec;
    });
    // An io_context that ran out of work in an earlier call stays stopped, and run_for would
    // return at once without this restart.
    io.restart();
    while (!done && Clock::now() < deadline) io.run_for(deadline - Clock::now());
    // The pending handler refers to buf, done and result on this stack frame. After the cancel it
    // has to run to its end before the function may return.
    if (!done) {
        beast::error_code ignored;
        ws.next_layer().cancel(ignored);
        io.restart();
        io.run();
        return std::nullopt;
    }
    if (result) return std::nullopt;
    return beast::buffers_to_string(buf.data());
}

}  // namespace

// The second monitor starts at x = 1920, the right edge of the first, so the two adjoin without a
// gap; it is lower and has no taskbar.
std::vector<MonitorSpec> two_monitors() {
    return {MonitorSpec{0, 0, 1920, 1080, 1.0, "bottom"}, MonitorSpec{1920, 0, 1280, 1024, 1.0, "none"}};
}

std::string program_path() { return KELVANE_PROGRAM; }
std::string panic_program_path() { return KELVANE_PANIC_PROGRAM; }

// ---- Desktop ----------------------------------------------------------------------------

Desktop::Desktop(std::vector<MonitorSpec> monitors) : root_(make_root()) {
    json list = json::array();
    for (const auto& m : monitors)
        list.push_back({{"x", m.x},
                        {"y", m.y},
                        {"width", m.width},
                        {"height", m.height},
                        {"scale", m.scale},
                        {"taskbar", m.taskbar}});
    // The monitor list has to be on disk before a copy is started, which the constructor ensures
    // by writing it here.
    write_text(sim() / "monitors.json", json{{"monitors", list}}.dump(2));
    // This test process reads the same stand-in files through the stand-in's interface.
    ::setenv("KELVANE_SIM_ROOT", sim().c_str(), 1);
    standin::reset();
}

Desktop::~Desktop() {
    // Copies still running are ended first, so none goes on writing into the tree while it is
    // removed.
    for (auto pid : started_)
        if (pf::process_exists(pid)) kill(pid);
    std::error_code ec;
    // After a failure the tree stays, with settings and stderr files, and its path is printed. The
    // error code overload keeps a failed removal from throwing out of the destructor.
    if (!::testing::Test::HasFailure())
        fs::remove_all(root_, ec);
    else
        std::fprintf(stderr, "[test] kept %s\n", root_.c_str());
}

void Desktop::write_settings(const json& settings) const {
    fs::create_directories(data_dir());
    write_text(data_dir() / "settings.json", settings.dump(2));
}

std::optional<json> Desktop::read_settings() const {
    if (!fs::exists(data_dir() / "settings.json")) return std::nullopt;
    // Broken JSON does not throw: it comes back as a discarded value. An empty optional therefore
    // means that the file is absent, not that it is unreadable JSON.
    return json::parse(read_text(data_dir() / "settings.json"), nullptr, false);
}

std::optional<fs::file_time_type> Desktop::settings_mtime() const {
    std::error_code ec;
    auto t = fs::last_write_time(data_dir() / "settings.json", ec);
    if (ec) return std::nullopt;
    return t;
}

pf::DWORD Desktop::start(const std::vector<std::string>& args, const std::string& program,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    // Numbered by the copies started so far, so the first writes to stderr-0.txt. A failed start
    // is not counted and its number is used again.
    const std::string err = (root_ / ("stderr-" + std::to_string(started_.size()) + ".txt")).string();
    pf::StartProcess request;
    // The shell takes the argument after the script as $0, here the stderr file, and the rest as
    // "$@". Both exec and env replace the running process instead of adding a child, so the pid
    // stays that of the program and kill and wait_exit reach it directly.
    request.argv = {"/bin/sh",
                    "-c",
                    "exec \"$@\" 2>\"$0\"",
                    err,
                    "/usr/bin/env",
                    "KELVANE_SIM_ROOT=" + sim().string(),
                    "APPDATA=" + (root_ / "appdata").string(),
                    "KELVANE_HOST_PORT=0"};
    // env reads NAME=value arguments up to the first one without an equals sign, which must be the
    // program. For a repeated name the last one wins, so the caller's variables override the
    // offline ones and the fixed ones above.
    for (const auto& [k, v] : testsupport::offline_env()) request.argv.push_back(k + "=" + v);
    for (const auto& [k, v] : env) request.argv.push_back(k + "=" + v);
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.working_dir = root_.string();
    auto pid = pf::start_process(request);
    EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error());
    if (!pid) return 0;
    started_.push_back(*pid);
    // Notes which stderr file belongs to the pid, for stderr_of to look up.
    write_text(root_ / ("stderr-pid-" + std::to_string(*pid)), err);
    return *pid;
}

std::optional<int> Desktop::wait_exit(pf::DWORD pid, int timeout_ms) const {
    auto outcome = pf::wait_for_process(pid, timeout_ms);
    // Empty also when the process ended but its exit code is not known.
    if (outcome.result != pf::WaitResult::Exited || !outcome.exit_code) return std::nullopt;
    return static_cast<int>(*outcome.exit_code);
}

std::string Desktop::stderr_of(pf::DWORD pid) const {
    // The inner read gives the name of the stderr file, the outer one its text. An unknown pid
    // gives an empty name and so an empty text.
    return read_text(read_text(root_ / ("stderr-pid-" + std::to_string(pid))));
}

void Desktop::kill(pf::DWORD pid) const {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waits up to 10 seconds for the process to be gone, because the destructor removes its
    // folders next.
    pf::wait_for_process(pid, 10000);
}

std::string Desktop::screen_url() const {
    const fs::path file = sim() / "screen-url";
    std::string text;
    // The file may be seen after it is created but before it has text, so an empty file counts as
    // not yet written.
    wait_for_files(sim(), [&] {
        text = fs::exists(file) ? read_text(file) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return !text.empty();
    });
    // ADD_FAILURE marks the test as failed but does not stop it; the caller then gets an empty
    // string.
    if (text.empty()) ADD_FAILURE() << "the program wrote no screen address";
    return text;
}

bool Desktop::icons_hidden() const {
    auto view = pf::open_desktop_folder_view();
    // False also stands for a folder view or flags that could not be read, so it does not prove
    // that the icons are shown.
    if (!view) return false;
    auto flags = (*view)->GetCurrentFolderFlags();
    return flags && (*flags & pf::FWF_NOICONS);
}

void Desktop::set_icons_hidden(bool hidden) const {
    auto view = pf::open_desktop_folder_view();
    ASSERT_TRUE(view.has_value());
    // The first argument is the mask: only the FWF_NOICONS bit changes. ASSERT_TRUE leaves just
    // this function, and the calling test goes on.
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(pf::FWF_NOICONS, hidden ? pf::FWF_NOICONS : 0).has_value());
}

json Desktop::appbars() const { return standin::describe_screen()["appbars"]; }

std::optional<Desktop::RunValue> Desktop::autostart_value() const {
    auto v = pf::RegGetValueW(pf::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Kelvane",
                              pf::RRF_RT_ANY);
    if (!v) return std::nullopt;
    // RRF_RT_ANY lets a value of any type through, so one of the wrong type shows up as this
    // marker text instead of looking absent.
    if (v->type != pf::REG_SZ) return RunValue{"<not REG_SZ>", v->byte_count};
    return RunValue{v->text, v->byte_count};
}

void Desktop::set_autostart_value(const std::string& text) const {
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Kelvane", text);
}

bool wait_for_files(const fs::path& dir, const std::function<bool()>& pred, std::chrono::seconds limit) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without inotify there is nothing to wait on, so the condition is checked just once.
    if (fd < 0) return pred();
    ::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY);
    const auto deadline = Clock::now() + limit;
    // The watch is set before this first check. A change that falls between the check and the poll
    // is then already queued and wakes the poll.
    bool ok = pred();
    while (!ok && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // A remainder such as 0.4 ms is cut to 0, which would make poll return at once; at least 1
        // ms is waited.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0) {
            char buf[4096];
            // Empties the non-blocking descriptor, so a burst of events costs one check and old
            // events do not wake the next poll.
            while (::read(fd, buf, sizeof buf) > 0) {}
        }
        // Runs after a poll timeout too, which gives the condition a last check at the deadline.
        ok = pred();
    }
    ::close(fd);
    return ok;
}

// ---- ScreenClient -----------------------------------------------------------------------

struct ScreenClient::Impl {
    // Declared before the stream so that it is destroyed after it: the socket uses this context
    // until its own destruction.
    net::io_context io;
    std::unique_ptr<websocket::stream<tcp::socket>> ws;
};

ScreenClient::ScreenClient(const std::string& screen_url) : impl_(std::make_unique<Impl>()) {
    auto parts = split_url(screen_url);
    port_ = parts.port;
    // /screen?key=K -> /screen/ws?key=K
    const auto q = parts.target.find('?');
    const std::string target = "/screen/ws" + (q == std::string::npos ? std::string() : parts.target.substr(q));
    impl_->ws = open_ws(impl_->io, port_, target);
    // Takes the first frame so that state() normally has content at once. If none comes, the state
    // stays null, which the helpers below accept.
    read_frame(Clock::now() + kEventWait);
}

ScreenClient::~ScreenClient() {
    // Closes the socket without a WebSocket closing handshake, so a program that has already ended
    // cannot hold up the test.
    beast::error_code ignored;
    if (impl_->ws) impl_->ws->next_layer().close(ignored);
}

bool ScreenClient::read_frame(Clock::time_point deadline) {
    auto text = read_ws(impl_->io, *impl_->ws, deadline);
    // False means the deadline passed or the connection ended. Any frame received gives true, even
    // one that is neither state nor reload, and wait_for then simply checks again.
    if (!text) return false;
    json frame = json::parse(*text, nullptr, false);
    if (frame.contains("state"))
        state_ = frame["state"];
    else if (frame.contains("reload") && frame["reload"].is_string())
        reloads_.push_back(frame["reload"]);
    return true;
}

void ScreenClient::choose_tray_item(std::uint32_t icon, std::uint32_t item) {
    impl_->ws->text(true);
    // Returns once the frame is written, not when the program has acted on it; a test has to wait
    // for the effect in a later state.
    impl_->ws->write(net::buffer(json{{"tray", {{"icon", icon}, {"item", item}}}}.dump()));
}

void ScreenClient::end_session() {
    impl_->ws->text(true);
    impl_->ws->write(net::buffer(json{{"session", "end"}}.dump()));
}

// ---- PageClient -------------------------------------------------------------------------

struct PageClient::Impl {
    net::io_context io;
    std::unique_ptr<websocket::stream<tcp::socket>> ws;
};

// The page carries its token and page number as JSON in a meta tag, and the bridge address is made
// from them: {"token":"T","page":3} leads to /bridge?view=T&page=3. A page without the tag throws.
PageClient::PageClient(std::uint16_t port, const std::string& url_path) : impl_(std::make_unique<Impl>()) {
    // The page request: its answer names this page load.
    tcp::socket socket(impl_->io);
    socket.connect({net::ip::address_v4::loopback(), port});
    http::request<http::empty_body> req{http::verb::get, url_path, 11};
    req.set(http::field::host, host_of(port));
    http::write(socket, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(socket, buf, res);
    const std::string body = res.body();
    const std::string marker = "name=\"kelvane-bridge\" content=\"";
    auto at = body.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no bridge meta in the page");
    at += marker.size();
    // Quotes inside the attribute are written as &quot;, so the first plain quote ends it.
    std::string attr = body.substr(at, body.find('"', at) - at);
    // Ampersands are restored after the quotes; the other way round, an escaped text "&amp;quot;"
    // would turn into a quote.
    for (std::size_t p; (p = attr.find("&quot;")) != std::string::npos;) attr.replace(p, 6, "\"");
    for (std::size_t p; (p = attr.find("&amp;")) != std::string::npos;) attr.replace(p, 5, "&");
    const json meta = json::parse(attr);
    const std::string target = "/bridge?view=" + meta["token"].get<std::string>() +
                               "&page=" + std::to_string(meta["page"].get<std::uint64_t>());
    impl_->ws = open_ws(impl_->io, port, target);
    impl_->ws->text(true);
    impl_->ws->write(net::buffer(std::string(R"({"loaded":true})")));
}

PageClient::~PageClient() {
    beast::error_code ignored;
    if (impl_->ws) impl_->ws->next_layer().close(ignored);
}

json PageClient::request(const std::string& command, const json& args) {
    const std::uint64_t id = next_id_++;
    impl_->ws->text(true);
    impl_->ws->write(net::buffer(json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
    // One deadline covers the whole wait, so a stream of other frames cannot extend it.
    const auto deadline = Clock::now() + kEventWait;
    while (auto text = read_ws(impl_->io, *impl_->ws, deadline)) {
        json frame = json::parse(*text, nullptr, false);
        // Frames for other ids are dropped. Ids start at 1, so a frame without an id, read as 0,
        // does not match.
        if (frame.is_object() && frame.value("id", std::uint64_t{0}) == id) return frame;
    }
    // A timeout and a closed connection give this same answer.
    return json{{"err", "no reply"}};
}

// ---- state helpers ----------------------------------------------------------------------

const json* window_titled(const json& state, const std::string& title) {
    // The result points into the caller's state, so it is invalid once a ScreenClient reads its
    // next state frame. A desktop object must have a "windows" member, because operator[] on a
    // const object may not be given a missing key.
    if (!state.contains("desktop") || !state["desktop"].is_object()) return nullptr;
    for (const auto& w : state["desktop"]["windows"])
        if (w.value("title", "") == title) return &w;
    return nullptr;
}

const json* view_labelled(const json& state, const std::string& label) {
    if (!state.contains("views")) return nullptr;
    for (const auto& v : state["views"])
        if (v.value("label", "") == label) return &v;
    return nullptr;
}

std::vector<std::string> view_labels(const json& state) {
    std::vector<std::string> out;
    if (!state.contains("views")) return out;
    // A view without a label adds an empty string, so the positions match those in the views list.
    for (const auto& v : state["views"]) out.push_back(v.value("label", ""));
    return out;
}

const json* window_of_view(const json& state, const std::string& label) {
    const json* view = view_labelled(state, label);
    // Null covers an unknown label, a state without a desktop object and, at the end, a handle
    // that no listed window has.
    if (!view || !state.contains("desktop") || !state["desktop"].is_object()) return nullptr;
    for (const auto& w : state["desktop"]["windows"])
        if (w.value("handle", std::uint64_t{0}) == (*view).value("handle", std::uint64_t{0})) return &w;
    return nullptr;
}

}  // namespace kelvane::apptest
