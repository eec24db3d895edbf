#pragma once
// The media thread: follows the system media sessions, chooses the one the bar shows,
// publishes `media` and `media-sources`, keeps the cover for media_thumbnail and carries
// out the transport commands of media_control.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "media/channel.hpp"
#include "platform/media_session.hpp"
#include "shell/handle.hpp"

namespace kelvane::media {

enum class MediaCommand { Changed, Resync, Previous, PlayPause, Next };

SenderSlot<MediaCommand>& media_tx();

// A cover larger than this counts as none.
inline constexpr std::uint64_t kMaxCoverBytes = 16u << 20;

struct MediaState {
    std::string title;
    std::string artist;
    bool playing = false;
    std::string source;
    std::uint32_t thumb = 0;
    std::int64_t duration = 0;
    std::int64_t position = 0;
    std::int64_t at = 0;
};
base::OrderedJson media_state_json(const std::optional<MediaState>& state);

// The blocked list of `widget_opts.music.blocked`: its texts when it is a list, else none.
std::optional<std::vector<std::string>> blocked_sources(const base::Json& widget_opts);
bool is_allowed_source(const std::optional<std::string>& source,
                       const std::optional<std::vector<std::string>>& blocked);
std::shared_ptr<platform::IMediaSession> choose_media_session(platform::IMediaSessionManager& manager,
                                                              const std::optional<std::vector<std::string>>& blocked);

// The texts quoted and escaped, joined by ", " in brackets: ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& items);

// What the thread remembers between reads of one session: the last track and the cover
// generation.
struct CoverMemory {
    std::optional<std::pair<std::string, std::string>> track;  // artist, title
    std::uint32_t generation = 0;
};
// Reads the chosen session's state (none: publish null); replaces the held cover as the
// cover rule says.
std::optional<MediaState> read_media_state(platform::IMediaSession& session, CoverMemory& memory);

// The held cover's bytes, if any.
std::optional<std::vector<std::uint8_t>> media_cover();

// Where the thread's commands come from, with the time they take: the real channel, or a
// test's script on a fake clock.
class MediaCommandSource {
public:
    virtual ~MediaCommandSource() = default;
    enum class Got { Command, Timeout, Disconnected };
    // Waits at most `limit` for the next command.
    virtual Got next(std::chrono::milliseconds limit, MediaCommand& out) = 0;
};

// The outer and inner loops over a session manager, until the source disconnects. The
// blocked list is read afresh at every choice.
void media_loop(const shell::ShellHandle& app, platform::IMediaSessionManager& manager, MediaCommandSource& source,
                const std::function<std::optional<std::vector<std::string>>()>& blocked);

void media_thread(shell::ShellHandle app);

// media_control, media_thumbnail.
void register_media_commands(command::CommandTable& table);

namespace detail {
// Forgets the cover and the sender, as a fresh process would (tests only).
void media_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::media
