// The media session interfaces of media_session.hpp over the runtime's own objects.
#include "platform/detail/com_ref.hpp"
#include "platform/detail/winrt.hpp"

namespace kelvane::platform::winrt {

namespace {

template <class T>
using WinrtRef = platform::detail::ComRef<T>;

// Type signatures of the runtime classes and generic types used here.
constexpr const char* kSigManager =
    "rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager;"
    "{cace8eac-e86e-504a-ab31-5ff8ff1bce49})";
constexpr const char* kSigSession =
    "rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSession;{7148c835-9b14-5ae2-ab85-dc9b1c14e1a8})";
constexpr const char* kSigMediaProperties =
    "rc(Windows.Media.Control.GlobalSystemMediaTransportControlsSessionMediaProperties;"
    "{68856cf6-adb4-54b2-ac16-05837907acb6})";
constexpr const char* kSigStreamWithContentType = "{cc254827-4b3d-438f-9232-10c76bc7e038}";
constexpr const char* kSigCurrentSessionChangedArgs =
    "rc(Windows.Media.Control.CurrentSessionChangedEventArgs;{6969cb39-0bfa-5fe0-8d73-09cc5e5408e1})";
constexpr const char* kSigSessionsChangedArgs =
    "rc(Windows.Media.Control.SessionsChangedEventArgs;{bbf0cd32-42c4-5a58-b317-f34bbfbd26e0})";
constexpr const char* kSigMediaPropertiesChangedArgs =
    "rc(Windows.Media.Control.MediaPropertiesChangedEventArgs;{7d3741cb-adf0-5cef-91ba-cfabcdd77678})";
constexpr const char* kSigPlaybackInfoChangedArgs =
    "rc(Windows.Media.Control.PlaybackInfoChangedEventArgs;{786756c2-bc0d-50a5-8807-054291fef139})";
constexpr const char* kSigTimelineChangedArgs =
    "rc(Windows.Media.Control.TimelinePropertiesChangedEventArgs;{29033a2f-c923-5a77-bcaf-055ff415ad32})";
constexpr const char* kCompletedHandler = "{fcdcf02c-e5d8-4478-915a-4d90b74b83a5}";
constexpr const char* kTypedEventHandler = "{9de1c534-6ae1-11e0-84e1-18a905bcc53f}";

Guid completed_handler_iid(const char* result) {
    return parameterized_iid(std::string("pinterface(") + kCompletedHandler + ";" + result + ")");
}
Guid event_handler_iid(const char* sender, const char* args) {
    return parameterized_iid(std::string("pinterface(") + kTypedEventHandler + ";" + sender + ";" + args + ")");
}

ComError media_failure(const Runtime& rt, Hr hr, const char* what) {
    return ComError{hr, std::string(what) + ": " + rt.error_text(hr)};
}

ComResult<std::string> read_hstring(const Runtime& rt, Hr hr, Hstring text, const char* what) {
    if (failed(hr)) return std::unexpected(media_failure(rt, hr, what));
    return take_string(rt, text);
}

// Registers a handler that calls `handler` for an event of the object; the object keeps the
// only reference.
template <class Add>
ComResult<EventToken> add_winrt_event(const Runtime& rt, Add add, std::function<void()> handler, const Guid& iid,
                                      const char* what) {
    IEventHandlerAbi* h = make_event_handler(std::move(handler), iid);
    EventToken token = 0;
    const Hr hr = add(h, &token);
    h->Release();
    if (failed(hr)) return std::unexpected(media_failure(rt, hr, what));
    return token;
}

class WinrtProperties final : public IMediaProperties {
public:
    WinrtProperties(std::shared_ptr<const Runtime> rt, WinrtRef<IMediaPropertiesAbi> p)
        : rt_(std::move(rt)), p_(std::move(p)) {}

    ComResult<std::string> Title() override {
        Hstring s = nullptr;
        const Hr hr = p_->get_Title(&s);
        return read_hstring(*rt_, hr, s, "Title");
    }
    ComResult<std::string> Artist() override {
        Hstring s = nullptr;
        const Hr hr = p_->get_Artist(&s);
        return read_hstring(*rt_, hr, s, "Artist");
    }
    ComResult<std::vector<std::uint8_t>> ReadThumbnail(std::uint64_t max_size) override {
        WinrtRef<IStreamReferenceAbi> ref;
        if (Hr hr = p_->get_Thumbnail(ref.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "Thumbnail"));
        if (!ref) return std::unexpected(ComError{kPointer, "Thumbnail: none"});
        WinrtRef<IAsyncOperationAbi<IInspectableAbi*>> op;
        if (Hr hr = ref->OpenReadAsync(op.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "OpenReadAsync"));
        static const Guid kHandler = completed_handler_iid(kSigStreamWithContentType);
        auto opened = await_result(*rt_, op.get(), kHandler, "OpenReadAsync");
        if (!opened) return std::unexpected(opened.error());
        WinrtRef<IInspectableAbi> stream(*opened);
        if (!stream) return std::unexpected(ComError{kPointer, "OpenReadAsync: no stream"});
        WinrtRef<IRandomAccessStreamAbi> random;
        if (Hr hr = stream->QueryInterface(kIidRandomAccessStream, reinterpret_cast<void**>(random.put())); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "IRandomAccessStream"));
        std::uint64_t size = 0;
        if (Hr hr = random->get_Size(&size); failed(hr)) return std::unexpected(media_failure(*rt_, hr, "Size"));
        if (size > max_size) return std::unexpected(ComError{kFail, "Thumbnail: too large"});
        std::vector<std::uint8_t> bytes;
        if (size == 0) return bytes;
        if (Hr hr = rt_->read_stream(random.get(), size, bytes); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "Thumbnail read"));
        return bytes;
    }

private:
    std::shared_ptr<const Runtime> rt_;
    WinrtRef<IMediaPropertiesAbi> p_;
};

