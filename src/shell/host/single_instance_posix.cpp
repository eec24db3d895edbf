// Single-instance rule on the stand-in: an flock'ed lock file says who runs, a
// Unix-domain socket beside it takes the later launches. Both live in a folder that
// only this user can enter, under the stand-in root when KELVANE_SIM_ROOT is set.
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/diag.hpp"

namespace kelvane::shell {
namespace {

std::string safe_name(std::string_view identifier) {
    std::string out;
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        out.push_back(ok ? c : '_');
    }
    return out.empty() ? std::string("app") : out;
}

std::string user_tmp_dir() { return "/tmp/kelvane-" + std::to_string(::getuid()); }

std::string rule_dir() {
    if (const char* root = std::getenv("KELVANE_SIM_ROOT"); root && *root) return std::string(root) + "/run";
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/kelvane";
    return user_tmp_dir();
}

std::string hex64(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

constexpr std::size_t kSunPathMax = sizeof(sockaddr_un{}.sun_path) - 1;

// A private folder: created if missing, owned by this user, closed to everyone else.
bool ensure_private_dir(const std::string& dir, std::string& error) {
    std::string partial;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            partial = dir.substr(0, i);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                error = "cannot create " + partial + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        error = dir + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        error = "cannot restrict " + dir;
        return false;
    }
    return true;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    if (path.size() > kSunPathMax) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads exactly n bytes before the deadline.
bool read_exact(int fd, char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < n) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t k = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

constexpr char kAck = 'K';
constexpr auto kReplyTimeout = std::chrono::seconds(10);

class PosixGuard final : public InstanceGuard {
public:
    PosixGuard(int lock_fd, int listen_fd, std::string socket_path, SecondLaunchCallback cb)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), callback_(std::move(cb)) {
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { listen(); });
    }

    ~PosixGuard() override {
        if (wake_[1] >= 0) {
            char c = 0;
            [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        }
        if (thread_.joinable()) thread_.join();
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
        ::close(lock_fd_);  // releases the lock last, after the socket is gone
    }

private:
    void listen() {
        for (;;) {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, wake_[0] >= 0 ? 2 : 1, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[1].revents & POLLIN)) return;
            if (!(p[0].revents & POLLIN)) continue;
            int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            serve(conn);
            ::close(conn);
        }
    }

    void serve(int conn) {
        if (!peer_is_same_user(conn)) {
            base::diag("shell", "single instance: refused a launch of another user");
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        unsigned char head[4];
        if (!read_exact(conn, reinterpret_cast<char*>(head), 4, deadline)) return;
        std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16) | (std::size_t(head[3]) << 24);
        if (len > kMaxSecondLaunchBytes) return;
        std::string body(len, '\0');
        if (!read_exact(conn, body.data(), len, deadline)) return;
        SecondLaunch launch;
        if (!decode_second_launch(body, launch)) {
            base::diag("shell", "single instance: unreadable hand-over dropped");
            return;
        }
        // The answer goes out before the launch is acted on: a `--quit` ends this process,
        // which must not happen before the launch has read that it was taken. The client
        // closes once it has.
        if (!write_all(conn, &kAck, 1, deadline)) return;
        wait_for_close(conn, deadline);
        if (callback_) callback_(std::move(launch));
    }

    static void wait_for_close(int conn, std::chrono::steady_clock::time_point deadline) {
        char c;
        while (read_exact(conn, &c, 1, deadline)) {}
    }

    int lock_fd_;
    int listen_fd_;
    std::string socket_path_;
    SecondLaunchCallback callback_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

ClaimResult unguarded(std::string error) {
    base::diag("shell", "single instance: " + error + "; running without the rule");
    ClaimResult r;
    r.error = std::move(error);
    return r;
}

ClaimResult hand_over(const std::string& socket_path, const SecondLaunch& self, std::chrono::milliseconds timeout) {
    ClaimResult result;
    result.outcome = ClaimOutcome::HandOverFailed;
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) {
        result.error = "socket path too long";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result.error = std::string("socket: ") + std::strerror(errno);
            return result;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        ::close(fd);
        fd = -1;
        // The running copy may hold the lock but not listen yet; try again until the deadline.
        if (remaining_ms(deadline) == 0) {
            result.error = std::string("the running copy cannot be reached: ") + std::strerror(err);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!peer_is_same_user(fd)) {
        ::close(fd);
        result.error = "the socket belongs to another user";
        return result;
    }
    const std::string msg = encode_second_launch(self);
    char ack = 0;
    // Reaching the running copy is bounded by the caller's time-out; once reached, its
    // answer gets a wait of its own, so a busy machine does not turn a taken hand-over
    // into a failed one.
    const auto reply_deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    const bool ok = msg.size() - 4 <= kMaxSecondLaunchBytes && write_all(fd, msg.data(), msg.size(), reply_deadline) &&
                    read_exact(fd, &ack, 1, reply_deadline) && ack == kAck;
    ::close(fd);
    if (!ok) {
        result.error = "the running copy did not take the hand-over";
        return result;
    }
    result.outcome = ClaimOutcome::HandedOver;
    return result;
}

}  // namespace

InstanceNames single_instance_names(std::string_view identifier) {
    const std::string dir = rule_dir();
    const std::string name = safe_name(identifier);
    InstanceNames names;
    names.lock = dir + "/" + name + ".lock";
    names.channel = dir + "/" + name + ".sock";
    if (names.channel.size() > kSunPathMax) names.channel = user_tmp_dir() + "/" + hex64(names.channel) + ".sock";
    return names;
}

ClaimResult claim_single_instance(const SingleInstanceOptions& options, const SecondLaunch& self,
                                  SecondLaunchCallback on_second_launch) {
    const InstanceNames names = single_instance_names(options.identifier);
    std::string error;
    const std::string lock_dir = names.lock.substr(0, names.lock.rfind('/'));
    const std::string sock_dir = names.channel.substr(0, names.channel.rfind('/'));
    if (!ensure_private_dir(lock_dir, error)) return unguarded(error);
    if (sock_dir != lock_dir && !ensure_private_dir(sock_dir, error)) return unguarded(error);

    int lock_fd = ::open(names.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return unguarded("cannot open " + names.lock + ": " + std::strerror(errno));
    int rc;
    do rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(lock_fd);
        if (err != EWOULDBLOCK) return unguarded(std::string("lock: ") + std::strerror(err));
        return hand_over(names.channel, self, options.reach_timeout);
    }

    sockaddr_un addr{};
    if (!fill_address(names.channel, addr)) {
        ::close(lock_fd);
        return unguarded("socket path too long");
    }
    ::unlink(names.channel.c_str());  // left by a copy that crashed
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 16) != 0) {
        const int err = errno;
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return unguarded("cannot listen on " + names.channel + ": " + std::strerror(err));
    }
    ::chmod(names.channel.c_str(), 0600);
    ClaimResult result;
    result.outcome = ClaimOutcome::Primary;
    result.guard = std::make_unique<PosixGuard>(lock_fd, listen_fd, names.channel, std::move(on_second_launch));
    return result;
}

}  // namespace kelvane::shell
