/*
 * Builds the text for three writing requests and streams the replies. Each operation makes its
 * user text with the matching prompt function, lets writing_conversation put the fixed system
 * prompt in front, and passes the pair to the provider's stream_chat. Nothing is kept between
 * calls, and the provider's result is returned unchanged, so its errors and its pieces reach the
 * caller as they are.
 */
#include "ai/operations.h"

#include "util/strings.h"

namespace wf::ai {

std::string compose_prompt(std::string_view instructions,
                           const std::optional<std::string>& context) {
    std::string text = "Write an email based on this description: ";
    text += instructions;
    // An empty context counts as none. One that holds only spaces still adds the heading, since
    // nothing is trimmed.
    if (context && !context->empty()) {
        text += "\n\nAdditional context: ";
        text += *context;
    }
    return text;
}

std::string improve_prompt(std::string_view text, const std::optional<std::string>& tone) {
    // The tone lands in mid-sentence: "formal" gives "Rewrite this email in a formal tone,
    // improving grammar and clarity:", then a blank line and the email.
    if (tone) {
        std::string out = "Rewrite this email in a ";
        out += *tone;
        out += " tone, improving grammar and clarity:\n\n";
        out += text;
        return out;
    }
    std::string out = "Improve the grammar, style, and clarity of this email:\n\n";
    out += text;
    return out;
}

std::string translate_prompt(std::string_view text, std::string_view language) {
    std::string out = "Translate this email to ";
    out += language;
    out += ". Keep the same tone and format:\n\n";
    out += text;
    return out;
}

std::vector<ChatMessage> writing_conversation(std::string user_text) {
    // ChatMessage owns its content, so the string_view constant is copied into a string.
    return {ChatMessage{ChatRole::System, std::string(kSystemPrompt)},
            ChatMessage{ChatRole::User, std::move(user_text)}};
}

Result<void, AiError> compose(const ChatProvider& provider, std::string_view instructions,
                              const std::optional<std::string>& context, const ChunkFn& on_chunk,
                              std::stop_token stop) {
    return provider.stream_chat(writing_conversation(compose_prompt(instructions, context)),
                                on_chunk, stop);
}

Result<void, AiError> improve(const ChatProvider& provider, std::string_view text,
                              const std::optional<std::string>& tone, const ChunkFn& on_chunk,
                              std::stop_token stop) {
    return provider.stream_chat(writing_conversation(improve_prompt(text, tone)), on_chunk, stop);
}

Result<void, AiError> translate(const ChatProvider& provider, std::string_view text,
                                std::string_view language, const ChunkFn& on_chunk,
                                std::stop_token stop) {
    return provider.stream_chat(writing_conversation(translate_prompt(text, language)), on_chunk,
                                stop);
}

}  // namespace wf::ai
