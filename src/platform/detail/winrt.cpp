/*
 * Supports calls into the Windows Runtime: it derives interface IDs from type signatures, takes
 * over returned strings, and turns asynchronous operations into blocking calls. For a wait, a
 * reference-counted handler passes the final status from the runtime's thread to a shared
 * Completion, where the calling thread sleeps until the status arrives or the limit passes. Event
 * handlers use the same object base but run a callback instead. Failures come back as a ComError
 * holding the code and a readable text.
 */
#include "platform/detail/winrt.hpp"

#include <cstdio>

#include "platform/detail/utf.hpp"

namespace kelvane::platform::winrt {

std::string guid_signature(const Guid& g) {
    // The braced form takes 38 characters and a NUL, so 40 bytes are enough.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg(bytes);
    const std::uint64_t bits = std::uint64_t(bytes.size()) * 8;
    // Padding ends 8 bytes short of a 64-byte block, leaving room for the bit count, high byte
    // first. A 3-byte message fills one block; a 60-byte one passes position 56 and needs two.
    msg.push_back(char(0x80));
    while (msg.size() % 64 != 56) msg.push_back(0);
    for (int i = 7; i >= 0; --i) msg.push_back(char((bits >> (i * 8)) & 0xFF));
    auto rol = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    for (std::size_t chunk = 0; chunk < msg.size(); chunk += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + chunk + i * 4);
            w[i] = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        }
        // The 16 words of the block are stretched to 80, one for each round.
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    // Writes each word high byte first: byte 5 is h[1] shifted right by 16.
    for (int i = 0; i < 20; ++i) out[i] = std::uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

Guid parameterized_iid(std::string_view signature) {
    // The namespace of Windows Runtime type signatures, {11f47ad5-7b73-42c0-abae-878b1e16adee},
    // in network byte order.
    static constexpr unsigned char kNamespace[16] = {0x11, 0xF4, 0x7A, 0xD5, 0x7B, 0x73, 0x42, 0xC0,
                                                     0xAB, 0xAE, 0x87, 0x8B, 0x1E, 0x16, 0xAD, 0xEE};
    std::string input(reinterpret_cast<const char*>(kNamespace), sizeof kNamespace);
    input.append(signature);
    const auto hash = sha1(input);
    Guid g{};
    // The fields are built from the hash high byte first, whatever the host's byte order. The
    // first 16 of its 20 bytes are used.
    g.data1 = std::uint32_t(hash[0]) << 24 | std::uint32_t(hash[1]) << 16 | std::uint32_t(hash[2]) << 8 | hash[3];
    g.data2 = std::uint16_t(hash[4] << 8 | hash[5]);
    // The top four bits become version 5: 0xABCD turns into 0x5BCD.
    g.data3 = std::uint16_t(((hash[6] << 8 | hash[7]) & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i) g.data4[i] = hash[8 + i];
    // The top two bits become the binary variant 10: 0xFF turns into 0xBF.
    g.data4[0] = std::uint8_t((g.data4[0] & 0x3F) | 0x80);
    return g;
}

std::string take_string(const Runtime& runtime, Hstring text) {
    if (!text) return std::string();
    // The text must be converted before the delete, since the view points into the runtime's
    // string.
    std::string out = detail::utf16_to_utf8(runtime.string_buffer(text));
    runtime.delete_string(text);
    return out;
}

void Completion::complete(AsyncStatus status) {
    {
        std::lock_guard guard(mu_);
        // The first status wins; a later call leaves it unchanged.
        if (!status_) status_ = status;
    }
    cv_.notify_all();
}

std::optional<AsyncStatus> Completion::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so a completion that came before the wait is not
    // lost, and a spurious wake-up does not end it.
    cv_.wait_for(lock, limit, [&] { return status_.has_value(); });
    return status_;
}

namespace {

// A free-threaded object of ours that the runtime calls on its own threads.
template <class Iface>
class WinrtAgileObject : public Iface {
public:
    explicit WinrtAgileObject(const Guid& iid) : iid_(iid) {}
    // Declared here and not in the interface, so the interface's vtable slots keep their places,
    // while deleting through this base still destroys the derived handler.
    virtual ~WinrtAgileObject() = default;
    Hr KELVANE_WINRT_CALL QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kPointer;
        if (iid == kIidUnknown || iid == kIidAgileObject || iid == iid_) {
            *out = static_cast<Iface*>(this);
            // The pointer handed out carries its own reference, which the receiver must release.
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

private:
    // Starts at 1 for the creator's reference; atomic because the runtime's threads may add and
    // release at the same time.
    std::atomic<std::uint32_t> refs_{1};
    Guid iid_;
};

class WinrtCompletionHandler final : public WinrtAgileObject<IAsyncCompletedHandlerAbi> {
public:
    WinrtCompletionHandler(std::shared_ptr<Completion> completion, const Guid& iid)
        : WinrtAgileObject(iid), completion_(std::move(completion)) {}
    Hr KELVANE_WINRT_CALL Invoke(IInspectableAbi*, AsyncStatus status) override {
        completion_->complete(status);
        return kOk;
    }

private:
    // Shared with the waiting thread, so either side may let go first.
    std::shared_ptr<Completion> completion_;
};

class WinrtEventHandler final : public WinrtAgileObject<IEventHandlerAbi> {
public:
    WinrtEventHandler(std::function<void()> on_event, const Guid& iid)
        : WinrtAgileObject(iid), on_event_(std::move(on_event)) {}
    Hr KELVANE_WINRT_CALL Invoke(IInspectableAbi*, IInspectableAbi*) override {
        on_event_();
        return kOk;
    }

private:
    std::function<void()> on_event_;
};

ComError async_failure(const Runtime& runtime, Hr hr, const char* what) {
    return ComError{hr, std::string(what) + ": " + runtime.error_text(hr)};
}

}  // namespace

IAsyncCompletedHandlerAbi* make_completion_handler(std::shared_ptr<Completion> completion, const Guid& iid) {
    return new WinrtCompletionHandler(std::move(completion), iid);
}

IEventHandlerAbi* make_event_handler(std::function<void()> on_event, const Guid& iid) {
    return new WinrtEventHandler(std::move(on_event), iid);
}

// Reads the status first and registers a handler only if the operation is still running, then maps
// the final status to success or an error. It does not fetch the result: await_result calls
// GetResults after this succeeds.
ComResult<void> await_completion(const Runtime& runtime, IInspectableAbi* operation,
                                 const std::function<Hr(IAsyncCompletedHandlerAbi*)>& put_completed,
                                 const Guid& handler_iid, const char* what) {
    if (!operation) return std::unexpected(async_failure(runtime, kPointer, what));
    IAsyncInfoAbi* info = nullptr;
    if (Hr hr = operation->QueryInterface(kIidAsyncInfo, reinterpret_cast<void**>(&info)); failed(hr))
        return std::unexpected(async_failure(runtime, hr, what));
    // Releases the queried interface on every return path below.
    struct Hold {
        IAsyncInfoAbi* p;
        ~Hold() { p->Release(); }
    } hold{info};

    AsyncStatus status = AsyncStatus::Started;
    if (Hr hr = info->get_Status(&status); failed(hr)) return std::unexpected(async_failure(runtime, hr, what));
    if (status == AsyncStatus::Started) {
        // An operation that ends between the status read and this registration calls the
        // handler at once.
        auto completion = std::make_shared<Completion>();
        IAsyncCompletedHandlerAbi* handler = make_completion_handler(completion, handler_iid);
        const Hr hr = put_completed(handler);
        // Drops the creation reference; an operation that keeps the handler holds its own.
        handler->Release();
        if (failed(hr)) return std::unexpected(async_failure(runtime, hr, what));
        auto done = completion->wait_for(runtime.wait_limit);
        if (!done) {
            // Asks for cancellation and returns the timeout at once, without waiting for the
            // operation to confirm it.
            info->Cancel();
            return std::unexpected(async_failure(runtime, kTimeout, what));
        }
        status = *done;
    }
    switch (status) {
    case AsyncStatus::Completed: return {};
    case AsyncStatus::Canceled: return std::unexpected(async_failure(runtime, kCancelled, what));
    default: {
        Hr code = kFail;
        // If the code cannot be read, or is a success code such as 0, kFail takes its place, so
        // the error always carries a failure code.
        if (failed(info->get_ErrorCode(&code)) || !failed(code)) code = kFail;
        return std::unexpected(async_failure(runtime, code, what));
    }
    }
}

}  // namespace kelvane::platform::winrt
