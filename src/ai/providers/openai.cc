// OpenAI's Chat Completions API: the conversation as "messages", the reply as server-sent
// events whose data lines carry choices[0].delta.content, ended by "data: [DONE]".
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"
#include "json/value.h"
#include "util/strings.h"

namespace wf::ai {
namespace {

class OpenAiProvider : public ChatProvider {
  public:
    OpenAiProvider(std::string key, std::string model, AiConnection c)
        : key_(std::move(key)), model_(std::move(model)), connection_(std::move(c)) {}

    Result<void, AiError> stream_chat(std::vector<ChatMessage> messages, const ChunkFn& on_chunk,
                                      std::stop_token stop) const override {
        json::Writer w;
        w.begin_object();
        w.key("messages");
        detail::write_messages(w, messages);
        w.key("model");
        w.string(model_);
        w.key("stream");
        w.boolean(true);
        w.end_object();

        detail::StreamedPost post;
        post.url = std::string(detail::without_trailing_slashes(connection_.openai_base_url)) +
                   "/v1/chat/completions";
        post.headers = {{"authorization", "Bearer " + key_}};
        post.body = std::move(w).take();
        post.label = "OpenAI";
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            if (!starts_with(line, "data: ")) return detail::LineOutcome::next();
            std::string_view payload = line.substr(6);
            if (payload == "[DONE]") return detail::LineOutcome::done();
            auto parsed = json::parse_json_value(payload);
            if (!parsed || !parsed->is_object()) return detail::LineOutcome::next();
            const json::Value& v = *parsed;
            // An error object sent inside the stream ends the reply.
            if (auto e = v.find("error"); e != v.end() && !e->is_null())
                return detail::LineOutcome::failed(
                    AiError::stream("OpenAI error: " + detail::error_message_of(*e)));
            auto choices = v.find("choices");
            if (choices == v.end() || !choices->is_array() || choices->empty())
                return detail::LineOutcome::next();
            const json::Value& first = (*choices)[0];
            if (!first.is_object()) return detail::LineOutcome::next();
            auto delta = first.find("delta");
            if (delta == first.end() || !delta->is_object()) return detail::LineOutcome::next();
            auto content = delta->find("content");
            if (content != delta->end() && content->is_string() &&
                !content->get_ref<const std::string&>().empty())
                on_chunk(content->get<std::string>());
            return detail::LineOutcome::next();
        });
    }

    bool check_available() const override {
        if (key_.empty()) return false;
        auto answer = detail::plain_get(
            std::string(detail::without_trailing_slashes(connection_.openai_base_url)) +
                "/v1/models",
            {{"authorization", "Bearer " + key_}}, connection_);
        return answer && answer->status >= 200 && answer->status < 300;
    }

  private:
    std::string key_;
    std::string model_;
    AiConnection connection_;
};

}  // namespace

std::unique_ptr<ChatProvider> openai_provider_new(std::string api_key,
                                                  std::optional<std::string> model,
                                                  AiConnection connection) {
    return std::make_unique<OpenAiProvider>(
        std::move(api_key), model ? std::move(*model) : std::string(kOpenAiDefaultModel),
        std::move(connection));
}

}  // namespace wf::ai
