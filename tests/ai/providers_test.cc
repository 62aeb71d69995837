// The three chat providers against local fixtures speaking OpenAI's and Anthropic's server-sent
// events and Ollama's newline-delimited JSON: replies split at awkward places, errors inside the
// stream, cuts, stalls, refused keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ai/models.h"
#include "ai/provider.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::ai {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;
using namespace std::chrono_literals;

// "Grüße, 世界!" with its multi-byte characters split between pieces.
const std::string kReply =
    "Gr\xC3\xBC\xC3\x9F"
    "e, \xE4\xB8\x96\xE7\x95\x8C!";

// The order matters: tests turn a Service into an index into wires() with static_cast<int>, and
// some write the index as 0 or 1. A new or moved enumerator needs the same change in wires().
enum class Service { OpenAi, Anthropic, Ollama };

// One service's dialect as data, so that a test can loop over wires() and put the same reply,
// fault or certificate to all three providers without a branch for each.
struct Wire {
    Service service;
    const char* name;
    const char* path;
    std::string content_type;
    std::string (*piece_event)(const std::string& text);  // one event carrying text
    std::string end;                                      // the end marker
    std::string error_event;                              // an error reported in the stream
    std::string error_text;                               // what the caller then reads
};

// The extra pair of braces around index and delta makes choices an array of one object. Without it
// nlohmann would read the two name-value pairs as an object, which the provider passes over as a
// choices member of the wrong kind.
std::string openai_event(const std::string& t) {
    return "data: " +
           nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", t}}}}}}}.dump() +
           "\n\n";
}
// The name stands twice, in the event line and in the data's type member. The type member is the
// one the provider cannot do without: MembersOfAnotherKindPassWithoutText sends bare data lines
// and still gets its text.
std::string anthropic_event(const std::string& t) {
    return "event: content_block_delta\ndata: " +
           nlohmann::json{{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", {{"type", "text_delta"}, {"text", t}}}}
               .dump() +
           "\n\n";
}
// A single newline ends an Ollama object. dump() without an indent writes one line and escapes
// line breaks inside the text, so an object cannot spill over into a second line.
std::string ollama_event(const std::string& t) {
    return nlohmann::json{{"model", "llama3.2"},
                          {"message", {{"role", "assistant"}, {"content", t}}},
                          {"done", false}}
               .dump() +
           "\n";
}

// Entries stand in the order of Service, which is also their index. error_text is the whole
// display() string, so it holds both the "Stream error: " prefix and the service's label, not just
// the message out of error_event.
const std::vector<Wire>& wires() {
    static const std::vector<Wire> w = {
        {Service::OpenAi, "openai", "/v1/chat/completions", "text/event-stream", &openai_event,
         "data: [DONE]\n\n",
         "data: {\"error\":{\"message\":\"The server had an "
         "error\",\"type\":\"server_error\"}}\n\n",
         "Stream error: OpenAI error: server_error: The server had an error"},
        {Service::Anthropic, "anthropic", "/v1/messages", "text/event-stream", &anthropic_event,
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
         "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
         "\"message\":\"Overloaded\"}}\n\n",
         "Stream error: Anthropic error: overloaded_error: Overloaded"},
        {Service::Ollama, "ollama", "/api/chat", "application/x-ndjson", &ollama_event,
         "{\"model\":\"llama3.2\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},"
         "\"done\":true}\n",
         "{\"error\":\"model 'llama3.2' not found\"}\n",
         "Stream error: Ollama error: model 'llama3.2' not found"},
    };
    return w;
}

// Points both keyed services at the fixture; Ollama's address is no part of AiConnection and is
// passed by make(). The idle timeout is short because the Stall case has to wait it out, and that
// case's expected message names the 400 ms. It must stay well above the gaps between pieces, at
// most 5 ms here, or ordinary replies would end as stalls.
AiConnection local(const HttpFixture& server) {
    AiConnection c;
    c.openai_base_url = server.url("");
    c.anthropic_base_url = server.url("/");  // trailing slashes are dropped
    c.connect_timeout = 5s;
    c.idle_timeout = 400ms;
    c.request_timeout = 5s;
    return c;
}

// The key is left unused for Ollama, whose constructor takes an address in that place. A model of
// nullopt lets the provider use its own default, while an empty string is a given model and is
// sent as it stands. Ollama's address ends in two slashes so that the request tests also cover
// dropping more than one.
std::unique_ptr<ChatProvider> make(Service s, const HttpFixture& server,
                                   std::string key = "sk-test-key",
                                   std::optional<std::string> model = std::nullopt) {
    switch (s) {
        case Service::OpenAi:
            return openai_provider_new(key, model, local(server));
        case Service::Anthropic:
            return anthropic_provider_new(key, model, local(server));
        case Service::Ollama:
            return ollama_provider_new(server.url("//"), model, local(server));
    }
    // Reached only by a value outside the enum; each named service returns above.
    return nullptr;
}

// The whole stream of events, cut into pieces at every `step` bytes: inside event names, data
// lines and multi-byte characters alike.
std::vector<std::string> split_every(const std::string& s, std::size_t step) {
    // step must not be 0, or the loop below would never advance. The last piece may be shorter:
    // seven bytes at a step of 3 give pieces of 3, 3 and 1.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += step) out.push_back(s.substr(i, step));
    return out;
}

// Sets only the content type, the pieces and the gap; status and fault switches keep the
// FixtureReply defaults, and a test that wants a cut or a stall sets it on the returned value.
FixtureReply streamed(const Wire& w, std::vector<std::string> pieces,
                      std::chrono::milliseconds gap = 5ms) {
    FixtureReply r;
    r.headers = {{"Content-Type", w.content_type}};
    r.pieces = std::move(pieces);
    r.piece_gap = gap;
    return r;
}

// The reply as the service would send it: three text events, then the end marker. The texts
// themselves cut characters apart; the pieces cut everything else.
std::string events_of(const Wire& w) {
    // The end marker is not part of what is returned: callers append w.end themselves, which lets
    // them split events and marker together as one string.
    std::string all;
    if (w.service == Service::Anthropic)
        all += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n";
    if (w.service == Service::OpenAi)  // a role-only first delta carries no text
        all += "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n";
    // The three texts join to kReply: "Grüß", then "e, 世", then "界!". Each must hold whole
    // characters, since dump() throws on text that is not valid UTF-8; cuts inside a character
    // come from split_every.
    all += w.piece_event("Gr\xC3\xBC\xC3\x9F");
    all += w.piece_event("e, \xE4\xB8\x96");
    all += w.piece_event("\xE7\x95\x8C!");
    return all;
}

// Keeps the pieces apart as well as the outcome, so a test can check for empty pieces and for
// where one ends and the next begins. text() joins them in order of arrival, and after a failed
// stream it still gives what came before the error.
struct Reply {
    std::vector<std::string> chunks;
    Result<void, AiError> result = {};
    std::string text() const {
        std::string s;
        for (const auto& c : chunks) s += c;
        return s;
    }
};

// The default conversation is the one whose system and user texts the expected bodies in
// SendTheirDocumentedRequests spell out, so changing it here breaks those strings.
Reply run_chat(const ChatProvider& p,
               std::vector<ChatMessage> messages = {{ChatRole::System, "be brief"},
                                                    {ChatRole::User, "hello"}}) {
    Reply r;
    // The callback writes into r by reference, so the pieces are complete only when stream_chat
    // has returned. No stop token is passed: the stream's end, an error or a timeout has to finish
    // the call.
    r.result = p.stream_chat(std::move(messages), [&](std::string c) { r.chunks.push_back(c); });
    return r;
}

TEST(ChatProviders, RepliesSplitAnywhereArriveWholeAndInOrder) {
    for (const Wire& w : wires()) {
        // At a step of 1 the two bytes of "ü" travel apart, as do the letters of the end marker; 3
        // and 7 move the cuts to other places in lines and characters, and 64 lets one piece hold
        // parts of several lines. The 1 ms gap keeps a reply of a few hundred single bytes quick.
        for (std::size_t step : {1u, 3u, 7u, 64u}) {
            SCOPED_TRACE(std::string(w.name) + " pieces of " + std::to_string(step));
            HttpFixture server;
            server.route(w.path, streamed(w, split_every(events_of(w) + w.end, step), 1ms));
            Reply r = run_chat(*make(w.service, server));
            ASSERT_TRUE(r.result) << r.result.error().display();
            EXPECT_EQ(r.text(), kReply);
            for (const auto& c : r.chunks) EXPECT_FALSE(c.empty());
            // Never a replacement character: split characters are joined.
            EXPECT_EQ(r.text().find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
}

// Bodies are compared as text, so member order counts and names stand in alphabetical order.
// OpenAI and Ollama get the system prompt as a message, while Anthropic gets it as a member of its
// own next to max_tokens. absent_header checks that a service is not sent the key header of
// another scheme.
TEST(ChatProviders, SendTheirDocumentedRequests) {
    struct Case {
        Service service;
        const char* path;
        std::string body;
        std::vector<std::pair<const char*, const char*>> headers;
        const char* absent_header;
    };
    const std::vector<Case> cases = {
        {Service::OpenAi,
         "/v1/chat/completions",
         R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],"model":"gpt-4o-mini","stream":true})",
         {{"authorization", "Bearer sk-test-key"}, {"content-type", "application/json"}},
         "x-api-key"},
        {Service::Anthropic,
         "/v1/messages",
         R"({"max_tokens":4096,"messages":[{"content":"hello","role":"user"}],"model":"claude-haiku-4-5-20251001","stream":true,"system":"be brief"})",
         {{"x-api-key", "sk-test-key"},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}},
         "authorization"},
        {Service::Ollama,
         "/api/chat",
         R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],"model":"llama3.2","stream":true})",
         {{"content-type", "application/json"}},
         "authorization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpFixture server;
        const Wire& w = wires()[static_cast<int>(c.service)];
        // The end marker alone is a complete reply: the call succeeds although no text arrives,
        // which keeps this test about the request.
        server.route(c.path, streamed(w, {w.end}));
        ASSERT_TRUE(run_chat(*make(c.service, server)).result);
        ASSERT_EQ(server.requests().size(), 1u);
        const auto req = server.requests()[0];
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.target, c.path);  // one "/" however many the base address ends in
        EXPECT_EQ(req.body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(req.header(name), value) << name;
        EXPECT_FALSE(req.header(c.absent_header)) << c.absent_header;
    }
}