class WinrtSession final : public IMediaSession {
public:
    WinrtSession(std::shared_ptr<const Runtime> rt, WinrtRef<ISessionAbi> s) : rt_(std::move(rt)), s_(std::move(s)) {}

    ComResult<std::string> SourceAppUserModelId() override {
        Hstring id = nullptr;
        const Hr hr = s_->get_SourceAppUserModelId(&id);
        return read_hstring(*rt_, hr, id, "SourceAppUserModelId");
    }
    ComResult<std::shared_ptr<IMediaProperties>> TryGetMediaProperties() override {
        WinrtRef<IAsyncOperationAbi<IMediaPropertiesAbi*>> op;
        if (Hr hr = s_->TryGetMediaPropertiesAsync(op.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "TryGetMediaPropertiesAsync"));
        static const Guid kHandler = completed_handler_iid(kSigMediaProperties);
        auto got = await_result(*rt_, op.get(), kHandler, "TryGetMediaPropertiesAsync");
        if (!got) return std::unexpected(got.error());
        WinrtRef<IMediaPropertiesAbi> props(*got);
        if (!props) return std::shared_ptr<IMediaProperties>();
        return std::shared_ptr<IMediaProperties>(std::make_shared<WinrtProperties>(rt_, std::move(props)));
    }
    ComResult<int> PlaybackStatus() override {
        WinrtRef<IPlaybackInfoAbi> info;
        if (Hr hr = s_->GetPlaybackInfo(info.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "GetPlaybackInfo"));
        if (!info) return std::unexpected(ComError{kPointer, "GetPlaybackInfo: none"});
        std::int32_t status = 0;
        if (Hr hr = info->get_PlaybackStatus(&status); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "PlaybackStatus"));
        return int(status);
    }
    ComResult<TimelineProperties> GetTimelineProperties() override {
        WinrtRef<ITimelinePropertiesAbi> t;
        if (Hr hr = s_->GetTimelineProperties(t.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "GetTimelineProperties"));
        if (!t) return std::unexpected(ComError{kPointer, "GetTimelineProperties: none"});
        TimelineProperties out;
        auto read = [](Hr hr, std::int64_t v) { return failed(hr) ? 0 : v; };
        std::int64_t v = 0;
        Hr hr = t->get_StartTime(&v);
        out.start = read(hr, v);
        v = 0, hr = t->get_EndTime(&v);
        out.end = read(hr, v);
        v = 0, hr = t->get_Position(&v);
        out.position = read(hr, v);
        v = 0, hr = t->get_LastUpdatedTime(&v);
        out.last_updated = read(hr, v);
        return out;
    }
    ComResult<EventToken> add_MediaPropertiesChanged(std::function<void()> handler) override {
        static const Guid kIid = event_handler_iid(kSigSession, kSigMediaPropertiesChangedArgs);
        return add_winrt_event(
            *rt_, [&](IEventHandlerAbi* h, EventToken* t) { return s_->add_MediaPropertiesChanged(h, t); },
            std::move(handler), kIid, "MediaPropertiesChanged");
    }
    ComResult<EventToken> add_PlaybackInfoChanged(std::function<void()> handler) override {
        static const Guid kIid = event_handler_iid(kSigSession, kSigPlaybackInfoChangedArgs);
        return add_winrt_event(
            *rt_, [&](IEventHandlerAbi* h, EventToken* t) { return s_->add_PlaybackInfoChanged(h, t); },
            std::move(handler), kIid, "PlaybackInfoChanged");
    }
    ComResult<EventToken> add_TimelinePropertiesChanged(std::function<void()> handler) override {
        static const Guid kIid = event_handler_iid(kSigSession, kSigTimelineChangedArgs);
        return add_winrt_event(
            *rt_, [&](IEventHandlerAbi* h, EventToken* t) { return s_->add_TimelinePropertiesChanged(h, t); },
            std::move(handler), kIid, "TimelinePropertiesChanged");
    }
    void remove_MediaPropertiesChanged(EventToken token) override { s_->remove_MediaPropertiesChanged(token); }
    void remove_PlaybackInfoChanged(EventToken token) override { s_->remove_PlaybackInfoChanged(token); }
    void remove_TimelinePropertiesChanged(EventToken token) override { s_->remove_TimelinePropertiesChanged(token); }

    // The operations are started and let go: the player does the rest.
    void TrySkipPreviousAsync() override { start(&ISessionAbi::TrySkipPreviousAsync); }
    void TryTogglePlayPauseAsync() override { start(&ISessionAbi::TryTogglePlayPauseAsync); }
    void TrySkipNextAsync() override { start(&ISessionAbi::TrySkipNextAsync); }

