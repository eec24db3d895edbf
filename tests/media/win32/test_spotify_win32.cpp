// The Spotify pieces that lean on Windows itself, run under Wine: the token store through
// DPAPI, and the sign-in's Winsock listener answering a client of the host system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/spotify_store.hpp"
#include "platform/loopback.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace media = kelvane::media;
namespace pf = kelvane::platform;

TEST(SpotifyWin32, TheStoreRoundTripsThroughDpapi) {
    const fs::path root = fs::temp_directory_path() / ("kelvane-spotify-" + std::to_string(pf::GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(root);
    ASSERT_EQ(::_putenv_s("APPDATA", root.string().c_str()), 0);
    const media::Store s{"cid", "refresh-secret", "access-secret", 42, "uid", "Имя"};
    media::spotify_store_save(s);
    std::ifstream in(root / "Kelvane" / "spotify.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\"refresh\": \"dpapi:"), std::string::npos) << text.str();
    media::detail::spotify_store_reset_for_tests();
    EXPECT_EQ(media::spotify_store_load(), s);
    in.close();
    media::detail::spotify_store_reset_for_tests();
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(SpotifyWin32, TheListenerAnswersAHostClient) {
    constexpr std::uint16_t port = 43829;
    auto listener = pf::LoopbackListener::listen(port, 128);
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(listener->set_non_blocking());
    // A second listener on the same port is refused while the first holds it.
    EXPECT_FALSE(pf::LoopbackListener::listen(port, 1));

    // Wine starts a program of the host system (an ELF file) like any other; it writes the
    // answer's head where both sides can read it.
    const std::string head = "/tmp/kelvane-wine-curl-" + std::to_string(pf::GetCurrentProcessId()) + ".txt";
    const fs::path head_here = "Z:" + head;
    fs::remove(head_here);
    auto curl = pf::start_process({{"Z:\\usr\\bin\\curl", "-s", "-o", "/dev/null", "-D", head,
                                    "http://127.0.0.1:" + std::to_string(port) + "/favicon.ico"}});
    if (!curl) GTEST_SKIP() << "the host's curl cannot be started: " << curl.error();
    std::optional<pf::TcpConnection> conn;
    for (int i = 0; i < 200 && !conn; ++i) {
        auto got = listener->accept();
        ASSERT_TRUE(got) << got.error();
        if (*got)
            conn = std::move(*got);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(conn) << "no connection came";
    ASSERT_TRUE(conn->set_blocking(std::chrono::milliseconds(5000)));
    std::string request;
    while (request.find('\n') == std::string::npos) {
        auto chunk = conn->read_some(1024);
        ASSERT_TRUE(chunk) << chunk.error();
        if (chunk->empty()) break;
        request += *chunk;
    }
    EXPECT_TRUE(request.starts_with("GET /favicon.ico HTTP/1.1\r\n")) << request;
    EXPECT_TRUE(conn->write_all("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    conn->close();
    // The host's process is not one Wine can wait for: its output tells that it got the answer.
    std::string got;
    for (int i = 0; i < 200 && got.find("\r\n\r\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(head_here, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        got = text.str();
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 404 Not Found\r\n")) << got;
    std::error_code ec;
    fs::remove(head_here, ec);
}

}  // namespace