// "two" is dropped, neither joined to "one" nor sent as a message, and the user and assistant
// turns keep their order. The empty model goes out as "", where nullopt would have brought in the
// default name seen in the test above.
TEST(ChatProviders, AnthropicSendsOnlyTheFirstSystemMessageAndAnEmptyModelAsGiven) {
    HttpFixture server;
    const Wire& w = wires()[1];
    server.route(w.path, streamed(w, {w.end}));
    auto p = make(Service::Anthropic, server, "k", std::string());
    ASSERT_TRUE(run_chat(*p, {{ChatRole::System, "one"},
                              {ChatRole::User, "hi"},
                              {ChatRole::System, "two"},
                              {ChatRole::Assistant, "hello"}})
                    .result);
    EXPECT_EQ(
        server.requests().at(0).body,
        R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"},{"content":"hello","role":"assistant"}],"model":"","stream":true,"system":"one"})");
}

// Runs five faults against each of the three services. What they share is that the call fails
// within the time limit and that text from before the fault stays delivered; the error's wording
// tells whether HTTP or the stream's content was at fault.
TEST(ChatProviders, AStreamThatFailsEndsWithOneErrorAndKeepsWhatCameBefore) {
    enum class Fault { ErrorEvent, Cut, Stall, NoEndMarker, Refused };
    struct Case {
        Fault fault;
        const char* name;
    };
    const std::vector<Case> faults = {{Fault::ErrorEvent, "error event"},
                                      {Fault::Cut, "cut"},
                                      {Fault::Stall, "stall"},
                                      {Fault::NoEndMarker, "no end marker"},
                                      {Fault::Refused, "refused"}};
    for (const Wire& w : wires()) {
        for (const Case& f : faults) {
            SCOPED_TRACE(std::string(w.name) + ": " + f.name);
            HttpFixture server;
            const std::string first = w.piece_event("Hel") + w.piece_event("lo");
            FixtureReply reply = streamed(w, split_every(first, 5));
            switch (f.fault) {
                case Fault::ErrorEvent:
                    // Text and a valid end marker follow the error on purpose. A provider that
                    // read on would deliver "Hellonever" or count the reply as complete, and
                    // either would fail the checks below.
                    reply.pieces.push_back(w.error_event);
                    reply.pieces.push_back(w.piece_event("never") + w.end);
                    break;
                case Fault::Cut:
                    reply.cut_after_pieces = true;
                    break;
                case Fault::Stall:
                    reply.stall_after_pieces = true;
                    break;
                // Nothing to add, because the reply built above already lacks w.end. Its HTTP body
                // ends in order, unlike in the Cut case, so only the provider's own check for the
                // marker can notice, and the error is a stream error rather than an HTTP one.
                case Fault::NoEndMarker:
                    break;
                case Fault::Refused:
                    // Replaces the whole reply, pieces included, so this is the one fault with no
                    // text before it.
                    reply = FixtureReply{429, "Too Many Requests", {}, R"({"error":"slow down"})"};
                    break;
            }
            server.route(w.path, reply);
            const auto started = std::chrono::steady_clock::now();
            Reply r = run_chat(*make(w.service, server));
            ASSERT_FALSE(r.result);
            // A stall has to be ended by the 400 ms idle timeout; a provider that waited for the 5
            // s request timeout instead would miss this bound.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
            const std::string text = r.result.error().display();
            // The label in messages is capitalised differently from w.name, so it cannot be taken
            // from there.
            const std::string label = w.service == Service::OpenAi      ? "OpenAI"
                                      : w.service == Service::Anthropic ? "Anthropic"
                                                                        : "Ollama";
            switch (f.fault) {
                case Fault::ErrorEvent:
                    EXPECT_EQ(text, w.error_text);
                    break;
                case Fault::Cut:
                    // Only the beginning is compared, since the rest is the transport's own
                    // wording for a broken connection. rfind with position 0 matches at the start
                    // of the text or not at all.
                    EXPECT_EQ(text.rfind("HTTP request failed: ", 0), 0u) << text;
                    break;
                case Fault::Stall:
                    EXPECT_EQ(text, "HTTP request failed: no data received for 400 ms");
                    break;
                case Fault::NoEndMarker:
                    EXPECT_EQ(text, "Stream error: the reply ended before it was complete");
                    break;
                case Fault::Refused:
                    // A refused request quotes the response body as it came, JSON and all. Only an
                    // error reported inside a stream is taken apart into type and message.
                    EXPECT_EQ(text, "Stream error: " + label +
                                        " error 429 Too Many Requests: {\"error\":\"slow down\"}");
                    break;
            }
            EXPECT_EQ(r.text(), f.fault == Fault::Refused ? "" : "Hello");
        }
    }
}