private:
    void start(Hr (KELVANE_WINRT_CALL ISessionAbi::*method)(BoolOperation**)) {
        WinrtRef<BoolOperation> op;
        (s_.get()->*method)(op.put());
    }

    std::shared_ptr<const Runtime> rt_;
    WinrtRef<ISessionAbi> s_;
};

class WinrtManager final : public IMediaSessionManager {
public:
    WinrtManager(std::shared_ptr<const Runtime> rt, WinrtRef<IManagerAbi> m) : rt_(std::move(rt)), m_(std::move(m)) {}

    ComResult<std::vector<std::shared_ptr<IMediaSession>>> GetSessions() override {
        WinrtRef<IVectorViewAbi<ISessionAbi*>> list;
        if (Hr hr = m_->GetSessions(list.put()); failed(hr))
            return std::unexpected(media_failure(*rt_, hr, "GetSessions"));
        std::vector<std::shared_ptr<IMediaSession>> out;
        if (!list) return out;
        std::uint32_t n = 0;
        if (Hr hr = list->get_Size(&n); failed(hr)) return std::unexpected(media_failure(*rt_, hr, "GetSessions"));
        for (std::uint32_t i = 0; i < n; ++i) {
            WinrtRef<ISessionAbi> s;
            if (failed(list->GetAt(i, s.put())) || !s) continue;
            out.push_back(std::make_shared<WinrtSession>(rt_, std::move(s)));
        }
        return out;
    }
    std::shared_ptr<IMediaSession> GetCurrentSession() override {
        WinrtRef<ISessionAbi> s;
        if (failed(m_->GetCurrentSession(s.put())) || !s) return nullptr;
        return std::make_shared<WinrtSession>(rt_, std::move(s));
    }
    ComResult<EventToken> add_CurrentSessionChanged(std::function<void()> handler) override {
        static const Guid kIid = event_handler_iid(kSigManager, kSigCurrentSessionChangedArgs);
        return add_winrt_event(
            *rt_, [&](IEventHandlerAbi* h, EventToken* t) { return m_->add_CurrentSessionChanged(h, t); },
            std::move(handler), kIid, "CurrentSessionChanged");
    }
    ComResult<EventToken> add_SessionsChanged(std::function<void()> handler) override {
        static const Guid kIid = event_handler_iid(kSigManager, kSigSessionsChangedArgs);
        return add_winrt_event(
            *rt_, [&](IEventHandlerAbi* h, EventToken* t) { return m_->add_SessionsChanged(h, t); }, std::move(handler),
            kIid, "SessionsChanged");
    }

private:
    std::shared_ptr<const Runtime> rt_;
    WinrtRef<IManagerAbi> m_;
};

}  // namespace

ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager(Runtime runtime) {
    auto rt = std::make_shared<const Runtime>(std::move(runtime));
    constexpr const char* kWhat = "GlobalSystemMediaTransportControlsSessionManager";
    WinrtRef<IManagerStaticsAbi> statics;
    if (Hr hr = rt->get_activation_factory(kManagerClass, kIidManagerStatics, reinterpret_cast<void**>(statics.put()));
        failed(hr))
        return std::unexpected(media_failure(*rt, hr, kWhat));
    if (!statics) return std::unexpected(ComError{kPointer, std::string(kWhat) + ": no factory"});
    WinrtRef<IAsyncOperationAbi<IManagerAbi*>> op;
    if (Hr hr = statics->RequestAsync(op.put()); failed(hr))
        return std::unexpected(media_failure(*rt, hr, "RequestAsync"));
    static const Guid kHandler = completed_handler_iid(kSigManager);
    auto got = await_result(*rt, op.get(), kHandler, "RequestAsync");
    if (!got) return std::unexpected(got.error());
    WinrtRef<IManagerAbi> manager(*got);
    if (!manager) return std::unexpected(ComError{kPointer, "RequestAsync: no manager"});
    return std::shared_ptr<IMediaSessionManager>(std::make_shared<WinrtManager>(rt, std::move(manager)));
}

}  // namespace kelvane::platform::winrt
