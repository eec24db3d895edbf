/*
 * Accepts WebSocket connections on a free loopback port and sends each message back with the type
 * it came in. The constructor listens before it starts the thread, so port() is valid and clients
 * can connect as soon as the object exists. Accepting, the sessions and the closing of the
 * acceptor share that one thread, so none of them needs a lock.
 */
#pragma once
// A plain Boost.Beast WebSocket echo server on 127.0.0.1: the yardstick the browser host's
// round trip is measured against. Same threading as the host (one io thread, coroutines,
// no Nagle delay), none of its checks or bookkeeping.
#include <cstdint>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace kelvane::bench {

class RawEchoServer {
public:
    RawEchoServer() {
        namespace net = boost::asio;
        using tcp = net::ip::tcp;
        acceptor_.open(tcp::v4());
        acceptor_.bind({net::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        // Binding to port 0 lets the system choose a free port; its number is known only from the
        // bound socket.
        port_ = acceptor_.local_endpoint().port();
        net::co_spawn(io_, accept_loop(), net::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RawEchoServer() {
        // Closed on the io thread because accept_loop uses the acceptor there. stop() makes run()
        // return even while sessions wait for a message, so join() does not depend on clients
        // leaving.
        boost::asio::post(io_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
            io_.stop();
        });
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    boost::asio::awaitable<void> accept_loop() {
        namespace net = boost::asio;
        for (;;) {
            boost::system::error_code ec;
            auto sock = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
            if (ec) co_return;
            net::co_spawn(io_, session(std::move(sock)), net::detached);
        }
    }
    static boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket sock) {
        namespace net = boost::asio;
        namespace beast = boost::beast;
        boost::system::error_code ec;
        sock.set_option(net::ip::tcp::no_delay(true), ec);
        beast::websocket::stream<beast::tcp_stream> ws(std::move(sock));
        co_await ws.async_accept(net::redirect_error(net::use_awaitable, ec));
        beast::flat_buffer buf;
        while (!ec) {
            // async_read appends to the buffer, so without this the second echo would carry the
            // first message as well.
            buf.clear();
            co_await ws.async_read(buf, net::redirect_error(net::use_awaitable, ec));
            if (ec) break;
            ws.text(ws.got_text());
            co_await ws.async_write(buf.data(), net::redirect_error(net::use_awaitable, ec));
        }
    }

    // Declared before acceptor_, which is built on it and has to be destroyed first.
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace kelvane::bench