// The phrase comes from the status number and not from the server: the fixture sends "Odd", yet
// the message has the placeholder for 599, followed by the body "odd".
TEST(ChatProviders, AStatusWithoutAStandardPhraseSaysSo) {
    HttpFixture server;
    server.route("/v1/chat/completions", FixtureReply{599, "Odd", {}, "odd"});
    Reply r = run_chat(*make(Service::OpenAi, server));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().display(),
              "Stream error: OpenAI error 599 <unknown status code>: odd");
}

TEST(ChatProviders, LinesWithoutTextAreSkippedAndTheStreamGoesOn) {
    HttpFixture server;
    const Wire& w = wires()[0];
    // Lines that give no text here: a null content, an empty choices array, "data:" with no blank
    // after it, broken JSON, a comment and an empty content. Blanks in front of "data: " do no
    // harm, as "A" shows, and neither do CRLF line ends. Nothing after [DONE] is delivered. The
    // two texts must arrive as two pieces, not as "AB".
    server.route(w.path,
                 streamed(w, {"data: {\"choices\":[{\"delta\":{\"content\":null}}]}\r\n\r\n"
                              "data: {\"choices\":[]}\n\n"
                              "data:{\"choices\":[{\"delta\":{\"content\":\"no blank\"}}]}\n\n"
                              "data: {broken\n\n"
                              ": a comment\n\n"
                              "   " +
                              openai_event("A") + openai_event("") + openai_event("B") +
                              "data: [DONE]\n\n" + openai_event("after the end")}));
    Reply r = run_chat(*make(Service::OpenAi, server));
    ASSERT_TRUE(r.result) << r.result.error().display();
    EXPECT_EQ(r.chunks, (std::vector<std::string>{"A", "B"}));
}

