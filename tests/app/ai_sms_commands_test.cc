// The AI and SMS commands through the dispatcher, as the window calls them: a private data
// directory, a real SQLite file, an in-memory credential store and local fixtures speaking the
// services' wire formats.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "account_harness.h"
#include "app/ai_commands.h"
#include "app/program/settings_file.h"
#include "net/http_fixture.h"
#include "support/log_capture.h"
#include "util/time.h"

namespace wf::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives the AI and SMS commands against a local HTTP fixture and compares answers, emitted
// events, log text and the requests that reached the fixture. A test first writes settings and a
// stored key, then routes replies, then issues commands; the AI writing commands answer "null" and
// deliver their text as events, which are read back by request id. The key below is shaped so that
// a leak can be searched for: its middle holds the word "canary", which the shortened hint cuts
// off.
constexpr const char* kCanaryKey = "sk-canary-0123456789abcdefghijKLMN";

// Builds one server-sent event in the chat completion shape: sse("Hi") gives data:
// {"choices":[{"delta":{"content":"Hi"}}]} followed by a blank line. The blank line is what ends
// an event, so a reply assembled from these pieces needs no further separator.
std::string sse(const std::string& text) {
    return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// Order matters here: the base class sets up the private data directory first, then the fixture
// starts, and the variables after it take their values from the fixture's address. Destruction
// runs in reverse, so the variables go before the server they point to. `service` must therefore
// stay above them.
struct AiHarness : CommandHarness {
    HttpFixture service;
    ScopedEnv openai{"WRENFOLD_OPENAI_BASE_URL", service.url("").c_str()};
    ScopedEnv anthropic{"WRENFOLD_ANTHROPIC_BASE_URL", service.url("").c_str()};
    // This base address carries the /api prefix, so SMS routes are registered as /api/sms.do or
    // /api/profile, while the AI routes bring their own /v1 path.
    ScopedEnv sms{"WRENFOLD_SMSAPI_BASE_URL", service.url("/api").c_str()};

    // Starts from default settings on each call instead of loading the saved ones, so a second
    // call drops what the first one chose. A test that needs two values together has to set both
    // in one change. It returns void because ASSERT_TRUE can't be used in a function that returns
    // a value.
    void settings(const std::function<void(AppSettings&)>& change) {
        AppSettings s;
        change(s);
        ASSERT_TRUE(app::save_settings_json(data_dir(), s));
    }
    // The events of one request once its closing event has come (at most 10 s).
    std::vector<std::pair<std::string, json>> stream_of(const std::string& request_id) {
        // Waiting comes before reading because the command's answer doesn't carry the text; events
        // read too early could miss the closing one.
        EXPECT_TRUE(app::wait_for_ai_streams(10s));
        std::vector<std::pair<std::string, json>> out;
        for (const auto& [name, payload] : events.events()) {
            json p = json::parse(payload);
            // An event without a request_id yields the empty default and is passed over, as are
            // events of other requests. Those kept stay in the order of emission, which the tests
            // rely on when they index the result.
            if (p.value("request_id", "") == request_id) out.emplace_back(name, p);
        }
        return out;
    }
};

// Follows one successful stream from the stored key to the closing event, including a reply whose
// network pieces don't line up with event or character borders.
TEST(AiCommands, ComposeStreamsChunksThenOneEnd) {
    AiHarness h;
    h.settings([](AppSettings& s) { s.ai_provider = AiProvider::OpenAi; });
    // Stored with blanks and a newline around it, so that the bearer check further down proves the
    // key is trimmed when it is loaded.
    h.secrets->put("wrenfold-ai-openai", std::string("  ") + kCanaryKey + "\n");
    testing::FixtureReply reply;
    // The second event is split inside its data line and inside a character.
    reply.pieces = {sse("Dear Ann,"), "data: {\"choices\":[{\"delta\":{\"content\":\" I \xC3",
                    "\xA9t\xC3\xA9\"}}]}\n", "\ndata: [DONE]\n\n"};
    // The second event's closing blank line arrives with the third piece, so the reader has to
    // buffer across pieces before it can parse. The [DONE] marker then ends the stream without
    // adding a chunk.
    h.service.route("/v1/chat/completions", reply);
    // The capture has to exist before the command runs, since the assertions at the end need the
    // lines written from its start to its completion.
    LogCapture log("wrenfold=debug");
    EXPECT_EQ(h.ok("ai_compose", R"({"requestId":"r1","instructions":"ask for leave"})"), "null");
    auto events = h.stream_of("r1");
    // Two content events and one end make three; a chunk for [DONE] or for the half-received event
    // would raise the count. This is an ASSERT because the lines below index the vector.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "ai_stream_chunk");
    EXPECT_EQ(events[0].second, (json{{"chunk", "Dear Ann,"}, {"request_id", "r1"}}));
    // The two halves of the split character, C3 and A9, come out joined in a single chunk, so no
    // broken UTF-8 reaches the window.
    EXPECT_EQ(events[1].second["chunk"], " I \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(events[2].first, "ai_stream_end");
    EXPECT_EQ(events[2].second, (json{{"request_id", "r1"}}));
    // The trimmed key went to the service as the bearer token, the prompt as the user message.
    const auto sent = h.service.requests().at(0);
    EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kCanaryKey);
    // The user message sits at index 1, behind another message, and wraps the instructions in a
    // fixed sentence.
    EXPECT_EQ(json::parse(sent.body)["messages"][1]["content"],
              "Write an email based on this description: ask for leave");
    const std::string text = log.text();
    EXPECT_NE(text.find("ai_compose started"), std::string::npos);
    EXPECT_NE(text.find("ai_compose completed"), std::string::npos);
    EXPECT_NE(text.find("AI API key loaded from keyring"), std::string::npos);
    // The log may say where the key came from but must not contain it. On failure the captured
    // text is printed to show which line leaked.
    EXPECT_EQ(text.find("canary"), std::string::npos) << text;
}

// Whatever breaks the stream, the request must finish with a single ai_stream_error as its last
// event. The three cases fail at different points: inside a running stream, through a lost
// connection, and with a refusal before any text.
TEST(AiCommands, AFailedStreamEndsWithOneErrorEvent) {
    struct Case {
        const char* name;
        testing::FixtureReply reply;
        std::string error;  // the error text begins so
    };
    testing::FixtureReply error_event;
    // The piece after the error must be ignored. If it were still delivered, a chunk would be the
    // last event and the check on back() would fail.
    error_event.pieces = {sse("Hi"), "data: {\"error\":{\"message\":\"boom\"}}\n\n", sse("never")};
    testing::FixtureReply cut;
    cut.pieces = {sse("Hi")};
    // The reply stops after one chunk without the [DONE] marker, so the end of the data must not
    // be taken for a normal finish.
    cut.cut_after_pieces = true;
    // In the refused case the expected text is put together from the provider's name, the status,
    // the reason and the reply body, so the user sees what the service said.
    const std::vector<Case> cases = {
        {"error event", error_event, "Stream error: OpenAI error: boom"},
        {"cut", cut, "HTTP request failed: "},
        {"refused", testing::FixtureReply{401, "Unauthorized", {}, "{\"error\":\"bad key\"}"},
         "Stream error: OpenAI error 401 Unauthorized: {\"error\":\"bad key\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps recorded events apart; all cases use the same request id
        // "q", so a shared one would mix their streams.
        AiHarness h;
        h.settings([](AppSettings& s) { s.ai_provider = AiProvider::OpenAi; });
        h.secrets->put("wrenfold-ai-openai", "sk-1");
        h.service.route("/v1/chat/completions", c.reply);
        EXPECT_EQ(h.ok("ai_improve", R"({"requestId":"q","text":"hi","tone":"formal"})"), "null");
        auto events = h.stream_of("q");
        // Stops the test here if nothing was emitted, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().first, "ai_stream_error");
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The rest of the message is left open, as with the transport's own words after "HTTP
        // request failed: ".
        EXPECT_EQ(events.back().second["error"].get<std::string>().rfind(c.error, 0), 0u)
            << events.back().second.dump();
        int closing = 0;
        // Counts whatever isn't a chunk. A stream of chunk "Hi" and then an error gives 0 + 1 = 1;
        // an extra ai_stream_end would make it 2.
        for (const auto& [name, p] : events) closing += name != "ai_stream_chunk";
        EXPECT_EQ(closing, 1);
    }
}

// Configuration faults are reported through the command's own rejection, not as an error event, so
// a caller must handle both ways of failing.
TEST(AiCommands, TheCallFailsBeforeAnyStreamWithoutAProviderOrKey) {
    AiHarness h;
    // No settings have been written yet, so the default state counts as having no provider.
    EXPECT_EQ(h.rejected("ai_translate", R"({"requestId":"t","text":"x","language":"de"})"),
              "AI not configured");
    h.settings([](AppSettings& s) { s.ai_provider = AiProvider::Anthropic; });
    // A key made of blanks is treated like a missing one: trimming leaves nothing to send.
    h.secrets->put("wrenfold-ai-anthropic", " \t ");
    EXPECT_EQ(h.rejected("ai_compose", R"({"requestId":"t","instructions":"x"})"),
              "API key not found for provider");
    // Neither an event nor a request may exist after the two rejections, which shows that both
    // checks come before the stream is started.
    EXPECT_TRUE(h.events.events().empty());
    EXPECT_TRUE(h.service.requests().empty());
}

TEST(AiCommands, AvailabilityForEachChoice) {
    AiHarness h;
    // Parses the answer so that the comparisons below don't depend on key order or spacing.
    const auto answer = [&] { return json::parse(h.ok("check_ai_availability")); };
    EXPECT_EQ(answer(), (json{{"available", false}, {"reason", "not_configured"}}));
    h.settings([](AppSettings& s) { s.ai_provider = AiProvider::Anthropic; });
    EXPECT_EQ(answer(), (json{{"available", false}, {"reason", "no_api_key"}}));
    h.settings([](AppSettings& s) { s.ai_provider = AiProvider::OpenAi; });
    // The name of this key says it would be refused, yet the answer is available: for this
    // provider a stored key is enough and its validity shows up only when it is used.
    h.secrets->put("wrenfold-ai-openai", "sk-rejected-by-openai");
    EXPECT_EQ(answer(), (json{{"available", true}, {"reason", "ok"}}));
    EXPECT_TRUE(h.service.requests().empty());  // no request for a stored key
    // Even a 404 counts as running for Ollama, since the question is whether something answers at
    // that address, not what it answers.
    h.service.route("/", testing::FixtureReply{404, "", {}, "not here"});
    h.settings([&](AppSettings& s) {
        s.ai_provider = AiProvider::Ollama;
        s.ai_ollama_url = h.service.url("/");
    });
    EXPECT_EQ(answer(), (json{{"available", true}, {"reason", "ok"}}));
    int port = 0;
    {
        // Borrows a port from a short-lived fixture. After the block ends that server is gone, so
        // the address built from the port should have no listener.
        HttpFixture gone;
        port = gone.port();
    }
    h.settings([&](AppSettings& s) {
        s.ai_provider = AiProvider::Ollama;
        s.ai_ollama_url = "http://127.0.0.1:" + std::to_string(port);
    });
    EXPECT_EQ(answer(), (json{{"available", false}, {"reason", "ollama_not_running"}}));
}

// The provider comes from the argument, not from the settings: no provider is chosen here, and the
// saved settings supply just the Ollama address.
TEST(AiCommands, ModelListsThroughTheDispatcher) {
    AiHarness h;
    h.service.route("/api/tags",
                    testing::FixtureReply{200, "", {}, R"({"models":[{"name":"m1"}]})"});
    // Of the two ids offered, the answer keeps gpt-x and drops tts-1, so the OpenAI list is
    // filtered before it is returned.
    h.service.route("/v1/models", testing::FixtureReply{
                                      200, "", {}, R"({"data":[{"id":"gpt-x"},{"id":"tts-1"}]})"});
    h.settings([&](AppSettings& s) { s.ai_ollama_url = h.service.url(""); });
    EXPECT_EQ(h.ok("ai_list_models", R"({"provider":"ollama"})"), R"(["m1"])");
    // Runs before the key is stored on purpose; the same call succeeds right after the put.
    EXPECT_EQ(h.rejected("ai_list_models", R"({"provider":"openai"})"), "No OpenAI API key saved");
    h.secrets->put("wrenfold-ai-openai", "sk-1");
    EXPECT_EQ(h.ok("ai_list_models", R"({"provider":"openai"})"), R"(["gpt-x"])");
    // Six entries come back although no Anthropic key is stored and the routed /v1/models reply
    // holds two, so this list isn't taken from the fixture.
    EXPECT_EQ(json::parse(h.ok("ai_list_models", R"({"provider":"anthropic"})")).size(), 6u);
    // Provider names are matched with their case: "ollama" works above, "Ollama" doesn't.
    EXPECT_EQ(h.rejected("ai_list_models", R"({"provider":"Ollama"})"), "Unknown provider: Ollama");
}

// Covers a key's way through save, info and delete, and checks that neither the answers nor the
// log give it away.
TEST(AiCommands, KeysAreStoredTrimmedAndOnlyTheirHintLeaves) {
    AiHarness h;
    LogCapture log;
    // The argument has two blanks before the key and one after it, while the store must end up
    // with the bare key.
    const std::string key_arg =
        std::string(R"({"provider":"openai","apiKey":"  )") + kCanaryKey + R"( "})";
    EXPECT_EQ(h.ok("ai_save_api_key", key_arg), "null");
    EXPECT_EQ(h.secrets->get("wrenfold-ai-openai"), kCanaryKey);
    const std::string info = h.ok("ai_get_key_info", R"({"provider":"openai"})");
    // The length counts the trimmed key, 34 characters. The hint is its first eight characters,
    // three dots and its last four.
    EXPECT_EQ(json::parse(info), (json{{"stored", true},
                                       {"key_len", std::string(kCanaryKey).size()},
                                       {"key_hint", "sk-canar...KLMN"}}));
    EXPECT_EQ(h.ok("ai_get_key_info", R"({"provider":"ollama"})"),
              R"({"stored":false,"key_len":0,"key_hint":""})");
    // The blank key is reported although "ollama" takes no key, so the emptiness check runs before
    // the provider check.
    EXPECT_EQ(h.rejected("ai_save_api_key", R"({"provider":"ollama","apiKey":"  "})"),
              "API key cannot be empty");
    EXPECT_EQ(h.rejected("ai_save_api_key", R"({"provider":"OpenAI","apiKey":"k"})"),
              "Unknown provider: OpenAI");
    EXPECT_EQ(h.ok("ai_delete_api_key", R"({"provider":"openai"})"), "null");
    // Deleting twice isn't silent: the second call finds no entry and passes on the store's error.
    EXPECT_EQ(h.rejected("ai_delete_api_key", R"({"provider":"openai"})"),
              "keyring error: No matching entry found in secure storage");
    // The info command accepts "ollama" and reports nothing stored, but deleting treats it as
    // unknown because no key belongs to it.
    EXPECT_EQ(h.rejected("ai_delete_api_key", R"({"provider":"ollama"})"),
              "Unknown provider: ollama");
    const std::string text = log.text();
    EXPECT_NE(text.find("Saving AI API key to keyring"), std::string::npos);
    // The log line carries the length as its trace of the key, enough to spot a badly pasted one.
    EXPECT_NE(text.find("key_len=" + std::to_string(std::string(kCanaryKey).size())),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("canary"), std::string::npos) << text;
    EXPECT_EQ(info.find("canary"), std::string::npos);
}

// Five sends are tried and three end up in the history. The call without a key and the one with a
// bad schedule leave no row; the accepted, the refused and the badly numbered message do.
TEST(SmsCommands, SendRecordsEveryAttemptAndTheHistoryPages) {
    AiHarness h;
    // The fixture decides by the message text in the form body. Both replies have status 200, so
    // the command has to read the body to tell success from refusal.
    h.service.route("/api/sms.do", [](const testing::FixtureRequest& req) {
        if (req.body.find("message=refused") != std::string::npos)
            return testing::FixtureReply{
                200, "", {}, R"({"error":13,"message":"No correct phone numbers"})"};
        return testing::FixtureReply{200, "", {}, R"({"count":1,"list":[{"id":"ID1"}]})"};
    });
    EXPECT_EQ(
        h.rejected("smsapi_send_sms",
                   R"({"recipients":["+48600700800"],"message":"x","flash":false,"fast":false})"),
        "No API key stored.");
    h.secrets->put("smsapi-api-key", kCanaryKey);
    // Supplies the country prefix for recipients written without one, as in the next send.
    h.settings([](AppSettings& s) { s.smsapi_default_phone_prefix = "48"; });
    EXPECT_EQ(
        h.ok(
            "smsapi_send_sms",
            R"({"recipients":["600 700 800"],"message":"first","flash":false,"messageType":"eco","fast":false})"),
        R"({"success":true,"message_id":"ID1","error_code":null,"error_message":null})");
    // A refusal by the service is still a successful command: the answer has success false and the
    // service's code and text, so callers must look at that field.
    EXPECT_EQ(
        h.ok("smsapi_send_sms",
             R"({"recipients":["+48600700800"],"message":"refused","flash":true,"fast":true})"),
        R"({"success":false,"message_id":null,"error_code":13,"error_message":"No correct phone numbers"})");
    // Rejected before any request is made, yet recorded, which is why the history count is higher
    // than the request count.
    EXPECT_EQ(
        h.rejected("smsapi_send_sms",
                   R"({"recipients":["call me"],"message":"third","flash":false,"fast":false})"),
        "Invalid phone number: call me");
    EXPECT_EQ(
        h.rejected(
             "smsapi_send_sms",
             R"({"recipients":["+48600700800"],"message":"x","flash":false,"scheduledAt":"tomorrow","fast":false})")
            .rfind("Invalid scheduled_at: ", 0),
        0u);
    // Only "first" and "refused" got as far as the service.
    EXPECT_EQ(h.service.count("/api/sms.do"), 2u);
    EXPECT_EQ(h.service.requests().at(0).header("Authorization"),
              std::string("Bearer ") + kCanaryKey);

    EXPECT_EQ(h.ok("smsapi_get_history_count", "{}"), "3");
    // A search of blanks means no filter, so it gives the same count as no search.
    EXPECT_EQ(h.ok("smsapi_get_history_count", R"({"search":"  "})"), "3");
    // The search ignores case: "FIRST" finds "first".
    EXPECT_EQ(h.ok("smsapi_get_history_count", R"({"search":"FIRST"})"), "1");
    // Matches inside the stored recipient text: "600 700 800" and "+48600700800" contain 600,
    // "call me" doesn't.
    EXPECT_EQ(h.ok("smsapi_get_history_count", R"({"recipientFilter":"600"})"), "2");
    const json page =
        json::parse(h.ok("smsapi_get_history", R"({"sortAsc":true,"offset":0,"limit":2})"));
    // Ascending order puts the oldest first, so the page holds "first" and "refused". The
    // recipient appears as it was typed, without the default prefix.
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["message"], "first");
    EXPECT_EQ(page[0]["recipients"], json::array({"600 700 800"}));
    EXPECT_EQ(page[0]["message_type"], "eco");
    EXPECT_EQ(page[1]["error_code"], 13);
    // The offset skips two of three rows, so a limit of 10 still returns one.
    const json rest =
        json::parse(h.ok("smsapi_get_history", R"({"sortAsc":true,"offset":2,"limit":10})"));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["error_message"], "Invalid phone number: call me");
    EXPECT_EQ(json::parse(h.ok("smsapi_get_history",
                               R"({"sortAsc":false,"offset":0,"limit":1})"))[0]["message"],
              "third");
    // A limit of zero is a valid request for an empty page, whereas a negative offset fails while
    // the arguments are read.
    EXPECT_EQ(h.ok("smsapi_get_history", R"({"sortAsc":true,"offset":0,"limit":0})"), "[]");
    EXPECT_EQ(h.rejected("smsapi_get_history", R"({"sortAsc":true,"offset":-1,"limit":0})")
                  .rfind("invalid args `offset` for command `smsapi_get_history`", 0),
              0u);
}

// Walks through the SMS account commands in order; later steps depend on the key and configuration
// saved by earlier ones.
TEST(SmsCommands, AccountSendersConfigAndKey) {
    AiHarness h;
    // Accepts a single bearer value, so the same route can show both a wrong and a right key.
    h.service.route("/api/profile", [](const testing::FixtureRequest& req) {
        if (req.header("Authorization") != "Bearer good")
            return testing::FixtureReply{401, "", {}, "Authorization failed"};
        return testing::FixtureReply{200, "", {}, R"({"username":"ann","points":12,"type":"pro"})"};
    });
    h.service.route("/api/sms/sendernames",
                    testing::FixtureReply{
                        200,
                        "",
                        {},
                        R"({"collection":[{"sender":"Shop","isDefault":true},{"sender":"ECO"}]})"});
    // The same missing key gives two texts: verifying adds what the user should do, the other
    // command just states the fact.
    EXPECT_EQ(h.rejected("smsapi_verify_api_key"),
              "No API key stored. Please enter your SMSAPI key first.");
    EXPECT_EQ(h.rejected("smsapi_get_account_info"), "No API key stored.");
    EXPECT_EQ(
        h.ok("smsapi_get_config"),
        R"({"enabled":false,"default_sender":null,"default_phone_prefix":null,"has_api_key":false})");
    // Saving doesn't check the key with the service; a wrong one is stored and shows up when it is
    // verified.
    EXPECT_EQ(h.ok("smsapi_save_api_key", R"({"apiKey":"bad"})"), "null");
    EXPECT_EQ(h.rejected("smsapi_verify_api_key"), "SMSAPI error 401: Authorization failed");
    EXPECT_EQ(h.ok("smsapi_save_api_key", R"({"apiKey":"good"})"), "null");
    // Points arrive as the integer 12 and leave as 12.0, because the answer treats them as a
    // floating-point number.
    EXPECT_EQ(h.ok("smsapi_get_account_info"),
              R"({"username":"ann","points":12.0,"account_type":"pro"})");
    // The "ECO" entry becomes an empty sender of type eco, and its absent isDefault reads as
    // false. "Shop" keeps its name and gets type pro.
    EXPECT_EQ(
        h.ok("smsapi_get_senders"),
        R"([{"sender":"Shop","message_type":"pro","is_default":true},{"sender":"","message_type":"eco","is_default":false}])");
    EXPECT_EQ(h.ok("smsapi_save_config",
                   R"({"enabled":true,"defaultSender":"","defaultPhonePrefix":"48"})"),
              "null");
    // The empty sender is kept as "" and not turned back into null, so "set to nothing" and "never
    // set" stay distinct.
    EXPECT_EQ(
        h.ok("smsapi_get_config"),
        R"({"enabled":true,"default_sender":"","default_phone_prefix":"48","has_api_key":true})");
    // Leaving out required fields must fail. The check uses call() because the wording isn't part
    // of what is tested.
    EXPECT_FALSE(h.call("smsapi_save_config", R"({"defaultSender":"x"})").ok);
    EXPECT_EQ(h.ok("smsapi_delete_api_key"), "null");
    EXPECT_EQ(h.rejected("smsapi_delete_api_key"),
              "keyring error: No matching entry found in secure storage");
}

// The names are created in the order b, A, a, so the list order checked below can't come from
// creation order.
TEST(SmsCommands, TemplatesCreateListUpdateDelete) {
    AiHarness h;
    const json a = json::parse(h.ok("smsapi_create_sms_template", R"({"name":"b","body":"B"})"));
    h.ok("smsapi_create_sms_template", R"({"name":"A","body":""})");
    h.ok("smsapi_create_sms_template", R"({"name":"a","body":"x"})");
    EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(parse_rfc3339(a["created_at"].get<std::string>())) << a.dump();
    // A name can be used once, and the clash surfaces as a database error. "A" and "a" were both
    // accepted, so names differing in case are separate.
    EXPECT_EQ(h.rejected("smsapi_create_sms_template", R"({"name":"b","body":"again"})")
                  .rfind("database error: ", 0),
              0u);
    json list = json::parse(h.ok("smsapi_list_sms_templates"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "A");
    EXPECT_EQ(list[1]["name"], "a");
    EXPECT_EQ(list[2], a);
    std::string upper = a["id"];
    // Upper-cases the id to show that updating accepts either case. The cast to unsigned char is
    // needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.ok("smsapi_update_sms_template",
                   json{{"id", upper}, {"name", "c"}, {"body", "C"}}.dump()),
              "null");
    list = json::parse(h.ok("smsapi_list_sms_templates"));
    EXPECT_EQ(list[2]["name"], "c");
    // An update changes name and body but leaves the creation time alone.
    EXPECT_EQ(list[2]["created_at"], a["created_at"]);
    EXPECT_EQ(h.rejected("smsapi_update_sms_template", R"({"id":"nope","name":"n","body":"b"})"),
              "Invalid template ID");
    EXPECT_EQ(h.ok("smsapi_delete_sms_template", json{{"id", a["id"]}}.dump()), "null");
    // The second delete reports the missing row instead of passing quietly.
    EXPECT_EQ(h.rejected("smsapi_delete_sms_template", json{{"id", a["id"]}}.dump()), "not found");
}

}  // namespace
}  // namespace wf::testing
