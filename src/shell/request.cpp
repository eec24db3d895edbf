/*
 * Carries a page's request to its handler and one reply back. A Request settles its body into
 * either JSON arguments or raw bytes when it is built, and holds the Responder that answers it.
 * The reply helpers all end in Responder::reply, which uses up the sink; a non-empty sink
 * therefore means the request is still unanswered.
 */
#include "shell/request.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace kelvane::shell {

std::string unanswered_reply_text(std::string_view command) {
    return "Command " + std::string(command) + " returned no reply";
}

Responder::Responder(std::string command, ReplySink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

Responder::~Responder() {
    if (sink_) reply(ReplyError{unanswered_reply_text(command_)});
}

// A moved-from std::move_only_function has an unspecified state, so the sink is set to null
// explicitly; otherwise the old responder's destructor could send a second reply.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The request held so far gets its error reply before its sink is overwritten, or it would
        // stay unanswered.
        if (sink_) reply(ReplyError{unanswered_reply_text(command_)});
        command_ = std::move(other.command_);
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

bool Responder::reply(Reply r) {
    if (!sink_) return false;
    // Emptied before the call, so a reply made from within the sink finds nothing to send. The
    // result is true even if the sink throws: it means used up, not delivered.
    ReplySink sink = std::exchange(sink_, nullptr);
    try {
        sink(std::move(r));
    } catch (...) {
        // The page may be gone; nothing to retry.
    }
    return true;
}

bool Responder::reply_json(const nlohmann::json& value) {
    if (!sink_) return false;
    // Invalid UTF-8 in a string becomes U+FFFD; the default handler would throw here.
    return reply(ReplyJson{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

bool Responder::reply_json_text(std::string json_text) { return reply(ReplyJson{std::move(json_text)}); }

bool Responder::reply_bytes(Bytes bytes) { return reply(ReplyBytes{std::move(bytes)}); }

bool Responder::reply_error(std::string text) { return reply(ReplyError{std::move(text)}); }

Request::Request(std::string label, std::string command, std::variant<std::string, Bytes> body, Responder responder_,
                 std::shared_ptr<nlohmann::json> parsed)
    : responder(std::move(responder_)),
      label_(std::move(label)),
      command_(std::move(command)),
      args_(std::make_unique<nlohmann::json>()) {
    if (parsed && std::holds_alternative<std::string>(body)) {
        // Moved out only when nobody else holds it.
        if (parsed.use_count() == 1)
            *args_ = std::move(*parsed);
        else
            *args_ = *parsed;
    } else if (auto* text = std::get_if<std::string>(&body)) {
        // Pages send their arguments as one JSON object; anything unreadable counts as no
        // arguments, so each required key is then reported missing by the dispatcher.
        *args_ = nlohmann::json::parse(*text, nullptr, false);
        if (args_->is_discarded()) *args_ = nullptr;
    } else {
        // args_ stays a JSON null for a bytes body, so args() can still be read.
        bytes_ = std::make_unique<Bytes>(std::move(std::get<Bytes>(body)));
    }
}

Request::~Request() = default;
// Moving takes args_ along, so args() must not be called on a moved-from request.
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

const nlohmann::json& Request::args() const { return *args_; }

const Bytes* Request::bytes() const { return bytes_.get(); }

bool Request::has_bytes_body() const { return bytes_ != nullptr; }

}  // namespace kelvane::shell
