#pragma once
// One request of a page and its one-shot reply channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/webview_host.hpp"

namespace kelvane::shell {

// Where a reply goes. Called at most once, from any thread.
using ReplySink = std::move_only_function<void(Reply)>;

// Text of the error reply that a request gets when its responder is dropped unanswered.
std::string unanswered_reply_text(std::string_view command);

// The one reply of one request. Every reply operation consumes it; a responder that is
// destroyed without a reply sends the error "Command {name} returned no reply", so the
// page's promise always settles. Safe to move to and answer from any thread.
class Responder {
public:
    Responder() = default;
    Responder(std::string command, ReplySink sink);
    ~Responder();
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Each returns false (and sends nothing) when the responder was already used.
    bool reply_json(const nlohmann::json& value);
    bool reply_json_text(std::string json_text);
    bool reply_bytes(Bytes bytes);
    bool reply_error(std::string text);
    bool reply(Reply reply);

    // True while no reply has been sent.
    bool pending() const { return static_cast<bool>(sink_); }
    const std::string& command() const { return command_; }

private:
    std::string command_;
    ReplySink sink_;
};

// A request as the application's handler sees it, on the main thread.
class Request {
public:
    // `parsed`, when given, is the text body already read (the same value): it is taken
    // instead of reading the text again.
    Request(std::string label, std::string command, std::variant<std::string, Bytes> body, Responder responder,
            std::shared_ptr<nlohmann::json> parsed = nullptr);
    ~Request();
    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;

    // The calling window's label, from the authenticated connection.
    const std::string& label() const { return label_; }
    const std::string& command() const { return command_; }
    // The argument object; null when the body was bytes or not a JSON object text.
    const nlohmann::json& args() const;
    // The raw payload when the page sent bytes instead of JSON.
    const Bytes* bytes() const;
    bool has_bytes_body() const;

    // The reply channel. Move it out to answer later (from a task, say).
    Responder responder;

private:
    std::string label_;
    std::string command_;
    std::unique_ptr<nlohmann::json> args_;
    std::unique_ptr<Bytes> bytes_;
};

}  // namespace kelvane::shell
