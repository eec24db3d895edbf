#pragma once
// The Windows Runtime at its binary interface, declared by hand (the mingw headers declare
// none of it): the media control interfaces the media thread uses, the asynchronous
// operation pattern, and the type-signature rule that gives parameterised interfaces and
// delegates their IIDs. Nothing here includes a Windows header: the entry points of combase
// come in through `Runtime`, so the adapters of winrt_media.cpp also run over a test's own
// objects.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core_audio.hpp"
#include "platform/media_session.hpp"

#if defined(_WIN32)
#define KELVANE_WINRT_CALL __stdcall
#else
#define KELVANE_WINRT_CALL
#endif

namespace kelvane::platform::winrt {

using Hr = std::int32_t;
inline constexpr Hr kOk = 0;
inline constexpr Hr kNotImplemented = static_cast<Hr>(0x80004001);
inline constexpr Hr kNoInterface = static_cast<Hr>(0x80004002);
inline constexpr Hr kPointer = static_cast<Hr>(0x80004003);
inline constexpr Hr kFail = static_cast<Hr>(0x80004005);
inline constexpr Hr kClassNotRegistered = static_cast<Hr>(0x80040154);
inline constexpr Hr kCancelled = static_cast<Hr>(0x800704C7);  // ERROR_CANCELLED
inline constexpr Hr kTimeout = static_cast<Hr>(0x800705B4);    // ERROR_TIMEOUT
inline bool failed(Hr hr) { return hr < 0; }

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::array<std::uint8_t, 8> data4;
    friend bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr Guid kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidRandomAccessStream = {
    0x905A0FE1, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
// Windows.Media.Control
inline constexpr Guid kIidManagerStatics = {
    0x2050C4EE, 0x11A0, 0x57DE, {0xAE, 0xD7, 0xC9, 0x7C, 0x70, 0x33, 0x82, 0x45}};
inline constexpr char16_t kManagerClass[] = u"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

// The lower-case braced form type signatures use: "{2050c4ee-11a0-57de-aed7-c97c70338245}".
std::string guid_signature(const Guid& guid);
std::array<std::uint8_t, 20> sha1(std::string_view bytes);
// The IID of an instance of a parameterised type from its signature, e.g.
// "pinterface({faa585ea-6214-4217-afda-7f46de5869b3};string)": a name-based (SHA-1) UUID in
// the Windows Runtime's namespace.
Guid parameterized_iid(std::string_view signature);

using Hstring = void*;
using EventToken = std::int64_t;

// Declared without destructors: the vtable must hold exactly the interface's methods.
struct IUnknownAbi {
    virtual Hr KELVANE_WINRT_CALL QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t KELVANE_WINRT_CALL AddRef() = 0;
    virtual std::uint32_t KELVANE_WINRT_CALL Release() = 0;
};

struct IInspectableAbi : IUnknownAbi {
    virtual Hr KELVANE_WINRT_CALL GetIids(std::uint32_t* count, Guid** iids) = 0;
    virtual Hr KELVANE_WINRT_CALL GetRuntimeClassName(Hstring* name) = 0;
    virtual Hr KELVANE_WINRT_CALL GetTrustLevel(std::int32_t* level) = 0;
};

enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct IAsyncInfoAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_Id(std::uint32_t* id) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Status(AsyncStatus* status) = 0;
    virtual Hr KELVANE_WINRT_CALL get_ErrorCode(Hr* code) = 0;
    virtual Hr KELVANE_WINRT_CALL Cancel() = 0;
    virtual Hr KELVANE_WINRT_CALL Close() = 0;
};

// AsyncOperationCompletedHandler<T>: the operation comes back as its own interface pointer,
// which the handler here never calls.
struct IAsyncCompletedHandlerAbi : IUnknownAbi {
    virtual Hr KELVANE_WINRT_CALL Invoke(IInspectableAbi* operation, AsyncStatus status) = 0;
};

// IAsyncOperation<T>, with R the ABI form of T (an interface pointer, or a scalar).
template <class R>
struct IAsyncOperationAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL put_Completed(IAsyncCompletedHandlerAbi* handler) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Completed(IAsyncCompletedHandlerAbi** handler) = 0;
    virtual Hr KELVANE_WINRT_CALL GetResults(R* result) = 0;
};