// A member of another kind than the service documents counts as absent: the line passes without
// text and the stream goes on.
TEST(ChatProviders, MembersOfAnotherKindPassWithoutText) {
    // Only the first choice counts: in [5, {...}] the valid second element is not tried, and the 7
    // after "A" is ignored. A null error is no error. For Ollama, done ends the stream only as the
    // boolean true, since "true" and 1 leave it running until "A" arrives. That last object
    // carries both text and the end, so its text must be handed on before the stream is closed.
    const std::pair<Service, std::string> cases[] = {
        {Service::OpenAi,
         "data: [\"choices\"]\n"
         "data: {\"choices\":{\"delta\":{\"content\":\"x\"}}}\n"
         "data: {\"choices\":[5,{\"delta\":{\"content\":\"x\"}}]}\n"
         "data: {\"choices\":[{\"delta\":[\"content\",\"x\"]}]}\n"
         "data: {\"choices\":[{\"delta\":{\"content\":7}}],\"error\":null}\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"A\"}},7],\"x\":[[[{}]]]}\n"
         "data: [DONE]\n"},
        {Service::Anthropic,
         "data: {\"type\":5,\"delta\":{\"text\":\"x\"}}\n"
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":7}}\n"
         "data: {\"type\":\"content_block_delta\",\"delta\":[\"text\",\"x\"]}\n"
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"x\",\"text\":\"A\"}}\n"
         "data: {\"type\":\"message_stop\"}\n"},
        {Service::Ollama,
         "{\"message\":\"x\",\"done\":\"true\"}\n"
         "{\"message\":{\"content\":5},\"done\":1,\"error\":null}\n"
         "[{\"message\":{\"content\":\"x\"}}]\n"
         "{\"message\":{\"content\":\"A\"},\"done\":true}\n"
         "{\"message\":{\"content\":\"after the end\"}}\n"},
    };
    for (const auto& [service, body] : cases) {
        const Wire& w = wires()[static_cast<int>(service)];
        SCOPED_TRACE(w.name);
        HttpFixture server;
        server.route(w.path, streamed(w, {body}));
        Reply r = run_chat(*make(service, server));
        ASSERT_TRUE(r.result) << r.result.error().display();
        EXPECT_EQ(r.chunks, (std::vector<std::string>{"A"}));
    }
}

