// Anthropic's Messages API: the system prompt apart from the messages, the reply as server-sent
// events; "content_block_delta" events carry the text, "message_stop" ends the reply and an
// "error" event ends it with the service's error.
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"
#include "json/value.h"
#include "util/strings.h"

namespace wf::ai {
namespace {

constexpr const char* kApiVersion = "2023-06-01";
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
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            if (!starts_with(line, "data: ")) return detail::LineOutcome::next();
            auto parsed = json::parse_json_value(line.substr(6));
            if (!parsed || !parsed->is_object()) return detail::LineOutcome::next();
            const json::Value& v = *parsed;
            auto type = v.find("type");
            if (type == v.end() || !type->is_string()) return detail::LineOutcome::next();
            const std::string& t = type->get_ref<const std::string&>();
            if (t == "message_stop") return detail::LineOutcome::done();
            if (t == "error") {
                auto e = v.find("error");
                return detail::LineOutcome::failed(AiError::stream(
                    "Anthropic error: " +
                    (e == v.end() ? std::string("unknown") : detail::error_message_of(*e))));
            }
            if (t != "content_block_delta") return detail::LineOutcome::next();
            auto delta = v.find("delta");
            if (delta == v.end() || !delta->is_object()) return detail::LineOutcome::next();
            auto text = delta->find("text");
            if (text != delta->end() && text->is_string() &&
                !text->get_ref<const std::string&>().empty())
                on_chunk(text->get<std::string>());
            return detail::LineOutcome::next();
        });
    }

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

std::unique_ptr<ChatProvider> anthropic_provider_new(std::string api_key,
                                                     std::optional<std::string> model,
                                                     AiConnection connection) {
    return std::make_unique<AnthropicProvider>(
        std::move(api_key), model ? std::move(*model) : std::string(kAnthropicDefaultModel),
        std::move(connection));
}

}  // namespace wf::ai
