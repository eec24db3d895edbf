// The loopback listener over BSD sockets.
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvane::platform {

namespace {

// Wraps a listening IPv4 socket and the connections it accepts, with each descriptor owned by an
// Impl whose destructor closes it. listen() makes the listener, accept() hands out connections,
// and read_some() and write_all() move bytes on them. Failures come back as the errno text or as
// false, and reading, writing or accepting on a moved-from or closed object fails without touching
// a descriptor.
std::string errno_text() { return std::strerror(errno); }

bool set_nonblock(int fd, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

}  // namespace

struct TcpConnection::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These members are defined here because unique_ptr needs the complete Impl to delete it.
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

std::expected<void, std::string> TcpConnection::set_blocking(std::chrono::milliseconds timeout) {
    if (!impl_ || impl_->fd < 0) return std::unexpected(std::string(std::strerror(EBADF)));
    if (!set_nonblock(impl_->fd, false)) return std::unexpected(errno_text());
    // A zero timeval would mean no timeout at all, so anything below 1 ms is raised to 1. For 1500
    // ms the result is 1 s and 500000 us.
    const auto ms = std::max<long long>(1, timeout.count());
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(errno_text());
    return {};
}

std::expected<std::string, std::string> TcpConnection::read_some(std::size_t max) {
    if (!impl_ || impl_->fd < 0) return std::unexpected(std::string(std::strerror(EBADF)));
    std::string buf(max, '\0');
    for (;;) {
        // 0 means the peer has finished sending, and the caller sees it as an empty string; a
        // receive timeout comes back as an error text.
        const ssize_t n = ::recv(impl_->fd, buf.data(), buf.size(), 0);
        if (n >= 0) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (errno == EINTR) continue;
        return std::unexpected(errno_text());
    }
}

bool TcpConnection::write_all(std::string_view bytes) {
    if (!impl_ || impl_->fd < 0) return false;
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what went out and sends the
        // rest. MSG_NOSIGNAL turns a closed peer into an error here, where SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(impl_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void TcpConnection::close() {
    if (impl_ && impl_->fd >= 0) {
        ::close(impl_->fd);
        // Stops Impl's destructor from closing the number again, which by then may belong to
        // another file.
        impl_->fd = -1;
    }
}

struct LoopbackListener::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

std::expected<LoopbackListener, std::string> LoopbackListener::listen(std::uint16_t port, int backlog) {
    auto impl = std::make_unique<Impl>();
    // impl owns the socket from here, so each early return below closes it, after errno has been
    // turned into text.
    impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->fd < 0) return std::unexpected(errno_text());
    // Lets a new listener take the port while closed connections of an earlier one wait
    // out TIME_WAIT; a second live listener is still refused.
    const int one = 1;
    ::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno_text());
    if (::listen(impl->fd, backlog) != 0) return std::unexpected(errno_text());
    return LoopbackListener(std::move(impl));
}

std::expected<void, std::string> LoopbackListener::set_non_blocking() {
    if (!impl_ || impl_->fd < 0 || !set_nonblock(impl_->fd, true)) return std::unexpected(errno_text());
    return {};
}

// An empty optional means there is no connection to take now; an error means the accept itself
// failed.
std::expected<std::optional<TcpConnection>, std::string> LoopbackListener::accept() {
    if (!impl_ || impl_->fd < 0) return std::unexpected(std::string(std::strerror(EBADF)));
    for (;;) {
        const int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            auto c = std::make_unique<TcpConnection::Impl>();
            c->fd = fd;
            return std::optional<TcpConnection>(TcpConnection(std::move(c)));
        }
        if (errno == EINTR) continue;
        // A connection that was reset before it was taken is no failure of the listener.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::nullopt;
        return std::unexpected(errno_text());
    }
}

void LoopbackListener::close() {
    if (impl_ && impl_->fd >= 0) {
        ::close(impl_->fd);
        impl_->fd = -1;
    }
}

}  // namespace kelvane::platform