// What an error reported inside the stream says: its text, an object's type and message, or the
// value itself.
TEST(ChatProviders, AnErrorInsideTheStreamSaysWhatTheServiceSent) {
    // An object gives whichever of type and message are strings, so a numeric message leaves just
    // "t". With neither, the whole value is printed with its names sorted, which puts b before
    // code. Anthropic marks an error by the event's type, so a missing value reads "unknown" and a
    // null one "null". For Ollama the member itself is the mark, and even false counts.
    const std::tuple<Service, std::string, std::string> cases[] = {
        {Service::OpenAi, "data: {\"error\":\"plain\"}\n", "OpenAI error: plain"},
        {Service::OpenAi, "data: {\"error\":{\"message\":\"m\",\"type\":null}}\n",
         "OpenAI error: m"},
        {Service::OpenAi, "data: {\"error\":{\"type\":\"t\",\"message\":5}}\n", "OpenAI error: t"},
        {Service::OpenAi, "data: {\"error\":{\"code\":5, \"b\":[true]}}\n",
         "OpenAI error: {\"b\":[true],\"code\":5}"},
        {Service::OpenAi, "data: {\"error\":[1, 2.5]}\n", "OpenAI error: [1,2.5]"},
        {Service::Anthropic, "data: {\"type\":\"error\"}\n", "Anthropic error: unknown"},
        {Service::Anthropic, "data: {\"type\":\"error\",\"error\":null}\n",
         "Anthropic error: null"},
        {Service::Ollama, "{\"error\":{\"type\":\"t\"}}\n", "Ollama error: t"},
        {Service::Ollama, "{\"error\":false}\n", "Ollama error: false"},
    };
    for (const auto& [service, body, why] : cases) {
        const Wire& w = wires()[static_cast<int>(service)];
        SCOPED_TRACE(body);
        HttpFixture server;
        // The error stands between text and the end marker, so the check covers both sides: "Hi"
        // is kept, and the marker that follows cannot turn the failure into success.
        server.route(w.path, streamed(w, {w.piece_event("Hi") + body + w.end}));
        Reply r = run_chat(*make(service, server));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().display(), "Stream error: " + why);
        EXPECT_EQ(r.text(), "Hi");
    }
}

// The line break would end the key's header and start another one. Both stream_chat and
// check_available have to refuse before contacting the server, hence the look at the requests
// after both calls. Ollama is left out because it is given no key.
TEST(ChatProviders, AKeyThatCannotStandInAHeaderSendsNothing) {
    for (Service s : {Service::OpenAi, Service::Anthropic}) {
        HttpFixture server;
        auto p = make(s, server, "sk-abc\r\nX-Injected: yes");
        Reply r = run_chat(*p);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().kind(), AiError::Kind::Http);
        EXPECT_FALSE(p->check_available());
        EXPECT_TRUE(server.requests().empty());
    }
}

