// What the three providers share: the request they stream, the line buffer over the streamed
// body and the error of a refused request. Private to the AI library.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/provider.h"
#include "util/result.h"

namespace wf::ai::detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a provider makes of one line of the reply.
struct LineOutcome {
    enum class Kind { Continue, Done, Failed };
    Kind kind = Kind::Continue;
    std::optional<AiError> error;  // Failed
    static LineOutcome next() { return {}; }
    static LineOutcome done() { return {Kind::Done, std::nullopt}; }
    static LineOutcome failed(AiError e) { return {Kind::Failed, std::move(e)}; }
};

// Called with each complete line of a successful reply, trimmed of Unicode white space at both
// ends and valid UTF-8 (the bytes of a character split between two network pieces are joined
// before the line is decoded). Empty lines are passed too.
using LineFn = std::function<LineOutcome(std::string_view line)>;

struct StreamedPost {
    std::string url;
    // Besides content-type: the API key's headers, so a request that has any goes only over
    // https or to this computer (net::refuse_credential_url). None for Ollama.
    Headers headers;
    std::string body;
    // "OpenAI", "Anthropic", "Ollama": a refused request fails with "<label> error <status>:
    // <body>".
    std::string_view label;
};

// POSTs the JSON body and feeds the reply's lines to on_line until it says Done (success) or
// Failed. A body that ends before Done is an error: the reply was cut off.
Result<void, AiError> stream_lines(const StreamedPost& post, const AiConnection& connection,
                                   std::stop_token stop, const LineFn& on_line);

// A GET that is not streamed: the status and the body text (valid UTF-8), or an Http error with
// the HTTP client's text (or the refusal of the address or of a header). Headers carry the API
// key, as in StreamedPost.
struct PlainAnswer {
    int status = 0;
    std::string body;
};
Result<PlainAnswer, AiError> plain_get(const std::string& url, const Headers& headers,
                                       const AiConnection& connection);

// Header values may not hold control characters other than tab (nor DEL): such a value would
// end the header line and let the key write headers of its own. The reason when one does.
std::optional<std::string> bad_header_value(const Headers& headers);

// Without the trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view url);

}  // namespace wf::ai::detail
