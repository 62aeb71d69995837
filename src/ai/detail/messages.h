// The JSON pieces the providers' requests and replies share. Private to the AI library.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ai/provider.h"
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

// The text of an error reported inside a stream: a string, or an object's "type" and
// "message" ("overloaded_error: Overloaded"), else the value's JSON text.
inline std::string error_message_of(const nlohmann::json& e) {
    if (e.is_string()) return e.get<std::string>();
    if (e.is_object()) {
        std::string type, message;
        if (auto t = e.find("type"); t != e.end() && t->is_string()) type = t->get<std::string>();
        if (auto m = e.find("message"); m != e.end() && m->is_string())
            message = m->get<std::string>();
        if (!type.empty() && !message.empty()) return type + ": " + message;
        if (!message.empty()) return message;
        if (!type.empty()) return type;
    }
    return e.dump();
}

}  // namespace wf::ai::detail