// The shipped program's addresses, which the environment may replace: the API key goes only over
// https or to this computer, whatever the variable says. Ollama, a local server the user names
// and that is given no key, is not held to it.
TEST(ShippedAddresses, AnOverrideCarriesTheKeyOnlyOverHttpsOrToThisComputer) {
    HttpFixture server;
    // The two permitted cases must deliver a full reply, so the fixture has real routes; a missing
    // error alone would not show that the request went to the replaced address.
    for (const Wire& w : wires()) server.route(w.path, streamed(w, {events_of(w) + w.end}, 0ms));
    const std::string port = std::to_string(server.port());
    const std::string refused = "HTTP request failed: refusing to send credentials to ";
    // The refused values test how the host is read. Loopback digits before an "@" are a user name,
    // and digits followed by further labels are the start of an ordinary name, so neither is this
    // computer. The port is left out of the refusal text. Another scheme fails earlier with a
    // message of its own, even on the loopback address, while the name localhost is accepted like
    // the number.
    const struct {
        Service service;
        const char* variable;
        std::string value;
        std::optional<std::string> error;  // none: the reply arrives
    } cases[] = {
        {Service::OpenAi, "WRENFOLD_OPENAI_BASE_URL", "http://ai.example.test",
         refused + "ai.example.test without TLS"},
        {Service::OpenAi, "WRENFOLD_OPENAI_BASE_URL", "http://127.0.0.1@ai.example.test",
         refused + "ai.example.test without TLS"},
        {Service::OpenAi, "WRENFOLD_OPENAI_BASE_URL", "http://127.0.0.1.example.test:" + port,
         refused + "127.0.0.1.example.test without TLS"},
        {Service::Anthropic, "WRENFOLD_ANTHROPIC_BASE_URL", "http://ai.example.test:8080/",
         refused + "ai.example.test without TLS"},
        {Service::OpenAi, "WRENFOLD_OPENAI_BASE_URL", "ftp://127.0.0.1:" + port,
         "HTTP request failed: not an http(s) URL: ftp://127.0.0.1:" + port +
             "/v1/chat/completions"},
        {Service::OpenAi, "WRENFOLD_OPENAI_BASE_URL", "http://127.0.0.1:" + port, std::nullopt},
        {Service::Anthropic, "WRENFOLD_ANTHROPIC_BASE_URL", "http://localhost:" + port,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // One fixture serves the whole loop, so each case compares with the count before it: one
        // more request for a permitted address, none for a refused one.
        const std::size_t before = server.requests().size();
        // Has to be set before default_ai_connection() runs, because that call yields the
        // addresses the environment replaces. The guard is local to the loop body, so each case
        // has only its own value in force.
        testing::ScopedEnv env(c.variable, c.value.c_str());
        const AiConnection shipped = default_ai_connection();
        auto p = c.service == Service::OpenAi
                     ? openai_provider_new("sk-test-key", std::nullopt, shipped)
                     : anthropic_provider_new("sk-test-key", std::nullopt, shipped);
        Reply r = run_chat(*p);
        if (!c.error) {
            EXPECT_TRUE(r.result) << r.result.error().display();
            EXPECT_EQ(r.text(), kReply);
            EXPECT_EQ(server.requests().size(), before + 1);
            continue;
        }
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().display(), *c.error);
        // The availability check would send the key too, so it falls under the same rule. The
        // count below covers both calls.
        EXPECT_FALSE(p->check_available());
        EXPECT_EQ(server.requests().size(), before);
    }
    testing::ScopedEnv env("WRENFOLD_OPENAI_BASE_URL", "http://ai.example.test");
    // Listing models sends the key as well and must refuse in the same way. Its error text is the
    // bare reason, without the "HTTP request failed: " that a provider's display() puts in front.
    auto models = list_models(
        "openai", AppSettings{}, [] { return std::optional<std::string>("sk-test-key"); },
        default_ai_connection());
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().text, "refusing to send credentials to ai.example.test without TLS");

    // Ollama's address is the user's own: plain http to another computer is tried.
    auto lan = ollama_provider_new("http://ollama.example.test:11434", std::nullopt, local(server));
    Reply r = run_chat(*lan);
    ASSERT_FALSE(r.result);
    // Names under .test are reserved and do not resolve, so the call fails in any case. What
    // counts is that it failed while trying to connect and not by the credentials rule.
    EXPECT_EQ(r.result.error().display().find("refusing"), std::string::npos)
        << r.result.error().display();
}

