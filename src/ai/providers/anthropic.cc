// Anthropic's Messages API: the system prompt apart from the messages, the reply as server-sent
// events; "content_block_delta" events carry the text, "message_stop" ends the reply and an
// "error" event ends it with the service's error.
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"
#include "util/strings.h"

namespace wf::ai {
namespace {

// {"type":"content_block_delta","delta":{"text":"…"}}, {"type":"error","error":…}, ...
struct AnthropicDelta {
    std::optional<std::string> text;
};
constexpr json::Field<AnthropicDelta> kAnthropicDeltaFields[] = {
    json::defaulted<&AnthropicDelta::text, detail::TextIfString>("text"),
};
constexpr json::RecordSpec<AnthropicDelta> kAnthropicDeltaSpec{"struct Delta",
                                                               kAnthropicDeltaFields};

// One shape serves all event kinds: type decides which of the other members the callback looks at.
// The members are optional because an event carries only those of its own kind.
struct AnthropicEvent {
    std::optional<std::string> type;
    std::optional<json::Value> error;
    std::optional<AnthropicDelta> delta;
};
constexpr json::Field<AnthropicEvent> kAnthropicEventFields[] = {
    json::defaulted<&AnthropicEvent::type, detail::TextIfString>("type"),
    json::defaulted<&AnthropicEvent::error, detail::ReportedError>("error"),
    json::defaulted<&AnthropicEvent::delta,
                    detail::RecordIfObject<AnthropicDelta, kAnthropicDeltaSpec>>("delta"),
};
constexpr json::RecordSpec<AnthropicEvent> kAnthropicEventSpec{"struct StreamEvent",
                                                               kAnthropicEventFields};

// The API expects this version in a header, so both the chat request and the availability check
// send it.
constexpr const char* kApiVersion = "2023-06-01";
// The Messages API requires a max_tokens member; this is the upper limit on the length of a reply.
constexpr std::uint64_t kMaxTokens = 4096;

class AnthropicProvider : public ChatProvider {
  public:
    AnthropicProvider(std::string key, std::string model, AiConnection c)
        : key_(std::move(key)), model_(std::move(model)), connection_(std::move(c)) {}

    Result<void, AiError> stream_chat(std::vector<ChatMessage> messages, const ChunkFn& on_chunk,
                                      std::stop_token stop) const override {
        // The first system message is the "system" member; further ones are sent nowhere.
        std::optional<std::string> system;
        std::vector<ChatMessage> rest;
        // messages is this method's own copy, so the texts can be moved out of it. The order of
        // the remaining messages is kept: System, User, Assistant leaves User, Assistant in rest.
        for (ChatMessage& m : messages) {
            if (m.role != ChatRole::System)
                rest.push_back(std::move(m));
            else if (!system)
                system = std::move(m.content);
        }
        json::Writer w;
        w.begin_object();
        w.key("max_tokens");
        w.u64(kMaxTokens);
        w.key("messages");
        detail::write_messages(w, rest);
        w.key("model");
        w.string(model_);
        w.key("stream");
        w.boolean(true);
        // Without a system message the member is left out, not sent as null or as an empty string.
        if (system) {
            w.key("system");
            w.string(*system);
        }
        w.end_object();

        detail::StreamedPost post;
        post.url = std::string(detail::without_trailing_slashes(connection_.anthropic_base_url)) +
                   "/v1/messages";
        post.headers = {{"x-api-key", key_}, {"anthropic-version", kApiVersion}};
        post.body = std::move(w).take();
        post.label = "Anthropic";
        // The callback runs only while stream_lines is working, so it can hold on_chunk by
        // reference.
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            // Event-name lines and the blank lines between events are skipped; the JSON on the
            // data line repeats the type. The prefix is six characters long, which is what
            // substr(6) below removes.
            if (!starts_with(line, "data: ")) return detail::LineOutcome::next();
            auto event = detail::read_event<AnthropicEvent, kAnthropicEventSpec>(line.substr(6));
            // A payload that cannot be read, or one without a type, is passed over and does not
            // end the reply.
            if (!event || !event->type) return detail::LineOutcome::next();
            const std::string& t = *event->type;
            // This is the sole way to success: a stream that closes before message_stop makes
            // stream_lines return an error.
            if (t == "message_stop") return detail::LineOutcome::done();
            // An error event without an error member gives "Anthropic error: unknown", which
            // display() turns into "Stream error: Anthropic error: unknown".
            if (t == "error")
                return detail::LineOutcome::failed(AiError::stream(
                    "Anthropic error: " + (event->error ? detail::error_message_of(*event->error)
                                                        : std::string("unknown"))));
            // Other types, such as "ping" and "message_start", bring no reply text.
            if (t != "content_block_delta" || !event->delta) return detail::LineOutcome::next();
            std::optional<std::string>& text = event->delta->text;
            // ChunkFn promises non-empty pieces, so an empty text is held back here.
            if (text && !text->empty()) on_chunk(std::move(*text));
            return detail::LineOutcome::next();
        });
    }

    // Asks for the model list, which tests the address and the key without generating text. An
    // empty key gives false with no request made. A failed request or a status outside 200 to 299,
    // such as 401 for a rejected key, gives false too.
    bool check_available() const override {
        if (key_.empty()) return false;
        auto answer = detail::plain_get(
            std::string(detail::without_trailing_slashes(connection_.anthropic_base_url)) +
                "/v1/models",
            {{"x-api-key", key_}, {"anthropic-version", kApiVersion}}, connection_);
        return answer && answer->status >= 200 && answer->status < 300;
    }

  private:
    std::string key_;
    std::string model_;
    AiConnection connection_;
};

}  // namespace

// Callers hold the provider through ChatProvider, whose virtual destructor makes deletion through
// the base pointer correct.
std::unique_ptr<ChatProvider> anthropic_provider_new(std::string api_key,
                                                     std::optional<std::string> model,
                                                     AiConnection connection) {
    return std::make_unique<AnthropicProvider>(
        std::move(api_key), model ? std::move(*model) : std::string(kAnthropicDefaultModel),
        std::move(connection));
}

}  // namespace wf::ai
