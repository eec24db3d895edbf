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

private:
    int server_ = -1, client_ = -1, accepted_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kelvane::netlog::test