// TypedEventHandler<TSender, TArgs>
struct IEventHandlerAbi : IUnknownAbi {
    virtual Hr KELVANE_WINRT_CALL Invoke(IInspectableAbi* sender, IInspectableAbi* args) = 0;
};

// IVectorView<T>, its first two methods.
template <class R>
struct IVectorViewAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL GetAt(std::uint32_t index, R* item) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Size(std::uint32_t* size) = 0;
};

// Windows.Storage.Streams.IRandomAccessStreamReference
struct IStreamReferenceAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL OpenReadAsync(IAsyncOperationAbi<IInspectableAbi*>** operation) = 0;
};

// Windows.Storage.Streams.IRandomAccessStream, its first method.
struct IRandomAccessStreamAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_Size(std::uint64_t* size) = 0;
};

struct IMediaPropertiesAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_Title(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Subtitle(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_AlbumArtist(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Artist(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_AlbumTitle(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_TrackNumber(std::int32_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Genres(IInspectableAbi** value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_AlbumTrackCount(std::int32_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_PlaybackType(IInspectableAbi** value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Thumbnail(IStreamReferenceAbi** value) = 0;
};

// Its first two methods.
struct IPlaybackInfoAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_Controls(IInspectableAbi** value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_PlaybackStatus(std::int32_t* value) = 0;
};

// Time spans and the date-time are 100 ns counts.
struct ITimelinePropertiesAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_StartTime(std::int64_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_EndTime(std::int64_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_MinSeekTime(std::int64_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_MaxSeekTime(std::int64_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_Position(std::int64_t* value) = 0;
    virtual Hr KELVANE_WINRT_CALL get_LastUpdatedTime(std::int64_t* value) = 0;
};

using BoolOperation = IAsyncOperationAbi<std::uint8_t>;

struct ISessionAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL get_SourceAppUserModelId(Hstring* value) = 0;
    virtual Hr KELVANE_WINRT_CALL TryGetMediaPropertiesAsync(IAsyncOperationAbi<IMediaPropertiesAbi*>** op) = 0;
    virtual Hr KELVANE_WINRT_CALL GetTimelineProperties(ITimelinePropertiesAbi** value) = 0;
    virtual Hr KELVANE_WINRT_CALL GetPlaybackInfo(IPlaybackInfoAbi** value) = 0;
    virtual Hr KELVANE_WINRT_CALL TryPlayAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryPauseAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryStopAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryRecordAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryFastForwardAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryRewindAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TrySkipNextAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TrySkipPreviousAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangeChannelUpAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangeChannelDownAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryTogglePlayPauseAsync(BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangeAutoRepeatModeAsync(std::int32_t mode, BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangePlaybackRateAsync(double rate, BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangeShuffleActiveAsync(std::uint8_t active, BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL TryChangePlaybackPositionAsync(std::int64_t position, BoolOperation** op) = 0;
    virtual Hr KELVANE_WINRT_CALL add_TimelinePropertiesChanged(IEventHandlerAbi* handler, EventToken* token) = 0;
    virtual Hr KELVANE_WINRT_CALL remove_TimelinePropertiesChanged(EventToken token) = 0;
    virtual Hr KELVANE_WINRT_CALL add_PlaybackInfoChanged(IEventHandlerAbi* handler, EventToken* token) = 0;
    virtual Hr KELVANE_WINRT_CALL remove_PlaybackInfoChanged(EventToken token) = 0;
    virtual Hr KELVANE_WINRT_CALL add_MediaPropertiesChanged(IEventHandlerAbi* handler, EventToken* token) = 0;
    virtual Hr KELVANE_WINRT_CALL remove_MediaPropertiesChanged(EventToken token) = 0;
};

struct IManagerAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL GetCurrentSession(ISessionAbi** session) = 0;
    virtual Hr KELVANE_WINRT_CALL GetSessions(IVectorViewAbi<ISessionAbi*>** sessions) = 0;
    virtual Hr KELVANE_WINRT_CALL add_CurrentSessionChanged(IEventHandlerAbi* handler, EventToken* token) = 0;
    virtual Hr KELVANE_WINRT_CALL remove_CurrentSessionChanged(EventToken token) = 0;
    virtual Hr KELVANE_WINRT_CALL add_SessionsChanged(IEventHandlerAbi* handler, EventToken* token) = 0;
    virtual Hr KELVANE_WINRT_CALL remove_SessionsChanged(EventToken token) = 0;
};

struct IManagerStaticsAbi : IInspectableAbi {
    virtual Hr KELVANE_WINRT_CALL RequestAsync(IAsyncOperationAbi<IManagerAbi*>** operation) = 0;
};

// The runtime's entry points and the program's limits.
struct Runtime {
    // RoGetActivationFactory of the class of that name.
    std::function<Hr(std::u16string_view class_name, const Guid& iid, void** out)> get_activation_factory;
    // WindowsGetStringRawBuffer (a null string is the empty text) and WindowsDeleteString.
    std::function<std::u16string_view(Hstring)> string_buffer;
    std::function<void(Hstring)> delete_string;
    // Reads `size` bytes of a random-access stream from its start.
    std::function<Hr(IUnknownAbi* stream, std::uint64_t size, std::vector<std::uint8_t>& out)> read_stream;
    // The system's message for a failure code.
    std::function<std::string(Hr)> error_text;
    // How long one asynchronous operation may take before it is cancelled.
    std::chrono::milliseconds wait_limit{10000};
};

// The text of a string the runtime handed over, which it then deletes.
std::string take_string(const Runtime& runtime, Hstring text);

// The meeting point of an operation's completion handler and the thread that waits: shared,
// so a handler that fires after the wait gave up finds it still alive.
class Completion {
public:
    void complete(AsyncStatus status);
    // The final status, or none when `limit` passed first.
    std::optional<AsyncStatus> wait_for(std::chrono::milliseconds limit);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<AsyncStatus> status_;
};

// A completion handler object for one operation, answering for `iid` (its typed IID),
// IUnknown and IAgileObject. Returned with one reference.
IAsyncCompletedHandlerAbi* make_completion_handler(std::shared_ptr<Completion> completion, const Guid& iid);
// An event handler object calling `on_event` on the runtime's thread. One reference.
IEventHandlerAbi* make_event_handler(std::function<void()> on_event, const Guid& iid);

// Waits for an operation's end as `Runtime::wait_limit` allows (cancelling it at the limit)
// and gives its status; `put_completed` registers the handler; `what` names the operation in
// the error.
ComResult<void> await_completion(const Runtime& runtime, IInspectableAbi* operation,
                                 const std::function<Hr(IAsyncCompletedHandlerAbi*)>& put_completed,
                                 const Guid& handler_iid, const char* what);

template <class R>
ComResult<R> await_result(const Runtime& runtime, IAsyncOperationAbi<R>* operation, const Guid& handler_iid,
                          const char* what) {
    auto put = [operation](IAsyncCompletedHandlerAbi* handler) { return operation->put_Completed(handler); };
    if (auto done = await_completion(runtime, operation, put, handler_iid, what); !done)
        return std::unexpected(done.error());
    R result{};
    if (Hr hr = operation->GetResults(&result); failed(hr))
        return std::unexpected(ComError{hr, std::string(what) + ": " + runtime.error_text(hr)});
    return result;
}

// GlobalSystemMediaTransportControlsSessionManager.RequestAsync, waited, over `runtime`.
ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager(Runtime runtime);

}  // namespace kelvane::platform::winrt
