// OpenAI's Chat Completions API: the conversation as "messages", the reply as server-sent
// events whose data lines carry choices[0].delta.content, ended by "data: [DONE]".
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"
#include "util/strings.h"

namespace wf::ai {
namespace {

// {"choices":[{"delta":{"content":"…"}}]}, or {"error":…} sent inside the stream.
struct OpenAiDelta {
    std::optional<std::string> content;
};
constexpr json::Field<OpenAiDelta> kOpenAiDeltaFields[] = {
    json::defaulted<&OpenAiDelta::content, detail::TextIfString>("content"),
};
constexpr json::RecordSpec<OpenAiDelta> kOpenAiDeltaSpec{"struct Delta", kOpenAiDeltaFields};

// The delta is optional because a choice can arrive without one; the callback then has nothing to
// deliver.
struct OpenAiChoice {
    std::optional<OpenAiDelta> delta;
};
constexpr json::Field<OpenAiChoice> kOpenAiChoiceFields[] = {
    json::defaulted<&OpenAiChoice::delta, detail::RecordIfObject<OpenAiDelta, kOpenAiDeltaSpec>>(
        "delta"),
};
constexpr json::RecordSpec<OpenAiChoice> kOpenAiChoiceSpec{"struct Choice", kOpenAiChoiceFields};

// The entries of choices are optional in themselves, so a non-empty list may still begin with an
// entry that holds no choice. The callback therefore tests the list, its first entry and that
// entry's delta in turn.
struct OpenAiChunk {
    std::optional<json::Value> error;
    std::optional<std::vector<std::optional<OpenAiChoice>>> choices;
};
using OpenAiChoices =
    json::WhenKind<json::ListCodec<detail::RecordIfObject<OpenAiChoice, kOpenAiChoiceSpec>>,
                   json::ValueKind::Array>;
constexpr json::Field<OpenAiChunk> kOpenAiChunkFields[] = {
    json::defaulted<&OpenAiChunk::error, detail::ReportedError>("error"),
    json::defaulted<&OpenAiChunk::choices, OpenAiChoices>("choices"),
};
constexpr json::RecordSpec<OpenAiChunk> kOpenAiChunkSpec{"struct ChatCompletionChunk",
                                                         kOpenAiChunkFields};

class OpenAiProvider : public ChatProvider {
  public:
    OpenAiProvider(std::string key, std::string model, AiConnection c)
        : key_(std::move(key)), model_(std::move(model)), connection_(std::move(c)) {}

    Result<void, AiError> stream_chat(std::vector<ChatMessage> messages, const ChunkFn& on_chunk,
                                      std::stop_token stop) const override {
        detail::StreamedPost post;
        post.url = std::string(detail::without_trailing_slashes(connection_.openai_base_url)) +
                   "/v1/chat/completions";
        // Being a header, the key also makes stream_lines check the address before it sends
        // anything.
        post.headers = {{"authorization", "Bearer " + key_}};
        post.body = detail::streamed_chat_body(messages, model_);
        post.label = "OpenAI";
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            // Blank lines between events and lines with another field name carry no reply text and
            // are skipped.
            if (!starts_with(line, "data: ")) return detail::LineOutcome::next();
            // Six is the length of "data: ", so "data: [DONE]" leaves "[DONE]".
            std::string_view payload = line.substr(6);
            // Tested before parsing, because this end mark is not JSON. It is the one way to
            // success: a stream that closes without it is reported as incomplete.
            if (payload == "[DONE]") return detail::LineOutcome::done();
            auto chunk = detail::read_event<OpenAiChunk, kOpenAiChunkSpec>(payload);
            // An unreadable payload is skipped and does not end the reply.
            if (!chunk) return detail::LineOutcome::next();
            // An error object sent inside the stream ends the reply.
            if (chunk->error && !json::is_null(*chunk->error))
                return detail::LineOutcome::failed(
                    AiError::stream("OpenAI error: " + detail::error_message_of(*chunk->error)));
            // front() on an empty vector is undefined, so the emptiness test has to come first.
            if (!chunk->choices || chunk->choices->empty()) return detail::LineOutcome::next();
            // Only the first choice is read. For {"choices":[{"delta":{"role":"assistant"}}]} the
            // choice and its delta exist but content is absent, so nothing is delivered and the
            // reply goes on.
            std::optional<OpenAiChoice>& first = chunk->choices->front();
            if (!first || !first->delta) return detail::LineOutcome::next();
            std::optional<std::string>& content = first->delta->content;
            // Empty texts are dropped, because ChunkFn receives only non-empty pieces.
            if (content && !content->empty()) on_chunk(std::move(*content));
            return detail::LineOutcome::next();
        });
    }

    // Fetching the model list tests the address and the key without starting a chat. An empty key
    // gives false at once, with no request; otherwise a status from 200 to 299 is needed, so a 401
    // or a failed connection gives false.
    bool check_available() const override {
        if (key_.empty()) return false;
        auto answer = detail::plain_get(
            std::string(detail::without_trailing_slashes(connection_.openai_base_url)) +
                "/v1/models",
            {{"authorization", "Bearer " + key_}}, connection_);
        return answer && answer->status >= 200 && answer->status < 300;
    }

  private:
    // These members are set in the constructor and only read by the const methods, so several
    // threads can use one provider without a lock.
    std::string key_;
    std::string model_;
    AiConnection connection_;
};

}  // namespace

// The class is local to this source file; callers reach it only through the ChatProvider
// interface.
std::unique_ptr<ChatProvider> openai_provider_new(std::string api_key,
                                                  std::optional<std::string> model,
                                                  AiConnection connection) {
    return std::make_unique<OpenAiProvider>(
        std::move(api_key), model ? std::move(*model) : std::string(kOpenAiDefaultModel),
        std::move(connection));
}

}  // namespace wf::ai
