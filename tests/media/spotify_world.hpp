#pragma once
// A stand-in world whose Spotify is the local fake: its CA in the stand-in's certificate
// store, the program's accounts service and Web API pointed at it, the token store and the
// fake's behaviour fresh for every test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "media/spotify.hpp"
#include "media/spotify_api.hpp"
#include "media/spotify_store.hpp"
#include "spotify_fake.hpp"
#include "support/standin_world.hpp"

namespace kelvane::mediatest {

namespace fs = std::filesystem;

class SpotifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = new SpotifyFake(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        media::detail::spotify_reset_for_tests();
        if (!fake_->ok()) GTEST_SKIP() << "no local TLS server (openssl or node missing)";
        const fs::path certs = world_.sim() / "certs";
        fs::create_directories(certs);
        fs::copy_file(fake_->ca_file(), certs / "test-ca.pem", fs::copy_options::overwrite_existing);
        media::detail::set_spotify_endpoints_for_tests(fake_->base_url(), fake_->base_url());
        media::detail::set_spotify_clock_for_tests([this] { return now_; });
        ASSERT_TRUE(fake_->configure({{"reset", true}}));
        fake_->clear_log();
    }
    void TearDown() override { media::detail::spotify_reset_for_tests(); }

    // A connected account whose access token is good for `left` more seconds.
    void connect(std::uint64_t left = 3600, std::string access = "valid") {
        media::Store s;
        s.client_id = "client-1";
        s.refresh = "ref-0";
        s.access = std::move(access);
        s.expires = now_ + left;
        s.user_id = "user-1";
        s.user_name = "Тест";
        media::spotify_store_save(s);
    }
    std::string file_text() const { return worldtest::read_text(world_.data_dir() / "spotify.json"); }

    static SpotifyFake* fake_;
    worldtest::StandinWorld world_;
    std::shared_ptr<worldtest::RecordingShell> shell_ = std::make_shared<worldtest::RecordingShell>();
    std::uint64_t now_ = 1'700'000'000;
};

inline SpotifyFake* SpotifyTest::fake_ = nullptr;

}  // namespace kelvane::mediatest
