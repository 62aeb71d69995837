// The JSON pieces the providers' requests and replies share. Private to the AI library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "json/record_reader.h"
#include "json/writer.h"

namespace wf::ai::detail {

// [{"content":…,"role":…},…] for the messages, in their order.
inline void write_messages(json::Writer& w, const std::vector<ChatMessage>& messages) {
    w.begin_array();
    for (const ChatMessage& m : messages) {
        w.begin_object();
        w.key("content");
        w.string(m.content);
        w.key("role");
        w.string(chat_role_name(m.role));
        w.end_object();
    }
    w.end_array();
}

// {"messages":[…],"model":…,"stream":true}: the request OpenAI and Ollama take alike.
inline std::string streamed_chat_body(const std::vector<ChatMessage>& messages,
                                      std::string_view model) {
    json::Writer w;
    w.begin_object();
    w.key("messages");
    write_messages(w, messages);
    w.key("model");
    w.string(model);
    w.key("stream");
    w.boolean(true);
    w.end_object();
    return std::move(w).take();
}

// Events are read tolerantly, as the services' documents describe them: a member of another kind
// than expected counts as absent.
using TextIfString = json::WhenKind<json::StringCodec, json::ValueKind::String>;
using FlagIfBoolean = json::WhenKind<json::BoolCodec, json::ValueKind::Boolean>;
template <class R, const json::RecordSpec<R>& Spec>
using RecordIfObject = json::WhenKind<json::RecordCodec<R, Spec>, json::ValueKind::Object>;

// One event (a line, or the payload of a data line): none when it is not JSON or not an object.
template <class R, const json::RecordSpec<R>& Spec>
std::optional<R> read_event(std::string_view text) {
    auto event = json::decode_json_text<RecordIfObject<R, Spec>>(text);
    if (!event) return std::nullopt;
    return std::move(*event);
}

// The "error" member of a streamed event, whatever value it holds (null included); none only
// when the key is absent.
struct ReportedError {
    using type = std::optional<json::Value>;
    static json::Decoded<type> from_text(json::TextReader& r);
};

// The text of an error reported inside a stream: a string, or an object's "type" and
// "message" ("overloaded_error: Overloaded"), else the value's JSON text.
std::string error_message_of(const json::Value& e);

}  // namespace wf::ai::detail