TEST(ChatProviders, AvailabilityIsEachServicesOwnTest) {
    HttpFixture server;
    server.route("/v1/models", [](const testing::FixtureRequest& req) {
        // One route stands for both keyed services: OpenAI is known by its bearer token, Anthropic
        // by its key header together with the version header. An Anthropic check that left out the
        // version would get 401.
        const bool ok =
            req.header("authorization") == "Bearer good" ||
            (req.header("x-api-key") == "good" && req.header("anthropic-version") == "2023-06-01");
        return ok ? FixtureReply{200, "", {}, R"({"data":[]})"}
                  : FixtureReply{401, "Unauthorized", {}, "{}"};
    });
    server.route("/", FixtureReply{404, "", {}, "no"});  // Ollama: any answer counts
    EXPECT_TRUE(make(Service::OpenAi, server, "good")->check_available());
    EXPECT_FALSE(make(Service::OpenAi, server, "bad")->check_available());
    EXPECT_TRUE(make(Service::Anthropic, server, "good")->check_available());
    EXPECT_FALSE(make(Service::Anthropic, server, "bad")->check_available());
    const std::size_t before = server.requests().size();
    EXPECT_FALSE(make(Service::OpenAi, server, "")->check_available());  // sends nothing
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(make(Service::Ollama, server)->check_available());
    int port = 0;
    {
        // The fixture lives only inside this block, which leaves a port number that had a server a
        // moment ago and has none now. Unlike the 404 above, this is no answer at all, and so not
        // available.
        HttpFixture gone;
        port = gone.port();
    }
    EXPECT_FALSE(
        ollama_provider_new("http://127.0.0.1:" + std::to_string(port), std::nullopt, local(server))
            ->check_available());
}

TEST(ModelLists, FromEachServiceAndTheirFailureTexts) {
    HttpFixture server;
    server.route("/v1/models", [](const testing::FixtureRequest& req) {
        // The bearer token chooses the answer. "rate" and "html" must be handled before the test
        // for "good", which would otherwise turn both into a 401.
        if (req.header("authorization") == "Bearer rate") return FixtureReply{429, "", {}, "later"};
        if (req.header("authorization") == "Bearer html")
            return FixtureReply{200, "", {}, "<html>oops</html>"};
        if (req.header("authorization") != "Bearer good")
            return FixtureReply{401, "", {}, R"({"error":"bad key"})"};
        // Holds near misses for the filter: "gpt" without a dash, "GPT-5" in capitals, "o2x", a
        // numeric id and an entry that is no object are all dropped, as is dall-e-3. The names are
        // out of order because the result is expected sorted.
        return FixtureReply{
            200,
            "",
            {},
            R"({"object":"list","data":[{"id":"o3-mini"},{"id":"gpt-4o"},{"id":"dall-e-3"},{"id":"o1"},{"id":"gpt"},{"id":"GPT-5"},{"id":"o2x"},{"id":"gpt-4"},{"id":7},"x",{"id":"o4-mini"}]})"};
    });
    server.route(
        "/api/tags",
        FixtureReply{
            200,
            "",
            {},
            R"({"models":[{"name":"qwen"},{"name":""},{"name":3},{"name":"llama3.2"},{"name":"qwen"}]})"});
    AppSettings settings;
    settings.ai_ollama_url = server.url("/");
    // Makes a loader that yields the given key. It captures only the pointer, which is enough for
    // the string literals used here. The inner return type is spelled out because k alone would
    // make the lambda return a plain pointer, not an optional.
    auto key = [](const char* k) { return [k]() -> std::optional<std::string> { return k; }; };
    const KeyLoader none = [] { return std::optional<std::string>(); };
    const auto c = local(server);

    auto openai = list_models("openai", settings, key("good"), c);
    ASSERT_TRUE(openai) << openai.error().text;
    EXPECT_EQ(*openai, (std::vector<std::string>{"gpt-4", "gpt-4o", "o1", "o3-mini", "o4-mini"}));
    auto ollama = list_models("ollama", settings, none, c);
    ASSERT_TRUE(ollama) << ollama.error().text;
    // Unlike OpenAI's list, this one is passed on as sent: unsorted, with the duplicate and the
    // empty name kept. Only the numeric name 3 is dropped.
    EXPECT_EQ(*ollama, (std::vector<std::string>{"qwen", "", "llama3.2", "qwen"}));
    // No key is given, and the fixture answers 401 on the models route without one, so the six
    // names cannot come from the server.
    EXPECT_EQ(list_models("anthropic", settings, none, c)->size(), 6u);

    struct Failure {
        const char* provider;
        KeyLoader key;
        std::string text;
    };
    // Provider names are matched by exact case, so "OpenAI" is unknown even with a good key. The
    // status phrases come from the numbers, as the fixture sends empty ones. A 200 whose body is
    // not JSON is reported as a decoding error, not as an empty list.
    const std::vector<Failure> failures = {
        {"openai", none, "No OpenAI API key saved"},
        {"openai", key("bad"), "OpenAI API error: 401 Unauthorized"},
        {"openai", key("rate"), "OpenAI API error: 429 Too Many Requests"},
        {"openai", key("html"), "error decoding response body"},
        {"OpenAI", key("good"), "Unknown provider: OpenAI"},
        {"", none, "Unknown provider: "},
    };
    for (const auto& f : failures) {
        auto r = list_models(f.provider, settings, f.key, c);
        ASSERT_FALSE(r) << f.provider;
        EXPECT_EQ(r.error().text, f.text);
    }
    // Takes the place of the earlier answer on the same path. The message is fixed: neither the
    // status nor the body's "gone" shows up in it, in contrast to OpenAI's.
    server.route("/api/tags", FixtureReply{404, "", {}, R"({"error":"gone"})"});
    EXPECT_EQ(list_models("ollama", settings, none, c).error().text, "Ollama returned an error");
    int port = 0;
    {
        HttpFixture gone;
        port = gone.port();
    }
    settings.ai_ollama_url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(list_models("ollama", settings, none, c).error().text,
              "Ollama not reachable: error sending request for url (http://127.0.0.1:" +
                  std::to_string(port) + "/api/tags)");
}

