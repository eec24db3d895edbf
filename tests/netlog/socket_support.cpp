/*
 * Writes addresses in the kernel's hex form and opens real loopback connections for tests that
 * need live sockets. LoopbackPair makes the listener, the client and the accepted end in one
 * thread. SocketHolder then forks a child that inherits them, so it must be created while the pair
 * is alive.
 */
#include "netlog/socket_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kelvane::netlog::test {

std::string proc_hex_address(const std::string& text) {
    unsigned char bytes[16] = {};
    const bool six = text.find(':') != std::string::npos;
    if (inet_pton(six ? AF_INET6 : AF_INET, text.c_str(), bytes) != 1) return "bad-address";
    std::string out;
    for (int w = 0; w < (six ? 4 : 1); ++w) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes + 4 * w, 4);
        char word[9];
        std::snprintf(word, sizeof word, "%08X", v);
        out += word;
    }
    return out;
}

LoopbackPair::LoopbackPair() {
    server_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (server_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still zero here, so the kernel picks a free one, and getsockname stores it in
    // addr for the connect below.
    if (::bind(server_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server_, 1) != 0 ||
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes the connection before accept is called, so one thread can play
    // both sides.
    if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    accepted_ = ::accept(server_, nullptr, nullptr);
}

LoopbackPair::~LoopbackPair() {
    for (int fd : {accepted_, client_, server_})
        if (fd >= 0) ::close(fd);
}

std::uint64_t LoopbackPair::client_inode() const {
    struct stat st {};
    return client_ >= 0 && ::fstat(client_, &st) == 0 ? st.st_ino : 0;
}

// The pair needs no name here, because fork copies the descriptors anyway.
SocketHolder::SocketHolder(const LoopbackPair&) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child has copies of every descriptor; it waits for the pipe to close.
        ::close(fds[1]);
        char c;
        // The read ends once no write end is open, so the child had to close its own copy first.
        while (::read(fds[0], &c, 1) > 0) {}
        ::_exit(0);
    }
    ::close(fds[0]);
    release_ = fds[1];
}

SocketHolder::~SocketHolder() {
    // Closing comes before waiting: the child exits on that close, and the other order would hang.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace kelvane::netlog::test
