/*
 * Turns settings into a provider and runs the HTTP requests the providers make. stream_lines posts
 * a body, cuts the reply into lines and lets the provider's callback judge them until it reports
 * an end; plain_get fetches one whole answer. Both check the address of a request with headers,
 * and the header values, before anything is sent. Failures come back as AiError values, whose
 * display text is also put together here.
 */
#include "ai/provider.h"

#include <cstdlib>

#include "ai/detail/stream.h"
#include "net/http_client.h"
#include "net/url.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::ai {
namespace {

// Bounds the memory a refused request's body can take; the kept part goes into the error text.
constexpr std::size_t kErrorBodyCap = 64 * 1024;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return v && *v ? std::string(v) : std::string(fallback);
}

// The HTTP client's text for a request that failed.
std::string client_text(const net::HttpError& e) {
    return e.message;
}

}  // namespace

std::string_view chat_role_name(ChatRole role) {
    switch (role) {
        case ChatRole::System:
            return "system";
        case ChatRole::User:
            return "user";
        case ChatRole::Assistant:
            return "assistant";
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn when a
    // new role is not handled above.
    return "user";
}

std::string AiError::display() const {
    switch (kind_) {
        case Kind::Http:
            return "HTTP request failed: " + detail_;
        case Kind::Json:
            return "JSON parse error: " + detail_;
        case Kind::ApiKeyNotFound:
            return "API key not found for provider";
        case Kind::NotConfigured:
            return "Provider not configured";
        case Kind::Unavailable:
            return "Provider unavailable: " + detail_;
        case Kind::Stream:
            return "Stream error: " + detail_;
    }
    return detail_;
}

AiConnection default_ai_connection() {
    AiConnection c;
    c.openai_base_url = env_or("WRENFOLD_OPENAI_BASE_URL", "https://api.openai.com");
    c.anthropic_base_url = env_or("WRENFOLD_ANTHROPIC_BASE_URL", "https://api.anthropic.com");
    return c;
}

std::string status_words(int status) {
    std::string_view reason = net::canonical_reason(status);
    return fmt("{} {}", status,
               reason.empty() ? std::string_view("<unknown status code>") : reason);
}

Result<std::unique_ptr<ChatProvider>, AiError> provider_from_settings(
    const AppSettings& settings, std::optional<std::string> api_key,
    const AiConnection& connection) {
    // Tested before the key, so a missing provider is reported as NotConfigured even when there is
    // no key either.
    if (!settings.ai_provider) return Err{AiError::not_configured()};
    switch (*settings.ai_provider) {
        case AiProvider::OpenAi:
            if (!api_key) return Err{AiError::api_key_not_found()};
            return openai_provider_new(std::move(*api_key), settings.ai_model, connection);
        case AiProvider::Anthropic:
            if (!api_key) return Err{AiError::api_key_not_found()};
            return anthropic_provider_new(std::move(*api_key), settings.ai_model, connection);
        case AiProvider::Ollama:
            // The address comes from the settings here; the connection supplies only the time
            // limits.
            return ollama_provider_new(settings.ai_ollama_url, settings.ai_model, connection);
    }
    return Err{AiError::not_configured()};
}

namespace detail {

// Lets callers append a path without doubling the slash: "base//" becomes "base". The result is a
// view into the argument, which must outlive it.
std::string_view without_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

// A line feed inside a value would end its header line early, hence the check before sending.
// Bytes are read as unsigned char because a signed one would make UTF-8 bytes from 0x80 up
// negative, and they would fail the < 0x20 test. The message names the header but leaves out the
// value, which may be a key.
std::optional<std::string> bad_header_value(const Headers& headers) {
    for (const auto& [name, value] : headers)
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return fmt("the value of header `{}` holds a control character", name);
    return std::nullopt;
}

Result<void, AiError> stream_lines(const StreamedPost& post, const AiConnection& connection,
                                   std::stop_token stop, const LineFn& on_line) {
    // Must come before content-type is added, which makes the list non-empty for everyone. At this
    // point headers mean that the provider sends a credential; Ollama passes none and skips the
    // check.
    if (!post.headers.empty())
        if (auto refused = net::refuse_credential_url(post.url))
            return Err{AiError::http(*refused)};
    Headers headers = post.headers;
    headers.emplace_back("content-type", "application/json");
    if (auto bad = bad_header_value(headers)) return Err{AiError::http(*bad)};

    net::HttpRequest req;
    req.method = "POST";
    req.url = post.url;
    req.headers = std::move(headers);
    req.body = post.body;
    req.connect_timeout = connection.connect_timeout;
    req.total_timeout = std::chrono::milliseconds(0);  // bounded by the idle limit instead
    req.max_redirects = 0;  // the key never follows a redirect to another host
    net::HttpStreamLimits limits;
    limits.idle_timeout = connection.idle_timeout;
    limits.stop = stop;

    std::string pending;     // bytes after the last line feed
    std::string error_body;  // of a refused request
    std::optional<LineOutcome> ended;
    auto on_piece = [&](const net::HttpHead& head, std::string_view piece) {
        if (!head.is_success()) {
            // Keeps reading past the cap but stores no more: with 65,000 bytes held, a piece of
            // 1,000 adds only 536, up to 65,536.
            if (error_body.size() < kErrorBodyCap)
                error_body.append(piece.substr(0, kErrorBodyCap - error_body.size()));
            return net::StreamStep::Continue;
        }
        pending.append(piece);
        std::size_t start = 0;
        // A line feed byte never occurs inside a UTF-8 sequence, so cutting the bytes at line
        // feeds keeps every character whole however the network split it.
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos;
             start = lf + 1) {
            const std::string text =
                repair_utf8(std::string_view(pending).substr(start, lf - start));
            // The line is a view into text, so on_line may use it only during the call. Trimming
            // also removes the carriage return of a CRLF ending.
            LineOutcome out = on_line(trim_unicode_whitespace(text));
            if (out.kind != LineOutcome::Kind::Continue) {
                ended = std::move(out);
                return net::StreamStep::Stop;
            }
        }
        // Leaves just the unfinished line: after "ab\ncd", on_line has seen "ab", and "cd" waits
        // for the next piece.
        pending.erase(0, start);
        return net::StreamStep::Continue;
    };
    auto head = net::http_stream(req, limits, on_piece);
    // The callback's verdict goes first: once it has stopped the stream, what http_stream returns
    // no longer matters.
    if (ended) {
        if (ended->kind == LineOutcome::Kind::Failed) return Err{std::move(*ended->error)};
        return {};
    }
    if (!head) return Err{AiError::http(client_text(head.error()))};
    if (!head->is_success())
        return Err{AiError::stream(fmt("{} error {}: {}", post.label, status_words(head->status),
                                       repair_utf8(error_body)))};
    // A success status is not enough. If the stream closes before the callback reports an end, the
    // reply counts as cut off.
    return Err{AiError::stream("the reply ended before it was complete")};
}

Result<PlainAnswer, AiError> plain_get(const std::string& url, const Headers& headers,
                                       const AiConnection& connection) {
    if (!headers.empty())
        if (auto refused = net::refuse_credential_url(url)) return Err{AiError::http(*refused)};
    if (auto bad = bad_header_value(headers)) return Err{AiError::http(*bad)};
    net::HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.connect_timeout = connection.connect_timeout;
    req.total_timeout = connection.request_timeout;
    req.max_redirects = 0;
    auto answer = net::http_request(req);
    if (!answer) return Err{AiError::http(client_text(answer.error()))};
    // The status is handed on unjudged, so an error status is still an answer here and the caller
    // decides what it means.
    return PlainAnswer{answer->status, repair_utf8(answer->body)};
}

}  // namespace detail
}  // namespace wf::ai