// The checks come in order: no provider chosen fails even when a key is at hand, then OpenAI and
// Anthropic fail without a key. Ollama is built with or without one. The default connection will
// do because nothing is sent here.
TEST(ProviderSelection, BuildsTheChosenProviderOrSaysWhatIsMissing) {
    AppSettings s;
    const AiConnection c;
    EXPECT_EQ(provider_from_settings(s, std::string("k"), c).error().display(),
              "Provider not configured");
    s.ai_provider = AiProvider::OpenAi;
    EXPECT_EQ(provider_from_settings(s, std::nullopt, c).error().display(),
              "API key not found for provider");
    EXPECT_TRUE(provider_from_settings(s, std::string("k"), c));
    s.ai_provider = AiProvider::Anthropic;
    EXPECT_EQ(provider_from_settings(s, std::nullopt, c).error().display(),
              "API key not found for provider");
    s.ai_provider = AiProvider::Ollama;
    EXPECT_TRUE(provider_from_settings(s, std::nullopt, c));
    EXPECT_TRUE(provider_from_settings(s, std::string("ignored"), c));
}

}  // namespace
}  // namespace wf::ai

namespace wf::ai {
namespace {

// Over HTTPS, as the real services are reached: the test CA trusted through SSL_CERT_FILE, and a
// certificate for another name refused before the key is sent.
TEST(ChatProviders, StreamOverTlsAndRefuseAWrongCertificate) {
    // Declared first so that it is destroyed last: the certificate and key files made in it have
    // to outlast the fixtures and the variable that names the CA file.
    testing::TempDir dir;
    const auto ca = testing::make_test_ca(dir.path());
    // Stays in force for the whole loop, so both servers below are judged against the same trusted
    // CA.
    testing::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().c_str());
    for (const Wire& w : wires()) {
        SCOPED_TRACE(w.name);
        HttpFixture server(testing::FixtureTls{ca.cert("server"), ca.key("server")});
        server.route(w.path, streamed(w, split_every(events_of(w) + w.end, 9), 1ms));
        Reply r = run_chat(*make(w.service, server));
        ASSERT_TRUE(r.result) << r.result.error().display();
        EXPECT_EQ(r.text(), kReply);

        // This certificate comes from the same trusted CA and differs in the name it was made for,
        // so the refusal has to come from checking the name and not from an unknown issuer.
        HttpFixture wrong(testing::FixtureTls{ca.cert("other"), ca.key("other")});
        wrong.route(w.path, streamed(w, {w.end}));
        Reply refused = run_chat(*make(w.service, wrong));
        ASSERT_FALSE(refused.result);
        EXPECT_EQ(refused.result.error().kind(), AiError::Kind::Http);
        // The key travels in the request's headers, so a route that was never reached means the
        // handshake failed before anything of the request was sent. The reply prepared above would
        // have made the call succeed.
        EXPECT_EQ(wrong.count(w.path), 0u);
    }
}

}  // namespace
}  // namespace wf::ai
