#pragma once
// The seam between the shell and whatever shows web views. On these machines the
// browser host (shell/host/browser) shows each view as a page in Chromium; a real web
// view host could take its place without the shell changing.
#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::shell {

using Bytes = std::vector<std::uint8_t>;

// One reply to one request: a JSON text, raw bytes (an ArrayBuffer in the page), or an error text.
struct ReplyJson {
    std::string json_text;
};
struct ReplyBytes {
    Bytes bytes;
};
struct ReplyError {
    std::string text;
};
using Reply = std::variant<ReplyJson, ReplyBytes, ReplyError>;

// A request as the host hands it over. `label` comes from the authenticated connection,
// never from the message. `body` is the JSON argument text, or raw bytes.
struct HostRequest {
    std::string label;
    std::uint64_t page_id = 0;     // which load of the page sent it; a reload makes a new id
    std::uint64_t request_id = 0;  // unique within the page load
    std::string command;
    std::variant<std::string, Bytes> body;  // JSON text (an object), or a bytes payload
    // The text body as the host has already read it, when it has (the same value); the
    // shell then does not read the text a second time.
    std::shared_ptr<nlohmann::json> args;
};

enum class PageLoad { Started, Finished };

struct ViewOptions {
    std::string label;
    std::string page = "index.html";        // the app page the view opens
    std::vector<std::string> browser_args;  // extra browser arguments (recorded by the stand-in)
    bool transparent = false;
    std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA shown until the page paints
    std::string user_data_folder;                                 // empty: the host's default
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    struct Callbacks {
        // Called on a host thread; the shell moves it to the main thread itself.
        std::function<void(HostRequest)> on_request;
        std::function<void(const std::string& label, PageLoad)> on_page_load;
    };
    virtual void set_callbacks(Callbacks cb) = 0;

    // Called from on_request: runs `job` on the host thread that read the request, once
    // that thread has handed its network work to another, so the request starts without
    // waiting for some other thread to wake up. False leaves the job with the caller (not
    // inside on_request, or no thread to spare: one always stays with the network).
    virtual bool start_on_reader(std::move_only_function<void()>& job) {
        (void)job;
        return false;
    }

    virtual void create_view(const ViewOptions& options, std::uintptr_t window_handle) = 0;
    virtual void close_view(const std::string& label) = 0;
    virtual void reload_view(const std::string& label) = 0;
    virtual std::vector<std::string> view_labels() const = 0;

    // Delivers the reply to the page load that asked; dropped if that load is gone.
    virtual void reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, Reply reply) = 0;
    // label empty: every view.
    virtual void emit(const std::string& label, const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace kelvane::shell
