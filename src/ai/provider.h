// The AI library's interface to a chat service: the conversation handed to it, the one error
// of every AI operation, and the provider that streams a reply piece by piece.
//
// Every operation is blocking and runs on the caller's thread (a runtime worker, never the GTK
// main thread). A provider is fixed at construction and may be used from several threads at
// once. Every request has a connect time-out; a streamed reply also ends when no byte arrives
// for the idle limit, or at once when the caller's stop token is requested.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_settings.h"
#include "util/result.h"

namespace wf::ai {

enum class ChatRole { System, User, Assistant };
std::string_view chat_role_name(ChatRole role);  // "system", "user", "assistant"

struct ChatMessage {
    ChatRole role = ChatRole::User;
    std::string content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

class AiError {
  public:
    enum class Kind { Http, Json, ApiKeyNotFound, NotConfigured, Unavailable, Stream };

    static AiError http(std::string client_text) { return {Kind::Http, std::move(client_text)}; }
    static AiError json(std::string reader_text) { return {Kind::Json, std::move(reader_text)}; }
    static AiError api_key_not_found() { return {Kind::ApiKeyNotFound, {}}; }
    static AiError not_configured() { return {Kind::NotConfigured, {}}; }
    static AiError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
    static AiError stream(std::string text) { return {Kind::Stream, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "HTTP request failed: {}", "JSON parse error: {}", "API key not found for provider",
    // "Provider not configured", "Provider unavailable: {}", "Stream error: {}".
    std::string display() const;
    friend bool operator==(const AiError&, const AiError&) = default;

  private:
    AiError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

// Receives one non-empty piece of reply text, on the thread that runs the operation.
using ChunkFn = std::function<void(std::string piece)>;

class ChatProvider {
  public:
    virtual ~ChatProvider() = default;
    // Sends the conversation and calls on_chunk for each piece of the reply, in order, before
    // it returns. Succeeds only when the service marked the reply complete; a reply cut off, an
    // error reported inside the stream, a stall or a stop request is an error (pieces already
    // delivered stay delivered).
    virtual Result<void, AiError> stream_chat(std::vector<ChatMessage> messages,
                                              const ChunkFn& on_chunk,
                                              std::stop_token stop = {}) const = 0;
    // The provider's own test of its service; every failure counts as false.
    virtual bool check_available() const = 0;
};

// Where the services are and how long a request may wait. The defaults are the public
// services; tests point the base URLs at local fixtures.
struct AiConnection {
    std::string openai_base_url;     // "https://api.openai.com"
    std::string anthropic_base_url;  // "https://api.anthropic.com"
    std::chrono::milliseconds connect_timeout{30'000};
    // A streamed reply that sends nothing for this long ends with an error.
    std::chrono::milliseconds idle_timeout{60'000};
    // A request that is not streamed (model lists, availability checks), as a whole.
    std::chrono::milliseconds request_timeout{60'000};
};

// The public services, unless WRENFOLD_OPENAI_BASE_URL or WRENFOLD_ANTHROPIC_BASE_URL name
// other origins (used by the command-line tests). Whatever the address, the key goes only over
// https or to this computer: a request that would carry it elsewhere over plain http fails
// before anything is sent.
AiConnection default_ai_connection();

inline constexpr std::string_view kOpenAiDefaultModel = "gpt-4o-mini";
inline constexpr std::string_view kAnthropicDefaultModel = "claude-haiku-4-5-20251001";
inline constexpr std::string_view kOllamaDefaultModel = "llama3.2";

// The key is used unchanged; no model means the provider's default (an empty one is sent).
std::unique_ptr<ChatProvider> openai_provider_new(std::string api_key,
                                                  std::optional<std::string> model,
                                                  AiConnection connection);
std::unique_ptr<ChatProvider> anthropic_provider_new(std::string api_key,
                                                     std::optional<std::string> model,
                                                     AiConnection connection);
// Trailing "/" of base_url are dropped when a request URL is built.
std::unique_ptr<ChatProvider> ollama_provider_new(std::string base_url,
                                                  std::optional<std::string> model,
                                                  AiConnection connection);

// The provider the settings choose: NotConfigured without ai_provider, ApiKeyNotFound for
// OpenAI or Anthropic without a key (api_key is already trimmed and never empty when present;
// Ollama ignores it). Never reaches the network.
Result<std::unique_ptr<ChatProvider>, AiError> provider_from_settings(
    const AppSettings& settings, std::optional<std::string> api_key,
    const AiConnection& connection);

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_words(int status);

}  // namespace wf::ai
