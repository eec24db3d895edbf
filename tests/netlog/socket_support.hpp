#pragma once
// Socket helpers of the stand-in tests, kept apart from the platform headers: Linux's
// socket headers define AF_INET and AF_INET6 as macros, which the Win32 names of
// platform/tcp_table.hpp would collide with.
#include <cstdint>
#include <string>

namespace kelvane::netlog::test {

// The address as /proc/net/tcp{,6} writes it (32-bit words in host order, in hex).
std::string proc_hex_address(const std::string& text);

// An established TCP connection of this process over 127.0.0.1.
class LoopbackPair {
public:
    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    bool ok() const { return accepted_ >= 0; }
    // The server's port, host order (the client's remote port).
    std::uint16_t port() const { return port_; }
    // The inode of the client's socket, as /proc/net/tcp names it.
    std::uint64_t client_inode() const;

private:
    int server_ = -1, client_ = -1, accepted_ = -1;
    std::uint16_t port_ = 0;
};

// A child process holding copies of a pair's sockets until the holder is destroyed, so the
// connection outlives the pair.
class SocketHolder {
public:
    explicit SocketHolder(const LoopbackPair& pair);
    ~SocketHolder();
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    bool ok() const { return pid_ > 0; }

private:
    int pid_ = -1;
    int release_ = -1;  // closing it lets the child end
};

}  // namespace kelvane::netlog::test
