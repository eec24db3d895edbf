#include "media/media_sessions.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "state/hub.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

namespace kelvane::media {

using namespace std::chrono_literals;

SenderSlot<MediaCommand>& media_tx() {
    static SenderSlot<MediaCommand> slot;
    return slot;
}

namespace {

struct Cover {
    std::mutex mu;
    std::optional<std::vector<std::uint8_t>> bytes;
};
Cover& cover() {
    static Cover c;
    return c;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> media_cover() {
    std::lock_guard guard(cover().mu);
    return cover().bytes;
}

base::OrderedJson media_state_json(const std::optional<MediaState>& s) {
    if (!s) return nullptr;
    base::OrderedJson o = base::OrderedJson::object();
    o["title"] = s->title;
    o["artist"] = s->artist;
    o["playing"] = s->playing;
    o["source"] = s->source;
    o["thumb"] = s->thumb;
    o["duration"] = s->duration;
    o["position"] = s->position;
    o["at"] = s->at;
    return o;
}

std::optional<std::vector<std::string>> blocked_sources(const base::Json& widget_opts) {
    if (!widget_opts.is_object()) return std::nullopt;
    auto music = widget_opts.find("music");
    if (music == widget_opts.end() || !music->is_object()) return std::nullopt;
    auto blocked = music->find("blocked");
    if (blocked == music->end() || !blocked->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *blocked)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

bool is_allowed_source(const std::optional<std::string>& source,
                       const std::optional<std::vector<std::string>>& blocked) {
    if (!source) return false;
    if (blocked) return std::find(blocked->begin(), blocked->end(), *source) == blocked->end();
    std::string lower = *source;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    static constexpr std::string_view words[] = {"music",  "spotify", "aimp",   "foobar",    "winamp",
                                                 "deezer", "tidal",   "itunes", "soundcloud"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

namespace {
std::optional<std::string> source_of(platform::IMediaSession& s) {
    auto r = s.SourceAppUserModelId();
    return r ? std::optional<std::string>(*r) : std::nullopt;
}
bool playing(platform::IMediaSession& s) {
    auto st = s.PlaybackStatus();
    return st && *st == platform::PlaybackStatusPlaying;
}
}  // namespace

std::shared_ptr<platform::IMediaSession> choose_media_session(platform::IMediaSessionManager& manager,
                                                              const std::optional<std::vector<std::string>>& blocked) {
    auto sessions = manager.GetSessions();
    std::vector<std::shared_ptr<platform::IMediaSession>> list = sessions ? *sessions : decltype(list){};
    std::vector<std::shared_ptr<platform::IMediaSession>> allowed;
    for (auto& s : list)
        if (s && is_allowed_source(source_of(*s), blocked)) allowed.push_back(s);
    for (auto& s : allowed)
        if (playing(*s)) return s;
    if (auto current = manager.GetCurrentSession(); current && is_allowed_source(source_of(*current), blocked))
        return current;
    return allowed.empty() ? nullptr : allowed.front();
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (unsigned char c : items[i]) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
        }
        out += '"';
    }
    return out + "]";
}

std::optional<MediaState> read_media_state(platform::IMediaSession& session, CoverMemory& memory) {
    auto props = session.TryGetMediaProperties();
    if (!props || !*props) return std::nullopt;
    platform::IMediaProperties& p = **props;
    MediaState s;
    s.title = p.Title().value_or(std::string());
    if (s.title.empty()) return std::nullopt;
    s.artist = p.Artist().value_or(std::string());
    s.playing = playing(session);

    const auto track = std::make_pair(s.artist, s.title);
    const bool same_track = memory.track && *memory.track == track;
    bool held;
    {
        std::lock_guard guard(cover().mu);
        held = cover().bytes.has_value();
    }
    if (!(same_track && held)) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (auto read = p.ReadThumbnail(kMaxCoverBytes); read && !read->empty() && read->size() <= kMaxCoverBytes)
            bytes = std::move(*read);
        if (!same_track || bytes) ++memory.generation;
        {
            std::lock_guard guard(cover().mu);
            cover().bytes = std::move(bytes);
            held = cover().bytes.has_value();
        }
        memory.track = track;
    }
    s.thumb = held ? memory.generation : 0;

    if (auto t = session.GetTimelineProperties()) {
        const std::int64_t start = t->start / 10000, end = t->end / 10000, pos = t->position / 10000;
        if (start < end) {
            s.duration = end - start;
            s.position = std::max<std::int64_t>(0, pos - start);
            s.at = (t->last_updated - 116444736000000000LL) / 10000;
        }
    }
    s.source = session.SourceAppUserModelId().value_or(std::string());
    return s;
}

void media_loop(const shell::ShellHandle& app, platform::IMediaSessionManager& manager, MediaCommandSource& source,
                const std::function<std::optional<std::vector<std::string>>()>& blocked) {
    std::shared_ptr<platform::IMediaSession> chosen;
    platform::EventToken tokens[3] = {0, 0, 0};
    CoverMemory memory;
    auto release = [&] {
        if (!chosen) return;
        chosen->remove_MediaPropertiesChanged(tokens[0]);
        chosen->remove_PlaybackInfoChanged(tokens[1]);
        chosen->remove_TimelinePropertiesChanged(tokens[2]);
        chosen.reset();
    };
    struct Release {
        std::function<void()> f;
        ~Release() { f(); }
    } on_exit{release};

    for (;;) {
        release();
        std::vector<std::string> sources;
        if (auto list = manager.GetSessions())
            for (auto& s : *list)
                if (s)
                    if (auto id = source_of(*s)) sources.push_back(*id);
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        base::diag("media", "players: " + debug_list(sources));
        base::OrderedJson list = base::OrderedJson::array();
        for (auto& s : sources) list.push_back(s);
        state::hub_publish_ordered(app, "media-sources", list);

        chosen = choose_media_session(manager, blocked());
        if (chosen) {
            auto changed = [] { media_tx().send(MediaCommand::Changed); };
            auto a = chosen->add_MediaPropertiesChanged(changed);
            auto b = a ? chosen->add_PlaybackInfoChanged(changed) : decltype(a)(std::unexpected(a.error()));
            auto c = b ? chosen->add_TimelinePropertiesChanged(changed) : decltype(b)(std::unexpected(b.error()));
            if (!c) throw std::runtime_error(c.error().text());
            tokens[0] = *a, tokens[1] = *b, tokens[2] = *c;
        }

        bool resync = false;
        while (!resync) {
            std::optional<MediaState> state;
            if (chosen) state = read_media_state(*chosen, memory);
            state::hub_publish_ordered(app, "media", media_state_json(state));

            std::vector<MediaCommand> batch;
            for (;;) {
                MediaCommand first{};
                const auto got = source.next(3000ms, first);
                if (got == MediaCommandSource::Got::Disconnected) return;
                if (got == MediaCommandSource::Got::Command) {
                    batch.push_back(first);
                    break;
                }
                auto again = choose_media_session(manager, blocked());
                const auto was = chosen ? source_of(*chosen) : std::nullopt;
                const auto now = again ? source_of(*again) : std::nullopt;
                const bool same = (chosen && again && was && now && *was == *now) || (!chosen && !again);
                if (!same) {
                    batch.push_back(MediaCommand::Resync);
                    break;
                }
            }
            for (;;) {
                MediaCommand more{};
                const auto got = source.next(60ms, more);
                if (got == MediaCommandSource::Got::Disconnected) return;
                if (got == MediaCommandSource::Got::Timeout) break;
                batch.push_back(more);
            }
            for (MediaCommand cmd : batch) {
                switch (cmd) {
                case MediaCommand::Changed: break;
                case MediaCommand::Previous:
                    if (chosen) chosen->TrySkipPreviousAsync();
                    break;
                case MediaCommand::PlayPause:
                    if (chosen) chosen->TryTogglePlayPauseAsync();
                    break;
                case MediaCommand::Next:
                    if (chosen) chosen->TrySkipNextAsync();
                    break;
                case MediaCommand::Resync: resync = true; break;
                }
            }
        }
    }
}

namespace {

class ChannelSource final : public MediaCommandSource {
public:
    explicit ChannelSource(Channel<MediaCommand>::Receiver rx) : rx_(std::move(rx)) {}
    Got next(std::chrono::milliseconds limit, MediaCommand& out) override {
        bool timed_out = false;
        auto v = rx_.recv_for(limit, timed_out);
        if (v) {
            out = *v;
            return Got::Command;
        }
        return timed_out ? Got::Timeout : Got::Disconnected;
    }

private:
    Channel<MediaCommand>::Receiver rx_;
};

}  // namespace

void media_thread(shell::ShellHandle app) {
    auto [tx, rx] = Channel<MediaCommand>::make();
    media_tx().set_once(tx);
    // The slot and the handlers keep the channel open; this copy would keep it for ever.
    tx = Channel<MediaCommand>::Sender();
    try {
        if (auto com = platform::co_initialize_multithreaded(); !com) throw std::runtime_error(com.error().text());
        auto manager = platform::request_media_session_manager();
        if (!manager) throw std::runtime_error(manager.error().text());
        auto on_change = [] { media_tx().send(MediaCommand::Resync); };
        if (auto r = (*manager)->add_CurrentSessionChanged(on_change); !r) throw std::runtime_error(r.error().text());
        if (auto r = (*manager)->add_SessionsChanged(on_change); !r) throw std::runtime_error(r.error().text());
        ChannelSource source(std::move(rx));
        media_loop(app, **manager, source, [] { return blocked_sources(state::settings_load().widget_opts); });
    } catch (const std::exception& e) {
        base::diag("media", e.what());
    }
}

void register_media_commands(command::CommandTable& t) {
    using namespace command;
    t.add("media_control", CommandMode::Main, args(arg::text("action")), [](const CommandContext&, std::string action) {
        if (action == "play_pause")
            media_tx().send(MediaCommand::PlayPause);
        else if (action == "previous")
            media_tx().send(MediaCommand::Previous);
        else if (action == "next")
            media_tx().send(MediaCommand::Next);
    });
    t.add("media_thumbnail", CommandMode::Main, [](const CommandContext&) -> std::expected<shell::Bytes, std::string> {
        auto bytes = media_cover();
        if (!bytes) return std::unexpected(std::string("no cover"));
        return shell::Bytes(bytes->begin(), bytes->end());
    });
}

namespace detail {
void media_reset_for_tests() {
    media_tx().reset();
    std::lock_guard guard(cover().mu);
    cover().bytes.reset();
}
}  // namespace detail

}  // namespace kelvane::media
