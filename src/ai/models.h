// The model names one provider offers: OpenAI's and Ollama's from their services, Anthropic's
// from a list built in. Blocking; every request has the connection's time-outs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "model/app_settings.h"
#include "util/result.h"

namespace wf::ai {

// Reads the stored OpenAI key; none when it cannot be read.
using KeyLoader = std::function<std::optional<std::string>()>;

// Why the model names could not be had; `text` is what the front end shows, named below.
struct ModelListError {
    enum class Kind {
        UnknownProvider,  // "Unknown provider: {}"
        NoApiKey,         // "No OpenAI API key saved"
        InsecureAddress,  // the refusal of an OpenAI address that would carry the key off this
                          // computer in the clear (nothing was sent)
        Unreachable,      // "error sending request for url ({})", "Ollama not reachable: {}"
        Refused,          // "OpenAI API error: {status}", "Ollama returned an error"
        BadAnswer,        // "error decoding response body"
    };
    Kind kind = Kind::BadAnswer;
    std::string text;
};

// `provider` is "openai", "anthropic" or "ollama", compared exactly.
Result<std::vector<std::string>, ModelListError> list_models(std::string_view provider,
                                                             const AppSettings& settings,
                                                             const KeyLoader& openai_key,
                                                             const AiConnection& connection);

// The ids of an OpenAI model list that name chat models ("gpt-", "o1", "o3", "o4"), sorted
// bytewise; the names of an Ollama tag list in their order. Answers without a list give none.
std::vector<std::string> openai_chat_models(const nlohmann::json& answer);
std::vector<std::string> ollama_model_names(const nlohmann::json& answer);

const std::vector<std::string>& anthropic_models();

}  // namespace wf::ai
