// The hand-declared Windows Runtime layer: type-signature IIDs, strings, the waits for
// asynchronous operations, and the media session adapters driven over small objects of the
// test's own that keep the runtime's contracts (reference counts, completion handlers).
#include <gtest/gtest.h>

#include <thread>

#include "platform/detail/winrt.hpp"

namespace kelvane::platform::winrt {
namespace {

using namespace std::chrono_literals;

std::string hex(const std::array<std::uint8_t, 20>& d) {
    std::string out;
    char b[3];
    for (auto v : d) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

TEST(WinrtIids, Sha1AndTypeSignatures) {
    EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Longer than one block, and a length that pads into a second one.
    EXPECT_EQ(hex(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(guid_signature(kIidManagerStatics), "{2050c4ee-11a0-57de-aed7-c97c70338245}");

    const struct {
        const char* signature;
        const char* iid;
    } cases[] = {
        {"pinterface({faa585ea-6214-4217-afda-7f46de5869b3};rc(Windows.Media.Control."
         "GlobalSystemMediaTransportControlsSession;{7148c835-9b14-5ae2-ab85-dc9b1c14e1a8}))",
         "{6c594bfe-b3dd-5f1d-a78f-3a2d9e937ca3}"},
        {"pinterface({faa585ea-6214-4217-afda-7f46de5869b3};string)", "{e2fcc7c1-3bfc-5a0b-b2b0-72e769d1cb7e}"},
        {"pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};string)", "{2f13c006-a03a-5f69-b090-75a43e33423e}"},
        {"pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};b1)", "{cdb5efb3-5788-509d-9be1-71ccb8a3362a}"},
        {"pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};b1)", "{c1d3d1a2-ae17-5a5f-b5a2-bdcc8844889a}"},
    };
    for (const auto& c : cases) EXPECT_EQ(guid_signature(parameterized_iid(c.signature)), c.iid) << c.signature;
}

// Every object of the test's runtime counts itself, so a test can see that the adapters
// released what they were handed.
std::atomic<int> g_live{0};
std::atomic<int> g_strings{0};

template <class... Ifaces>
class Fake : public Ifaces... {
public:
    Fake() { ++g_live; }
    virtual ~Fake() { --g_live; }
    Hr KELVANE_WINRT_CALL QueryInterface(const Guid& iid, void** out) override {
        if (void* p = find(iid)) {
            *out = p;
            AddRef();
            return kOk;
        }
        *out = nullptr;
        return kNoInterface;
    }
    std::uint32_t KELVANE_WINRT_CALL AddRef() override { return ++refs_; }
    std::uint32_t KELVANE_WINRT_CALL Release() override {
        const std::uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    Hr KELVANE_WINRT_CALL GetIids(std::uint32_t*, Guid**) { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL GetRuntimeClassName(Hstring*) { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL GetTrustLevel(std::int32_t*) { return kNotImplemented; }
    std::uint32_t refs() const { return refs_; }

protected:
    virtual void* find(const Guid& iid) {
        using First = std::tuple_element_t<0, std::tuple<Ifaces...>>;
        return iid == kIidUnknown ? static_cast<IUnknownAbi*>(static_cast<First*>(this)) : nullptr;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
};

Hstring make_string(std::u16string text) {
    ++g_strings;
    return new std::u16string(std::move(text));
}

// An asynchronous operation that ends when the test says so, on the test's thread of choice.
template <class R>
class FakeOperation final : public Fake<IAsyncOperationAbi<R>, IAsyncInfoAbi> {
public:
    ~FakeOperation() override {
        if (handler_) handler_->Release();
        if constexpr (std::is_pointer_v<R>)
            if (result_) result_->Release();
    }
    Hr KELVANE_WINRT_CALL put_Completed(IAsyncCompletedHandlerAbi* handler) override {
        AsyncStatus now;
        {
            std::lock_guard guard(mu_);
            if (handler_) return static_cast<Hr>(0x80000018);  // E_ILLEGAL_DELEGATE_ASSIGNMENT
            handler->AddRef();
            handler_ = handler;
            now = status_;
        }
        if (now != AsyncStatus::Started) handler->Invoke(static_cast<IAsyncInfoAbi*>(this), now);
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_Completed(IAsyncCompletedHandlerAbi**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL GetResults(R* out) override {
        std::lock_guard guard(mu_);
        if (status_ != AsyncStatus::Completed) return static_cast<Hr>(0x8000000E);  // E_ILLEGAL_METHOD_CALL
        *out = result_;
        if constexpr (std::is_pointer_v<R>)
            if (result_) result_->AddRef();
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_Id(std::uint32_t* id) override {
        *id = 1;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_Status(AsyncStatus* s) override {
        std::lock_guard guard(mu_);
        *s = status_;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_ErrorCode(Hr* code) override {
        *code = error_;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL Cancel() override {
        cancelled = true;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL Close() override { return kOk; }

    // Ends the operation (the result's reference passes to it).
    void finish(AsyncStatus status, R result = R{}, Hr error = kOk) {
        IAsyncCompletedHandlerAbi* h;
        {
            std::lock_guard guard(mu_);
            status_ = status;
            result_ = result;
            error_ = error;
            h = handler_;
        }
        if (h) h->Invoke(static_cast<IAsyncInfoAbi*>(this), status);
    }
    bool has_handler() {
        std::lock_guard guard(mu_);
        return handler_ != nullptr;
    }
    std::atomic<bool> cancelled{false};

protected:
    void* find(const Guid& iid) override {
        if (iid == kIidAsyncInfo) return static_cast<IAsyncInfoAbi*>(this);
        return iid == kIidUnknown ? static_cast<IUnknownAbi*>(static_cast<IAsyncInfoAbi*>(this)) : nullptr;
    }

private:
    std::mutex mu_;
    AsyncStatus status_ = AsyncStatus::Started;
    R result_{};
    Hr error_ = kOk;
    IAsyncCompletedHandlerAbi* handler_ = nullptr;
};

Runtime test_runtime() {
    Runtime rt;
    rt.string_buffer = [](Hstring h) { return std::u16string_view(*static_cast<std::u16string*>(h)); };
    rt.delete_string = [](Hstring h) {
        --g_strings;
        delete static_cast<std::u16string*>(h);
    };
    rt.error_text = [](Hr hr) { return "failure " + std::to_string(hr & 0xFFFF); };
    rt.wait_limit = 2s;
    return rt;
}

class WinrtTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(g_live.load(), 0) << "objects left unreleased";
        EXPECT_EQ(g_strings.load(), 0) << "strings left undeleted";
    }
    Runtime rt = test_runtime();
};

TEST_F(WinrtTest, StringsAreConvertedAndDeleted) {
    EXPECT_EQ(take_string(rt, nullptr), "");
    EXPECT_EQ(take_string(rt, make_string(u"Кино — Группа крови")), "Кино — Группа крови");
    // A lone surrogate from a player becomes U+FFFD; the rest stays.
    EXPECT_EQ(take_string(rt, make_string(std::u16string(u"a") + char16_t(0xD800) + u"b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(WinrtTest, WaitsForOperations) {
    const Guid handler_iid = parameterized_iid("pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};u4)");
    struct Case {
        const char* name;
        std::function<void(FakeOperation<std::uint32_t>&, std::vector<std::thread>&)> drive;
        std::optional<Hr> error;  // none: the result 7 is expected
    };
    const Case cases[] = {
        {"already complete", [](auto& op, auto&) { op.finish(AsyncStatus::Completed, 7); }, std::nullopt},
        {"completes later on another thread",
         [](auto& op, auto& threads) {
             op.AddRef();
             threads.emplace_back([&op] {
                 while (!op.has_handler()) std::this_thread::sleep_for(1ms);
                 std::this_thread::sleep_for(20ms);
                 op.finish(AsyncStatus::Completed, 7);
                 op.Release();
             });
         },
         std::nullopt},
        {"fails with its code",
         [](auto& op, auto& threads) {
             op.AddRef();
             threads.emplace_back([&op] {
                 while (!op.has_handler()) std::this_thread::sleep_for(1ms);
                 op.finish(AsyncStatus::Error, 0, static_cast<Hr>(0x80070005));
                 op.Release();
             });
         },
         static_cast<Hr>(0x80070005)},
        {"cancelled", [](auto& op, auto&) { op.finish(AsyncStatus::Canceled); }, kCancelled},
    };
    for (const auto& c : cases) {
        auto* op = new FakeOperation<std::uint32_t>();
        std::vector<std::thread> threads;
        c.drive(*op, threads);
        auto got = await_result(rt, static_cast<IAsyncOperationAbi<std::uint32_t>*>(op), handler_iid, "Load");
        for (auto& t : threads) t.join();
        if (c.error) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().code, *c.error) << c.name;
            EXPECT_EQ(got.error().message.rfind("Load: ", 0), 0u) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error().text();
            EXPECT_EQ(*got, 7u) << c.name;
        }
        op->Release();
    }
}

TEST_F(WinrtTest, AWaitAtItsLimitCancelsAndOutlivesALateCompletion) {
    rt.wait_limit = 50ms;
    auto* op = new FakeOperation<std::uint32_t>();
    const auto start = std::chrono::steady_clock::now();
    auto got = await_result(rt, static_cast<IAsyncOperationAbi<std::uint32_t>*>(op), Guid{}, "RequestAsync");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, kTimeout);
    EXPECT_TRUE(op->cancelled);
    // The runtime may still call the handler after the waiter gave up.
    op->finish(AsyncStatus::Canceled);
    op->Release();
}

// The media control objects of the test's runtime.
class FakeStream final : public Fake<IRandomAccessStreamAbi> {
public:
    explicit FakeStream(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    Hr KELVANE_WINRT_CALL get_Size(std::uint64_t* size) override {
        *size = bytes.size();
        return kOk;
    }
    std::vector<std::uint8_t> bytes;

protected:
    void* find(const Guid& iid) override {
        return iid == kIidUnknown || iid == kIidRandomAccessStream ? static_cast<IRandomAccessStreamAbi*>(this)
                                                                   : nullptr;
    }
};

std::atomic<int> g_stream_reads{0};

class FakeStreamReference final : public Fake<IStreamReferenceAbi> {
public:
    explicit FakeStreamReference(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Hr KELVANE_WINRT_CALL OpenReadAsync(IAsyncOperationAbi<IInspectableAbi*>** out) override {
        auto* op = new FakeOperation<IInspectableAbi*>();
        op->finish(AsyncStatus::Completed, new FakeStream(bytes_));
        *out = op;
        return kOk;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

class FakeProperties final : public Fake<IMediaPropertiesAbi> {
public:
    std::u16string title, artist;
    std::optional<std::vector<std::uint8_t>> thumbnail;
    Hr KELVANE_WINRT_CALL get_Title(Hstring* v) override {
        *v = make_string(title);
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_Subtitle(Hstring*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_AlbumArtist(Hstring*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_Artist(Hstring* v) override {
        // An empty text comes as the null string.
        *v = artist.empty() ? nullptr : make_string(artist);
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_AlbumTitle(Hstring*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_TrackNumber(std::int32_t*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_Genres(IInspectableAbi**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_AlbumTrackCount(std::int32_t*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_PlaybackType(IInspectableAbi**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_Thumbnail(IStreamReferenceAbi** v) override {
        *v = thumbnail ? new FakeStreamReference(*thumbnail) : nullptr;
        return kOk;
    }
};

class FakePlaybackInfo final : public Fake<IPlaybackInfoAbi> {
public:
    explicit FakePlaybackInfo(std::int32_t status) : status_(status) {}
    Hr KELVANE_WINRT_CALL get_Controls(IInspectableAbi**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_PlaybackStatus(std::int32_t* v) override {
        *v = status_;
        return kOk;
    }

private:
    std::int32_t status_;
};

class FakeTimeline final : public Fake<ITimelinePropertiesAbi> {
public:
    Hr KELVANE_WINRT_CALL get_StartTime(std::int64_t* v) override { return (*v = 10'000'000, kOk); }
    Hr KELVANE_WINRT_CALL get_EndTime(std::int64_t* v) override { return (*v = 2'000'000'000, kOk); }
    Hr KELVANE_WINRT_CALL get_MinSeekTime(std::int64_t*) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL get_MaxSeekTime(std::int64_t*) override { return kNotImplemented; }
    // An unreadable position counts as 0.
    Hr KELVANE_WINRT_CALL get_Position(std::int64_t* v) override { return (*v = 99, kFail); }
    Hr KELVANE_WINRT_CALL get_LastUpdatedTime(std::int64_t* v) override {
        return (*v = 133'000'000'000'000'000LL, kOk);
    }
};

// Handlers registered with an event source, which the test raises.
struct EventSource {
    std::mutex mu;
    std::vector<std::pair<EventToken, IEventHandlerAbi*>> handlers;
    EventToken next = 100;
    Hr add(IEventHandlerAbi* h, EventToken* token) {
        std::lock_guard guard(mu);
        h->AddRef();
        handlers.emplace_back(*token = ++next, h);
        return kOk;
    }
    Hr remove(EventToken token) {
        std::lock_guard guard(mu);
        for (auto it = handlers.begin(); it != handlers.end(); ++it)
            if (it->first == token) {
                it->second->Release();
                handlers.erase(it);
                return kOk;
            }
        return kFail;
    }
    void raise() {
        std::lock_guard guard(mu);
        for (auto& [token, h] : handlers) h->Invoke(nullptr, nullptr);
    }
    ~EventSource() {
        for (auto& [token, h] : handlers) h->Release();
    }
};

class FakeSession final : public Fake<ISessionAbi> {
public:
    std::u16string source;
    FakeProperties* properties = nullptr;  // owned; null: the player gives none
    std::int32_t status = PlaybackStatusPaused;
    EventSource media_changed, playback_changed, timeline_changed;
    std::atomic<int> skips_next{0}, skips_previous{0}, toggles{0};

    ~FakeSession() override {
        if (properties) properties->Release();
    }
    Hr KELVANE_WINRT_CALL get_SourceAppUserModelId(Hstring* v) override {
        *v = make_string(source);
        return kOk;
    }
    Hr KELVANE_WINRT_CALL TryGetMediaPropertiesAsync(IAsyncOperationAbi<IMediaPropertiesAbi*>** out) override {
        auto* op = new FakeOperation<IMediaPropertiesAbi*>();
        if (properties) properties->AddRef();
        // Completes on another thread, as the system's operations do.
        op->AddRef();
        std::thread([op, p = properties] {
            while (!op->has_handler()) std::this_thread::sleep_for(1ms);
            op->finish(AsyncStatus::Completed, p);
            op->Release();
        }).detach();
        *out = op;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL GetTimelineProperties(ITimelinePropertiesAbi** v) override {
        *v = new FakeTimeline();
        return kOk;
    }
    Hr KELVANE_WINRT_CALL GetPlaybackInfo(IPlaybackInfoAbi** v) override {
        *v = new FakePlaybackInfo(status);
        return kOk;
    }
    Hr started(BoolOperation** out, std::atomic<int>& count) {
        ++count;
        auto* op = new FakeOperation<std::uint8_t>();
        op->finish(AsyncStatus::Completed, 1);
        *out = op;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL TryPlayAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryPauseAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryStopAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryRecordAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryFastForwardAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryRewindAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TrySkipNextAsync(BoolOperation** out) override { return started(out, skips_next); }
    Hr KELVANE_WINRT_CALL TrySkipPreviousAsync(BoolOperation** out) override { return started(out, skips_previous); }
    Hr KELVANE_WINRT_CALL TryChangeChannelUpAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryChangeChannelDownAsync(BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryTogglePlayPauseAsync(BoolOperation** out) override { return started(out, toggles); }
    Hr KELVANE_WINRT_CALL TryChangeAutoRepeatModeAsync(std::int32_t, BoolOperation**) override {
        return kNotImplemented;
    }
    Hr KELVANE_WINRT_CALL TryChangePlaybackRateAsync(double, BoolOperation**) override { return kNotImplemented; }
    Hr KELVANE_WINRT_CALL TryChangeShuffleActiveAsync(std::uint8_t, BoolOperation**) override {
        return kNotImplemented;
    }
    Hr KELVANE_WINRT_CALL TryChangePlaybackPositionAsync(std::int64_t, BoolOperation**) override {
        return kNotImplemented;
    }
    Hr KELVANE_WINRT_CALL add_TimelinePropertiesChanged(IEventHandlerAbi* h, EventToken* t) override {
        return timeline_changed.add(h, t);
    }
    Hr KELVANE_WINRT_CALL remove_TimelinePropertiesChanged(EventToken t) override { return timeline_changed.remove(t); }
    Hr KELVANE_WINRT_CALL add_PlaybackInfoChanged(IEventHandlerAbi* h, EventToken* t) override {
        return playback_changed.add(h, t);
    }
    Hr KELVANE_WINRT_CALL remove_PlaybackInfoChanged(EventToken t) override { return playback_changed.remove(t); }
    Hr KELVANE_WINRT_CALL add_MediaPropertiesChanged(IEventHandlerAbi* h, EventToken* t) override {
        return media_changed.add(h, t);
    }
    Hr KELVANE_WINRT_CALL remove_MediaPropertiesChanged(EventToken t) override { return media_changed.remove(t); }
};

class FakeSessionList final : public Fake<IVectorViewAbi<ISessionAbi*>> {
public:
    std::vector<FakeSession*> items;  // a null item cannot be fetched
    ~FakeSessionList() override {
        for (auto* s : items)
            if (s) s->Release();
    }
    Hr KELVANE_WINRT_CALL GetAt(std::uint32_t i, ISessionAbi** out) override {
        if (i >= items.size()) return static_cast<Hr>(0x8000000B);  // E_BOUNDS
        if (!items[i]) return kFail;
        items[i]->AddRef();
        *out = items[i];
        return kOk;
    }
    Hr KELVANE_WINRT_CALL get_Size(std::uint32_t* n) override {
        *n = std::uint32_t(items.size());
        return kOk;
    }
};

class FakeManager final : public Fake<IManagerAbi> {
public:
    std::vector<FakeSession*> sessions;  // owned
    FakeSession* current = nullptr;      // one of them, or none
    EventSource current_changed, sessions_changed;
    ~FakeManager() override {
        for (auto* s : sessions)
            if (s) s->Release();
    }
    Hr KELVANE_WINRT_CALL GetCurrentSession(ISessionAbi** out) override {
        if (current) current->AddRef();
        *out = current;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL GetSessions(IVectorViewAbi<ISessionAbi*>** out) override {
        auto* list = new FakeSessionList();
        for (auto* s : sessions) {
            if (s) s->AddRef();
            list->items.push_back(s);
        }
        *out = list;
        return kOk;
    }
    Hr KELVANE_WINRT_CALL add_CurrentSessionChanged(IEventHandlerAbi* h, EventToken* t) override {
        return current_changed.add(h, t);
    }
    Hr KELVANE_WINRT_CALL remove_CurrentSessionChanged(EventToken t) override { return current_changed.remove(t); }
    Hr KELVANE_WINRT_CALL add_SessionsChanged(IEventHandlerAbi* h, EventToken* t) override {
        return sessions_changed.add(h, t);
    }
    Hr KELVANE_WINRT_CALL remove_SessionsChanged(EventToken t) override { return sessions_changed.remove(t); }
};

class FakeStatics final : public Fake<IManagerStaticsAbi> {
public:
    explicit FakeStatics(FakeManager* manager) : manager_(manager) {}
    ~FakeStatics() override {
        if (manager_) manager_->Release();
    }
    Hr KELVANE_WINRT_CALL RequestAsync(IAsyncOperationAbi<IManagerAbi*>** out) override {
        auto* op = new FakeOperation<IManagerAbi*>();
        op->AddRef();
        manager_->AddRef();
        std::thread([op, m = manager_] {
            std::this_thread::sleep_for(20ms);
            op->finish(AsyncStatus::Completed, m);
            op->Release();
        }).detach();
        *out = op;
        return kOk;
    }

private:
    FakeManager* manager_;
};

// The detached completion threads of the fakes end soon after the call they serve.
void settle() {
    for (int i = 0; i < 500 && g_live.load() != 0; ++i) std::this_thread::sleep_for(2ms);
}

TEST_F(WinrtTest, AMissingManagerClassIsAnError) {
    rt.get_activation_factory = [](std::u16string_view name, const Guid& iid, void** out) {
        EXPECT_EQ(name, kManagerClass);
        EXPECT_EQ(iid, kIidManagerStatics);
        *out = nullptr;
        return kClassNotRegistered;
    };
    auto manager = request_media_session_manager(rt);
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().code, kClassNotRegistered);
    EXPECT_EQ(manager.error().message.rfind("GlobalSystemMediaTransportControlsSessionManager: ", 0), 0u);
}

TEST_F(WinrtTest, SessionsReadThroughTheAdapters) {
    auto* manager = new FakeManager();
    auto* paused = new FakeSession();
    paused->source = u"Spotify.exe";
    paused->properties = new FakeProperties();
    paused->properties->title = std::u16string(u"Трек ") + char16_t(0xDC00);
    paused->properties->artist = u"Artist";
    paused->properties->thumbnail = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    auto* playing = new FakeSession();
    playing->source = u"Chrome";
    playing->status = PlaybackStatusPlaying;
    manager->sessions = {paused, nullptr, playing};
    manager->current = paused;

    rt.get_activation_factory = [manager](std::u16string_view, const Guid& iid, void** out) {
        if (iid != kIidManagerStatics) return kNoInterface;
        manager->AddRef();
        *out = static_cast<IManagerStaticsAbi*>(new FakeStatics(manager));
        return kOk;
    };
    rt.read_stream = [](IUnknownAbi* stream, std::uint64_t size, std::vector<std::uint8_t>& out) {
        ++g_stream_reads;
        auto& bytes = static_cast<FakeStream*>(static_cast<IRandomAccessStreamAbi*>(stream))->bytes;
        out.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
        return kOk;
    };
    {
        auto got = request_media_session_manager(rt);
        ASSERT_TRUE(got) << got.error().text();
        auto& m = **got;

        auto sessions = m.GetSessions();
        ASSERT_TRUE(sessions);
        ASSERT_EQ(sessions->size(), 2u) << "the item that cannot be fetched is left out";
        auto& first = *(*sessions)[0];
        EXPECT_EQ(first.SourceAppUserModelId().value_or("?"), "Spotify.exe");
        EXPECT_EQ(first.PlaybackStatus().value_or(-1), PlaybackStatusPaused);
        EXPECT_EQ((*sessions)[1]->PlaybackStatus().value_or(-1), PlaybackStatusPlaying);
        ASSERT_TRUE(m.GetCurrentSession());
        EXPECT_EQ(m.GetCurrentSession()->SourceAppUserModelId().value_or("?"), "Spotify.exe");

        auto props = first.TryGetMediaProperties();
        ASSERT_TRUE(props && *props);
        EXPECT_EQ((*props)->Title().value_or("?"), "Трек \xEF\xBF\xBD");
        EXPECT_EQ((*props)->Artist().value_or("?"), "Artist");
        auto cover = (*props)->ReadThumbnail(1024);
        ASSERT_TRUE(cover) << cover.error().text();
        EXPECT_EQ(*cover, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
        EXPECT_FALSE((*props)->ReadThumbnail(3)) << "a cover above the limit";
        EXPECT_EQ(g_stream_reads.load(), 1) << "nothing is read of a cover above the limit";

        auto none = (*sessions)[1]->TryGetMediaProperties();
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << "a player that gives no properties";

        auto t = first.GetTimelineProperties();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->start, 10'000'000);
        EXPECT_EQ(t->end, 2'000'000'000);
        EXPECT_EQ(t->position, 0) << "an unreadable value counts as 0";
        EXPECT_EQ(t->last_updated, 133'000'000'000'000'000LL);

        std::atomic<int> changed{0}, resync{0};
        auto token = first.add_MediaPropertiesChanged([&] { ++changed; });
        ASSERT_TRUE(token);
        ASSERT_TRUE(first.add_PlaybackInfoChanged([&] { ++changed; }));
        ASSERT_TRUE(m.add_SessionsChanged([&] { ++resync; }));
        std::thread([&] { paused->media_changed.raise(); }).join();
        paused->playback_changed.raise();
        manager->sessions_changed.raise();
        EXPECT_EQ(changed.load(), 2);
        EXPECT_EQ(resync.load(), 1);
        first.remove_MediaPropertiesChanged(*token);
        paused->media_changed.raise();
        EXPECT_EQ(changed.load(), 2) << "a removed handler is not called";

        first.TrySkipNextAsync();
        first.TrySkipPreviousAsync();
        first.TryTogglePlayPauseAsync();
        EXPECT_EQ(paused->skips_next.load() + paused->skips_previous.load() + paused->toggles.load(), 3);
    }
    // The handlers still registered go with the manager's objects.
    manager->Release();
    settle();
}

}  // namespace
}  // namespace kelvane::platform::winrt
