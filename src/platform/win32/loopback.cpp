// The loopback listener over Winsock.
#include "platform/loopback.hpp"
#include "platform/system.hpp"

// Winsock's header before any other of the system's (it brings <windows.h> itself).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include <mutex>

namespace kelvane::platform {

namespace {

std::string wsa_text(int code) {
    return platform::FormatMessageW(static_cast<DWORD>(code)).value_or("error " + std::to_string(code));
}
std::string last_text() { return wsa_text(::WSAGetLastError()); }

// Winsock starts once per process and stays up.
std::expected<void, std::string> start_winsock() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data{};
        rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (rc != 0) return std::unexpected(wsa_text(rc));
    return {};
}

bool set_nonblock(SOCKET s, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0;
}

}  // namespace

struct TcpConnection::Impl {
    SOCKET s = INVALID_SOCKET;
    ~Impl() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

std::expected<void, std::string> TcpConnection::set_blocking(std::chrono::milliseconds timeout) {
    if (!impl_ || impl_->s == INVALID_SOCKET) return std::unexpected(wsa_text(WSAENOTSOCK));
    if (!set_nonblock(impl_->s, false)) return std::unexpected(last_text());
    const ::DWORD ms = static_cast<::DWORD>(std::max<long long>(1, timeout.count()));
    if (::setsockopt(impl_->s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return std::unexpected(last_text());
    return {};
}

std::expected<std::string, std::string> TcpConnection::read_some(std::size_t max) {
    if (!impl_ || impl_->s == INVALID_SOCKET) return std::unexpected(wsa_text(WSAENOTSOCK));
    std::string buf(max, '\0');
    const int n = ::recv(impl_->s, buf.data(), static_cast<int>(buf.size()), 0);
    if (n == SOCKET_ERROR) return std::unexpected(last_text());
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool TcpConnection::write_all(std::string_view bytes) {
    if (!impl_ || impl_->s == INVALID_SOCKET) return false;
    while (!bytes.empty()) {
        const int n = ::send(impl_->s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void TcpConnection::close() {
    if (impl_ && impl_->s != INVALID_SOCKET) {
        ::closesocket(impl_->s);
        impl_->s = INVALID_SOCKET;
    }
}

struct LoopbackListener::Impl {
    SOCKET s = INVALID_SOCKET;
    ~Impl() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

std::expected<LoopbackListener, std::string> LoopbackListener::listen(std::uint16_t port, int backlog) {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    auto impl = std::make_unique<Impl>();
    impl->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (impl->s == INVALID_SOCKET) return std::unexpected(last_text());
    // No other socket may bind the port while this one holds it.
    const BOOL one = TRUE;
    ::setsockopt(impl->s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(impl->s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(last_text());
    if (::listen(impl->s, backlog) != 0) return std::unexpected(last_text());
    return LoopbackListener(std::move(impl));
}

std::expected<void, std::string> LoopbackListener::set_non_blocking() {
    if (!impl_ || impl_->s == INVALID_SOCKET || !set_nonblock(impl_->s, true)) return std::unexpected(last_text());
    return {};
}

std::expected<std::optional<TcpConnection>, std::string> LoopbackListener::accept() {
    if (!impl_ || impl_->s == INVALID_SOCKET) return std::unexpected(wsa_text(WSAENOTSOCK));
    const SOCKET s = ::accept(impl_->s, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK || code == WSAECONNRESET) return std::nullopt;
        return std::unexpected(wsa_text(code));
    }
    // An accepted socket takes the listener's non-blocking mode; the caller sets its own.
    auto c = std::make_unique<TcpConnection::Impl>();
    c->s = s;
    return std::optional<TcpConnection>(TcpConnection(std::move(c)));
}

void LoopbackListener::close() {
    if (impl_ && impl_->s != INVALID_SOCKET) {
        ::closesocket(impl_->s);
        impl_->s = INVALID_SOCKET;
    }
}

}  // namespace kelvane::platform
