// An Ollama server's chat API: the reply as newline-delimited JSON objects, each with a piece
// at message.content; the line with "done": true ends it, one with "error" ends it failed.
#include <nlohmann/json.hpp>

#include "ai/detail/messages.h"
#include "ai/detail/stream.h"
#include "json/value.h"

namespace wf::ai {
namespace {

class OllamaProvider : public ChatProvider {
  public:
    OllamaProvider(std::string base_url, std::string model, AiConnection c)
        : base_url_(std::move(base_url)), model_(std::move(model)), connection_(std::move(c)) {}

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
        post.url = std::string(detail::without_trailing_slashes(base_url_)) + "/api/chat";
        post.body = std::move(w).take();
        post.label = "Ollama";
        return detail::stream_lines(post, connection_, stop, [&](std::string_view line) {
            if (line.empty()) return detail::LineOutcome::next();
            auto parsed = json::parse_json_value(line);
            if (!parsed || !parsed->is_object()) return detail::LineOutcome::next();
            const json::Value& v = *parsed;
            if (auto e = v.find("error"); e != v.end() && !e->is_null())
                return detail::LineOutcome::failed(
                    AiError::stream("Ollama error: " + detail::error_message_of(*e)));
            if (auto m = v.find("message"); m != v.end() && m->is_object()) {
                auto content = m->find("content");
                if (content != m->end() && content->is_string() &&
                    !content->get_ref<const std::string&>().empty())
                    on_chunk(content->get<std::string>());
            }
            if (auto done = v.find("done");
                done != v.end() && done->is_boolean() && done->get<bool>())
                return detail::LineOutcome::done();
            return detail::LineOutcome::next();
        });
    }

    // Anything that answers at the address counts, whatever its status.
    bool check_available() const override {
        return static_cast<bool>(detail::plain_get(
            std::string(detail::without_trailing_slashes(base_url_)) + "/", {}, connection_));
    }

  private:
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
