/*
 * Answers which models a provider offers, choosing the source by the provider's name. The built-in
 * list needs neither key nor network; the other two branches build an address, fetch it with
 * plain_get, check the status, parse the body and hand the JSON to a reader that picks out the
 * names. Each step that fails returns at once with its own kind of ModelListError, so a reader
 * only sees parsed JSON from a successful answer.
 */
#include "ai/models.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ai/detail/stream.h"
#include "json/value.h"
#include "net/url.h"
#include "util/strings.h"

namespace wf::ai {
namespace {

using Kind = ModelListError::Kind;

std::string sending_failed(const std::string& url) {
    return fmt("error sending request for url ({})", url);
}

// Only for a body that is not JSON. Valid JSON of an unexpected shape gives an empty list, not
// this error.
ModelListError not_decodable() {
    return {Kind::BadAnswer, "error decoding response body"};
}

}  // namespace

const std::vector<std::string>& anthropic_models() {
    static const std::vector<std::string> models = {
        "claude-opus-4-6",           "claude-sonnet-4-6",
        "claude-haiku-4-5-20251001", "claude-3-5-sonnet-20241022",
        "claude-3-5-haiku-20241022", "claude-3-opus-20240229",
    };
    return models;
}

// Entries that are not objects or lack a string id are skipped, so one odd entry does not lose the
// rest. Only the start of an id counts: "o1-mini" is kept, "chatgpt-4o-latest" is not. Duplicates
// stay.
std::vector<std::string> openai_chat_models(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    if (!answer.is_object()) return ids;
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_array()) return ids;
    for (const auto& e : *data) {
        if (!e.is_object()) continue;
        auto id = e.find("id");
        if (id == e.end() || !id->is_string()) continue;
        const std::string& s = id->get_ref<const std::string&>();
        if (starts_with(s, "gpt-") || starts_with(s, "o1") || starts_with(s, "o3") ||
            starts_with(s, "o4"))
            ids.push_back(s);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> ollama_model_names(const nlohmann::json& answer) {
    std::vector<std::string> names;
    if (!answer.is_object()) return names;
    auto models = answer.find("models");
    if (models == answer.end() || !models->is_array()) return names;
    for (const auto& e : *models) {
        if (!e.is_object()) continue;
        auto name = e.find("name");
        if (name != e.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

Result<std::vector<std::string>, ModelListError> list_models(std::string_view provider,
                                                             const AppSettings& settings,
                                                             const KeyLoader& openai_key,
                                                             const AiConnection& connection) {
    if (provider == "anthropic") return anthropic_models();
    if (provider == "openai") {
        std::optional<std::string> key = openai_key();
        if (!key) return Err{ModelListError{Kind::NoApiKey, "No OpenAI API key saved"}};
        // Trimming the base first keeps a single slash before "v1" whether or not the setting ends
        // in one. The same string is then checked, requested and quoted in the error.
        const std::string url =
            std::string(detail::without_trailing_slashes(connection.openai_base_url)) +
            "/v1/models";
        // Said as it is: the key stayed here, nothing was sent.
        if (auto refused = net::refuse_credential_url(url))
            return Err{ModelListError{Kind::InsecureAddress, std::move(*refused)}};
        // Every failure of plain_get becomes Unreachable and its own text is dropped, a key
        // refused as a header value included. That is why the address is checked separately above.
        auto answer = detail::plain_get(url, {{"authorization", "Bearer " + *key}}, connection);
        if (!answer) return Err{ModelListError{Kind::Unreachable, sending_failed(url)}};
        if (answer->status < 200 || answer->status > 299)
            return Err{
                ModelListError{Kind::Refused, "OpenAI API error: " + status_words(answer->status)}};
        auto parsed = json::parse_json_value(answer->body);
        if (!parsed) return Err{not_decodable()};
        return openai_chat_models(*parsed);
    }
    if (provider == "ollama") {
        const std::string url =
            std::string(detail::without_trailing_slashes(settings.ai_ollama_url)) + "/api/tags";
        // No headers, hence no key to protect and no credential check on this address, which comes
        // from the settings and not from the connection.
        auto answer = detail::plain_get(url, {}, connection);
        if (!answer)
            return Err{
                ModelListError{Kind::Unreachable, "Ollama not reachable: " + sending_failed(url)}};
        if (answer->status < 200 || answer->status > 299)
            return Err{ModelListError{Kind::Refused, "Ollama returned an error"}};
        auto parsed = json::parse_json_value(answer->body);
        if (!parsed) return Err{not_decodable()};
        return ollama_model_names(*parsed);
    }
    // Names are compared exactly, so "OpenAI" ends up here too.
    return Err{ModelListError{Kind::UnknownProvider, fmt("Unknown provider: {}", provider)}};
}

}  // namespace wf::ai
