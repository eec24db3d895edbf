#pragma once
// A TCP listener on the loopback interface and the connections it accepts (BSD sockets on
// the stand-in, Winsock on Windows). Errors are the system's own text of the error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

class TcpConnection {
public:
    struct Impl;
    explicit TcpConnection(std::unique_ptr<Impl> impl);
    TcpConnection(TcpConnection&&) noexcept;
    TcpConnection& operator=(TcpConnection&&) noexcept;
    ~TcpConnection();  // closes

    // Blocking reads that give up after `timeout` without a byte.
    std::expected<void, std::string> set_blocking(std::chrono::milliseconds timeout);
    // Up to `max` bytes; "" at the end of the stream. A time-out is an error too.
    std::expected<std::string, std::string> read_some(std::size_t max);
    // Every byte, or false.
    bool write_all(std::string_view bytes);
    void close();

private:
    std::unique_ptr<Impl> impl_;
};

class LoopbackListener {
public:
    struct Impl;
    // Bound to 127.0.0.1:port and listening. The port stays this process's alone while the
    // listener lives (no second listener shares it).
    static std::expected<LoopbackListener, std::string> listen(std::uint16_t port, int backlog);
    LoopbackListener(LoopbackListener&&) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) noexcept;
    ~LoopbackListener();  // closes

    std::expected<void, std::string> set_non_blocking();
    // A waiting connection; nothing when none waits (non-blocking mode).
    std::expected<std::optional<TcpConnection>, std::string> accept();
    void close();

private:
    explicit LoopbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::platform
