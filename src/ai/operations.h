// The writing operations: each builds a system prompt and one user message and streams the
// reply through a provider, exactly as stream_chat does.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"

namespace wf::ai {

inline constexpr std::string_view kSystemPrompt =
    "You are an email writing assistant for Wrenfold email client. Help the user write "
    "professional, clear, and concise emails. Respond ONLY with the email body text. Do not "
    "include a subject line or greeting wrapper.";

// The user texts; inserted values are neither trimmed nor escaped.
std::string compose_prompt(std::string_view instructions,
                           const std::optional<std::string>& context);
std::string improve_prompt(std::string_view text, const std::optional<std::string>& tone);
std::string translate_prompt(std::string_view text, std::string_view language);

// The system prompt, then the user text.
std::vector<ChatMessage> writing_conversation(std::string user_text);

Result<void, AiError> compose(const ChatProvider& provider, std::string_view instructions,
                              const std::optional<std::string>& context, const ChunkFn& on_chunk,
                              std::stop_token stop = {});
Result<void, AiError> improve(const ChatProvider& provider, std::string_view text,
                              const std::optional<std::string>& tone, const ChunkFn& on_chunk,
                              std::stop_token stop = {});
Result<void, AiError> translate(const ChatProvider& provider, std::string_view text,
                                std::string_view language, const ChunkFn& on_chunk,
                                std::stop_token stop = {});

}  // namespace wf::ai
