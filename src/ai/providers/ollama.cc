// An Ollama server's chat API: the reply as newline-delimited JSON objects, each with a piece
// at message.content; the line with "done": true ends it, one with "error" ends it failed.
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"

namespace wf::ai {
namespace {

// {"message":{"content":"…"},"done":false}, or {"error":…}.
struct OllamaMessage {
    std::optional<std::string> content;
};
constexpr json::Field<OllamaMessage> kOllamaMessageFields[] = {
    json::defaulted<&OllamaMessage::content, detail::TextIfString>("content"),
};
constexpr json::RecordSpec<OllamaMessage> kOllamaMessageSpec{"struct Message",
                                                             kOllamaMessageFields};

// A line may fill several of these members at once, so the callback's order matters: error, then
// message, then done.
struct OllamaLine {
    std::optional<json::Value> error;
    std::optional<OllamaMessage> message;
    std::optional<bool> done;
};
constexpr json::Field<OllamaLine> kOllamaLineFields[] = {
    json::defaulted<&OllamaLine::error, detail::ReportedError>("error"),
    json::defaulted<&OllamaLine::message,
                    detail::RecordIfObject<OllamaMessage, kOllamaMessageSpec>>("message"),
    json::defaulted<&OllamaLine::done, detail::FlagIfBoolean>("done"),
};
constexpr json::RecordSpec<OllamaLine> kOllamaLineSpec{"struct ChatResponse", kOllamaLineFields};

// Has no key and passes no headers of its own, so stream_lines and plain_get skip their check on
// where a credential may go.
class OllamaProvider : public ChatProvider {
  public:
    OllamaProvider(std::string base_url, std::string model, AiConnection c)
        : base_url_(std::move(base_url)), model_(std::move(model)), connection_(std::move(c)) {}

    Result<void, AiError> stream_chat(std::vector<ChatMessage> messages, const ChunkFn& on_chunk,
                                      std::stop_token stop) const override {
        detail::StreamedPost post;
        post.url = std::string(detail::without_trailing_slashes(base_url_)) + "/api/chat";
        post.body = detail::streamed_chat_body(messages, model_);
        post.label = "Ollama";
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            // Each line is a whole JSON object, with no "data: " prefix to strip as in the other
            // two providers.
            if (line.empty()) return detail::LineOutcome::next();
            auto piece = detail::read_event<OllamaLine, kOllamaLineSpec>(line);
            // A line that cannot be read is passed over; the reply goes on with the next one.
            if (!piece) return detail::LineOutcome::next();
            // An error ends the reply even when the same line also holds text or "done". A member
            // that is present but null counts as no error.
            if (piece->error && !json::is_null(*piece->error))
                return detail::LineOutcome::failed(
                    AiError::stream("Ollama error: " + detail::error_message_of(*piece->error)));
            // Text is delivered before done is tested, because one line may carry both:
            // {"message":{"content":"."},"done":true} first hands "." to on_chunk and then ends
            // the reply with success. The other order would lose that last piece.
            if (piece->message && piece->message->content && !piece->message->content->empty())
                on_chunk(std::move(*piece->message->content));
            // A missing done counts as false. If no line sets it to true before the stream closes,
            // stream_lines reports the reply as incomplete.
            if (piece->done.value_or(false)) return detail::LineOutcome::done();
            return detail::LineOutcome::next();
        });
    }

    // Anything that answers at the address counts, whatever its status.
    bool check_available() const override {
        // Only the presence of an answer is converted to bool: a 404 gives true, while a
        // connection that fails or times out gives false.
        return static_cast<bool>(detail::plain_get(
            std::string(detail::without_trailing_slashes(base_url_)) + "/", {}, connection_));
    }

  private:
    // Kept as it was given; the trailing slashes are cut each time a request URL is built.
    std::string base_url_;
    std::string model_;
    AiConnection connection_;
};

}  // namespace

std::unique_ptr<ChatProvider> ollama_provider_new(std::string base_url,
                                                  std::optional<std::string> model,
                                                  AiConnection connection) {
    return std::make_unique<OllamaProvider>(
        std::move(base_url), model ? std::move(*model) : std::string(kOllamaDefaultModel),
        std::move(connection));
}

}  // namespace wf::ai
