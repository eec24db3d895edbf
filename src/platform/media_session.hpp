#pragma once
// Windows Runtime media control: the system media transport controls session manager and
// its sessions (the players that publish what they play). Asynchronous operations are
// waited for: a completion handler signals an event the caller waits on without a limit.
// Change handlers run on the system's threads; each must only hand the news on.
//
// Stand-in: a model in media.json under the stand-in root (media_control.hpp), watched as
// audio.json is; play/pause and skips are written back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core_audio.hpp"

namespace kelvane::platform {

// GlobalSystemMediaTransportControlsSessionPlaybackStatus
inline constexpr int PlaybackStatusClosed = 0;
inline constexpr int PlaybackStatusOpened = 1;
inline constexpr int PlaybackStatusChanging = 2;
inline constexpr int PlaybackStatusStopped = 3;
inline constexpr int PlaybackStatusPlaying = 4;
inline constexpr int PlaybackStatusPaused = 5;

using EventToken = std::int64_t;

// GetTimelineProperties: time spans in 100 ns units; last_updated a FILETIME-style count
// since 1601. A value that cannot be read is 0.
struct TimelineProperties {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t position = 0;
    std::int64_t last_updated = 0;
};

class IMediaProperties {
public:
    virtual ~IMediaProperties() = default;
    virtual ComResult<std::string> Title() = 0;
    virtual ComResult<std::string> Artist() = 0;
    // Thumbnail, OpenReadAsync (waited), Size; then a DataReader's LoadAsync (waited) and
    // ReadBytes. Empty for a size of 0; an error when there is no thumbnail, or its size is
    // above max_size (nothing is read then).
    virtual ComResult<std::vector<std::uint8_t>> ReadThumbnail(std::uint64_t max_size) = 0;
};

class IMediaSession {
public:
    virtual ~IMediaSession() = default;
    virtual ComResult<std::string> SourceAppUserModelId() = 0;
    // TryGetMediaPropertiesAsync, waited; null when the player gives none.
    virtual ComResult<std::shared_ptr<IMediaProperties>> TryGetMediaProperties() = 0;
    // GetPlaybackInfo, then PlaybackStatus.
    virtual ComResult<int> PlaybackStatus() = 0;
    virtual ComResult<TimelineProperties> GetTimelineProperties() = 0;
    virtual ComResult<EventToken> add_MediaPropertiesChanged(std::function<void()> handler) = 0;
    virtual ComResult<EventToken> add_PlaybackInfoChanged(std::function<void()> handler) = 0;
    virtual ComResult<EventToken> add_TimelinePropertiesChanged(std::function<void()> handler) = 0;
    virtual void remove_MediaPropertiesChanged(EventToken token) = 0;
    virtual void remove_PlaybackInfoChanged(EventToken token) = 0;
    virtual void remove_TimelinePropertiesChanged(EventToken token) = 0;
    // Started, not waited for; the outcome is not read.
    virtual void TrySkipPreviousAsync() = 0;
    virtual void TryTogglePlayPauseAsync() = 0;
    virtual void TrySkipNextAsync() = 0;
};

class IMediaSessionManager {
public:
    virtual ~IMediaSessionManager() = default;
    // Every session that can be fetched, in the system's order.
    virtual ComResult<std::vector<std::shared_ptr<IMediaSession>>> GetSessions() = 0;
    // Null when there is none.
    virtual std::shared_ptr<IMediaSession> GetCurrentSession() = 0;
    virtual ComResult<EventToken> add_CurrentSessionChanged(std::function<void()> handler) = 0;
    virtual ComResult<EventToken> add_SessionsChanged(std::function<void()> handler) = 0;
};

// GlobalSystemMediaTransportControlsSessionManager.RequestAsync, waited.
ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager();

}  // namespace kelvane::platform
