// The SMS gateway client against a local fixture of its REST API: phone numbers, validation,
// form bodies, the gateway's replies and codes, profiles and sender names, and the history row
// of every attempt in a real SQLite file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/http_fixture.h"
#include "smsapi/client.h"
#include "smsapi/sending.h"
#include "storage/database.h"
#include "storage/repo_sms.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::smsapi {
namespace {

using testing::FixtureReply;
using testing::FixtureRequest;
using testing::HttpFixture;
using namespace std::chrono_literals;

// Connection aimed at a running fixture. Routes in this file therefore start with "/api", and the
// five-second limits make a stuck request fail the test instead of hanging it.
SmsApiConnection local(const HttpFixture& server) {
    SmsApiConnection c;
    c.base_url = server.url("/api");
    c.connect_timeout = 5s;
    c.request_timeout = 5s;
    return c;
}

// Runs each input through normalize_phone_number with an optional default prefix. A number that
// carries its own country code, as "+" or "00", ignores the prefix; a national one is placed with
// it, and without a usable prefix it is refused.
TEST(PhoneNumbers, BecomeInternationalOrAreRefused) {
    struct Case {
        const char* input;
        std::optional<std::string> prefix;
        const char* want;  // nullptr: refused
    };
    const std::optional<std::string> none;
    // Two cases show the prefix rules. "0600700800" with prefix 48 loses its leading 0 and becomes
    // +48600700800. "48600700800" with the same prefix already holds the country code, so 48 is
    // not added twice. The prefix itself may be written "48", "+48" or "0048".
    const std::vector<Case> cases = {
        {"+48 600 700 800", none, "+48600700800"},
        {"+48600700800", std::string("1"), "+48600700800"},
        {"0048 600-700-800", none, "+48600700800"},
        {"0048 600-700-800", std::string("1"), "+48600700800"},
        {"600 700 800", std::string("48"), "+48600700800"},
        {"(600) 700-800", std::string("+48"), "+48600700800"},
        {"0600700800", std::string("48"), "+48600700800"},
        {"48600700800", std::string("0048"), "+48600700800"},
        {"480123456", std::string("48"), "+48480123456"},  // national, though it begins "48"
        // A US number with the US prefix stays in the US.
        {"(202) 555-0143", std::string("1"), "+12025550143"},
        {"1 202 555 0143", std::string("1"), "+12025550143"},
        {"+1 202 555 0143", std::string("48"), "+12025550143"},
        {"0044 20 7946 0958", std::string("1"), "+442079460958"},
        {"+1234567", none, "+1234567"},  // seven digits after "+"
        {"+123456", none, nullptr},
        {"0048 12345", none, nullptr},
        // Without a prefix a national number cannot be placed in a country.
        {"600 700 800", none, nullptr},
        {"(202) 555-0143", none, nullptr},
        {"600 700 800", std::string("abc"), nullptr},
        {"123456", std::string("48"), nullptr},
        {"+48 600+700", none, nullptr},
        {"1234567890123456", std::string("48"), nullptr},  // longer than E.164 allows
        // As people write them: dots, slashes, brackets, no-break spaces, the trunk "(0)".
        {"600.700.800", std::string("48"), "+48600700800"},
        {"(+48) 600/700/800", none, "+48600700800"},
        {"+48\xC2\xA0"
         "600\xC2\xA0"
         "700\xC2\xA0"
         "800",
         none, "+48600700800"},
        {"+44 (0)20 7946 0958", none, "+442079460958"},
        {"0044 (0) 20 7946 0958", none, "+442079460958"},
        // A letter among the digits is a mistake: no number is made without it.
        {"600 7OO 800", std::string("48"), nullptr},
        {"+48 600 700 800 ext", none, nullptr},
        {"call me", std::string("48"), nullptr},
        {"", std::string("48"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " with prefix " + c.prefix.value_or("none"));
        auto r = normalize_phone_number(c.input, c.prefix);
        // The null pointer picks the branch: a refusal must have kind InvalidPhone and hand back
        // the input exactly as typed, not a half-cleaned form of it.
        if (c.want) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r) << *r;
            EXPECT_EQ(r.error().kind(), SmsApiError::Kind::InvalidPhone);
            EXPECT_EQ(r.error().text(), c.input);
            // rfind with position 0 returns 0 only when the text starts with the given string. The
            // bracketed reason that follows differs by case, so only the start is compared here;
            // two complete messages are checked after the loop.
            EXPECT_EQ(r.error().display().rfind(std::string("Invalid phone number: ") + c.input, 0),
                      0u);
        }
    }
    // The two refusals a user can act on give different advice: this one has a character that is
    // not accepted, the next has good digits but no country.
    EXPECT_EQ(normalize_phone_number("600 7OO 800", std::string("48")).error().display(),
              "Invalid phone number: 600 7OO 800 (only digits, +, blanks, dashes, dots and "
              "brackets)");
    EXPECT_EQ(normalize_phone_number("600 700 800", none).error().display(),
              "Invalid phone number: 600 700 800 (no country code; write it with + or set a "
              "default phone prefix)");
}

// What the fixture received in a send, field by field.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
    // Splits at "&" and "=" but leaves the percent-encoding alone, so the tests compare the
    // encoded bytes that were sent. Order is kept as well, which a map would lose.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t amp = body.find('&', start);
        // For the last field amp is npos, and the huge count this gives is cut by substr to the
        // end of the body.
        std::string field = body.substr(start, amp - start);
        std::size_t eq = field.find('=');
        // A field without "=" would come out with its whole text as both name and value, because
        // npos + 1 wraps to 0.
        out.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        // Has to come before the next step: npos + 1 would wrap start to 0 and the loop would
        // begin the body again without end.
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

// No route is registered, so a request that passes validation still gets an answer, a 404.
// send_sms returns that as a result with an error code, not as an error, which is why the passing
// cases can assert r.
TEST(SmsSend, ValidatesBeforeAnythingIsSent) {
    HttpFixture server;
    SmsApiClient client("key", local(server));
    struct Case {
        SmsRequest request;
        std::string error;  // empty: passes validation (the fixture answers 404)
    };
    auto req = [](std::vector<std::string> to, std::string msg,
                  std::optional<std::string> sender = std::nullopt) {
        SmsRequest r;
        r.recipients = std::move(to);
        r.message = std::move(msg);
        r.sender = std::move(sender);
        return r;
    };
    // 1000 characters but 2000 bytes. The case passes only if the 1530 limit counts characters; a
    // byte count would refuse it.
    std::string accented;
    for (int i = 0; i < 1000; ++i) accented += "\xC4\x85";  // ą, two bytes each
    // Limits are tested on both sides: 1530 characters pass and 1531 fail, an 11-character sender
    // passes and one of 12 fails. The first case breaks two rules at once and so fixes the order,
    // recipients before message. One bad number among good ones refuses the whole send, and an
    // empty sender name is allowed.
    const std::vector<Case> cases = {
        {req({}, ""), "Validation error: At least one recipient required"},
        {req({"+48600700800"}, ""), "Validation error: Message body must not be empty"},
        {req({"+48600700800"}, std::string(1531, 'a')),
         "Validation error: Message too long: 1531 chars (max 1530)"},
        {req({"+48600700800"}, "hi", "TwelveLetter"),
         "Validation error: Sender name must be \xE2\x89\xA4"
         "11 characters"},
        {req({"+48600700800", "letters", "+48600700801"}, "hi"), "Invalid phone number: letters"},
        {req({"+48600700800"}, std::string(1530, 'a')), ""},
        {req({"+48600700800"}, accented), ""},
        {req({"+48600700800"}, "hi", "ElevenChars"), ""},
        {req({"+48600700800"}, "hi", ""), ""},
    };
    for (const auto& c : cases) {
        // The fixture is shared by all cases, so its request count keeps growing; only the
        // difference from this value tells whether the current case sent something.
        const std::size_t before = server.requests().size();
        auto r = client.send_sms(c.request, std::string("48"));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(server.requests().size(), before + 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
            EXPECT_EQ(server.requests().size(), before) << "sent despite " << c.error;
        }
    }
}

// Three sends go to one fixture and are checked afterwards by their position in its request list,
// so their order here matters.
TEST(SmsSend, PostsTheFormWithTheBearerKey) {
    HttpFixture server;
    server.route("/api/sms.do", FixtureReply{200, "", {}, R"({"count":1,"list":[{"id":"A1"}]})"});
    SmsApiClient client("secret key", local(server));
    SmsRequest plain;
    plain.recipients = {"600 700 800", "+1 202 555 0143"};
    // Contains the characters that have a meaning in a form body. A space becomes "+", "&" becomes
    // %26 and a real "+" becomes %2B; unescaped, the "&" would end the message field early.
    plain.message = "Hi & bye +";
    // Set on purpose although the expected bodies hold no field for it: the message type does not
    // travel to the gateway by itself.
    plain.message_type = "eco";
    ASSERT_TRUE(client.send_sms(plain, std::string("48")));
    SmsRequest full = plain;
    full.sender = "Shop";
    full.flash = true;
    full.fast = true;
    // Delivery time with an offset is sent in UTC: 10:30 at +01:00 goes out as 09:30+00:00.
    full.scheduled_at = *parse_rfc3339("2025-06-01T10:30:00+01:00");
    ASSERT_TRUE(client.send_sms(full, std::string("48")));
    // A fraction of a second is kept and written with three digits, so .25 arrives as .250. The
    // whole second above has no fraction at all.
    full.scheduled_at = *parse_rfc3339("2025-06-01T10:30:00.25Z");
    ASSERT_TRUE(client.send_sms(full, std::string("48")));

    const auto seen = server.requests();
    // Must stop the test when the count is wrong, since the lines below index the list without a
    // check.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/sms.do");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret key");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Compares the whole body, so field order and encoding both count. The recipients are already
    // normalized, joined by a comma that is sent as %2C, and unset options leave no field behind.
    EXPECT_EQ(seen[0].body,
              "to=%2B48600700800%2C%2B12025550143&message=Hi+%26+bye+%2B&format=json");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Optional fields follow the three that are always expected, with the date last; the check on
    // the third request relies on this by reading back().
    EXPECT_EQ(form_fields(seen[1].body), (Fields{{"to", "%2B48600700800%2C%2B12025550143"},
                                                 {"message", "Hi+%26+bye+%2B"},
                                                 {"format", "json"},
                                                 {"from", "Shop"},
                                                 {"flash", "1"},
                                                 {"fast", "1"},
                                                 {"date", "2025-06-01T09%3A30%3A00%2B00%3A00"}}));
    EXPECT_EQ(form_fields(seen[2].body).back().second, "2025-06-01T10%3A30%3A00.250%2B00%3A00");
}

TEST(SmsSend, TheGatewaysRepliesAndCodes) {
    struct Case {
        const char* name;
        FixtureReply reply;
        // Set when the reply could be understood, even if the gateway refused the message. Without
        // a value, send_sms must fail with a text that starts with the error below.
        std::optional<SmsSendResult> result;
        std::string error;
    };
    auto ok = [](std::optional<std::string> id) {
        SmsSendResult r;
        r.success = true;
        r.message_id = std::move(id);
        return r;
    };
    // Leaves success at its default and sets only the code and text, so the whole-struct
    // comparison also shows that no message id slipped in.
    auto refused = [](std::int32_t code, std::optional<std::string> msg) {
        SmsSendResult r;
        r.error_code = code;
        r.error_message = std::move(msg);
        return r;
    };
    // An error code in the body wins over a list: "bad number" has id A1 too, yet the result is a
    // refusal without an id. With several messages the first id is reported. A reply with no id
    // still counts as sent, but an id of the wrong type is a parse error. For a 401 the status
    // becomes the code and the raw body the message.
    const std::vector<Case> cases = {
        {"two sent",
         {200, "", {}, R"({"count":2,"list":[{"id":"A1","points":0.16},{"id":"A2"}],"x":1})"},
         ok("A1"),
         ""},
        {"empty list", {200, "", {}, R"({"list":[]})"}, ok(std::nullopt), ""},
        {"empty object", {200, "", {}, "{}"}, ok(std::nullopt), ""},
        {"null id", {200, "", {}, R"({"list":[{"id":null}]})"}, ok(std::nullopt), ""},
        {"bad number",
         {200, "", {}, R"({"error":13,"message":"No correct phone numbers","list":[{"id":"A1"}]})"},
         refused(13, std::string("No correct phone numbers")),
         ""},
        {"not enough points", {200, "", {}, R"({"error":103})"}, refused(103, std::nullopt), ""},
        {"unauthorized",
         {401, "Unauthorized", {}, "Authorization failed"},
         refused(401, std::string("Authorization failed")),
         ""},
        {"numeric id",
         {200, "", {}, R"({"list":[{"id":5}]})"},
         std::nullopt,
         "SMSAPI error -1: Failed to parse send response: invalid type: integer `5`, expected a "
         "string"},
        {"not json",
         {200, "", {}, "OK:12345"},
         std::nullopt,
         "SMSAPI error -1: Failed to parse send response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFixture server;
        server.route("/api/sms.do", c.reply);
        SmsRequest req;
        req.recipients = {"+48600700800"};
        req.message = "hi";
        auto r = SmsApiClient("k", local(server)).send_sms(req, std::nullopt);
        if (c.result) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, *c.result);
        } else {
            ASSERT_FALSE(r);
            // Only the start and the end of the message are compared, because the JSON parser's
            // own wording may stand between them. The end must quote the reply body unchanged.
            EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << r.error().display();
            const std::string body_tail = ". Body: " + c.reply.body;
            EXPECT_EQ(r.error().display().substr(r.error().display().size() - body_tail.size()),
                      body_tail);
        }
    }
}

TEST(SmsProfile, PointsNamesAndFailures) {
    struct Case {
        std::string body;
        SmsAccountInfo want;
    };
    // Points may be a number or text with blanks around it. When they cannot be read, the credits
    // are added up instead: "1.5" and 2 give 3.5, while null and the unknown key "x" add nothing.
    // Fields of the wrong type, or a reply that is not an object, leave empty values and are not
    // errors.
    const std::vector<Case> cases = {
        {R"({"username":"ann","type":"pro","points":12.5})", {"ann", 12.5, "pro"}},
        {R"({"username":"ann","points":"  7.25 "})", {"ann", 7.25, ""}},
        {R"({"points":"lots","credits":{"pro":"1.5","eco":2,"sms":null,"x":9}})", {"", 3.5, ""}},
        {R"({"credits":[1,2]})", {"", 0, ""}},
        {R"([1,2])", {"", 0, ""}},
        {R"({"username":5,"type":"x"})", {"", 0, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpFixture server;
        server.route("/api/profile", FixtureReply{200, "", {}, c.body});
        auto r = SmsApiClient("k", local(server)).fetch_sms_profile();
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, c.want);
        EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k");
    }
    HttpFixture server;
    server.route("/api/profile",
                 FixtureReply{401, "", {}, R"({"message":"Authorization failed"})"});
    // Unlike send_sms, which turns a 401 into a result, the profile call returns it as an error
    // carrying the status and the raw body.
    EXPECT_EQ(SmsApiClient("k", local(server)).fetch_sms_profile().error().display(),
              R"(SMSAPI error 401: {"message":"Authorization failed"})");
    // A line break in the key would end the Authorization header early, so the call must fail
    // before a request leaves.
    EXPECT_EQ(SmsApiClient("line\nbreak", local(server)).fetch_sms_profile().error().kind(),
              SmsApiError::Kind::Http);
    EXPECT_EQ(server.requests().size(), 1u);  // the key with a line break sent nothing
}

// The shipped gateway address, which the environment may replace: the key goes only over https
// or to this computer, whatever the variable says.
TEST(SmsGateway, AnOverrideCarriesTheKeyOnlyOverHttpsOrToThisComputer) {
    HttpFixture server;
    server.route("/api/profile", FixtureReply{200, "", {}, R"({"username":"ann","points":1})"});
    const std::string port = std::to_string(server.port());
    // In the second address "localhost" is only the user part before "@"; the real host is
    // sms.example.test. A check that looked at the start of the address would take it for this
    // computer, so the host has to be parsed out first.
    const struct {
        std::string value;
        std::optional<std::string> error;  // none: the gateway answers
    } cases[] = {
        {"http://sms.example.test/api",
         "HTTP request failed: refusing to send credentials to sms.example.test without TLS"},
        {"http://localhost@sms.example.test:" + port + "/api",
         "HTTP request failed: refusing to send credentials to sms.example.test without TLS"},
        {"http://127.0.0.1:" + port + "/api", std::nullopt},
        {"http://localhost:" + port + "/api", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::size_t before = server.requests().size();
        // Must be set before default_smsapi_connection() is called below, as the address under
        // test reaches the client through it.
        testing::ScopedEnv env("WRENFOLD_SMSAPI_BASE_URL", c.value.c_str());
        auto r = SmsApiClient("k", default_smsapi_connection()).fetch_sms_profile();
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->username, "ann");
            EXPECT_EQ(server.requests().size(), before + 1);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), *c.error);
        EXPECT_EQ(server.requests().size(), before);
    }
}

TEST(SmsSenders, ReadFromEachReplyShape) {
    using S = std::vector<SmsSender>;
    struct Case {
        std::string body;
        std::optional<S> want;
        std::string error;
    };
    // "Eco" in any letter case becomes type eco with an empty name, but "eco " with a trailing
    // blank is an ordinary pro name. Entries without a text "sender" are skipped. Only a JSON true
    // marks the default; "true" and 1 do not. "list" is read when "collection" is not an array,
    // while an empty "collection" is a valid answer and hides it.
    const std::vector<Case> cases = {
        {R"({"collection":[{"sender":"Shop","isDefault":true},{"sender":"Eco"}],"size":2})",
         S{{"Shop", "pro", true}, {"", "eco", false}}, ""},
        {R"([{"sender":"A"},{"sender":7},{"name":"x"},"bare",{"sender":"eco "},{"sender":"ECO","isDefault":"true"}])",
         S{{"A", "pro", false}, {"eco ", "pro", false}, {"", "eco", false}}, ""},
        {R"({"collection":"no","list":[{"sender":"L","isDefault":1}]})", S{{"L", "pro", false}},
         ""},
        {R"({"collection":[],"list":[{"sender":"L"}]})", S{}, ""},
        {R"({"size":0})", std::nullopt,
         R"(SMSAPI error -1: Expected collection array from senders API. Body: {"size":0})"},
        {"<html>", std::nullopt, "SMSAPI error -1: Failed to parse senders response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpFixture server;
        server.route("/api/sms/sendernames", FixtureReply{200, "", {}, c.body});
        auto r = SmsApiClient("k", local(server)).fetch_sms_senders();
        if (c.want) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, *c.want);
        } else {
            ASSERT_FALSE(r);
            // The parse failure continues with the parser's own text, so only the beginning is
            // fixed.
            EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << r.error().display();
        }
    }
}

TEST(SmsHistory, EveryAttemptThatReachedTheClientIsRecorded) {
    testing::TempDir dir;
    const auto db_path = dir.path() / "wrenfold.db";
    HttpFixture server;
    // Chooses the reply from the encoded form body, so the message text of each call decides
    // whether the gateway accepts or refuses it.
    server.route("/api/sms.do", [](const FixtureRequest& req) {
        if (req.body.find("message=refuse") != std::string::npos)
            return FixtureReply{200, "", {}, R"({"error":7,"message":"Bad sender"})"};
        return FixtureReply{200, "", {}, R"({"list":[{"id":"M1"}]})"};
    });
    SmsApiClient client("k", local(server));
    auto call = [](std::vector<std::string> to, std::string msg) {
        SendCall c;
        c.recipients = std::move(to);
        c.message = std::move(msg);
        return c;
    };
    SendCall sent = call({"600 700 800", "0048 600 700 801"}, "hello");
    sent.message_type = "eco";
    sent.scheduled_at = "2025-06-01T10:30:00+01:00";
    auto ok = send_and_record(client, sent, std::string("48"), db_path);
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_TRUE(ok->success);
    EXPECT_EQ(ok->message_id, "M1");
    // A refusal by the gateway is still an answer: the call succeeds and carries code 7. The two
    // calls after it fail inside the client and return errors, yet they leave rows too.
    auto refused = send_and_record(client, call({"+48600700800"}, "refuse"), std::nullopt, db_path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_code, 7);
    EXPECT_EQ(send_and_record(client, call({}, "x"), std::nullopt, db_path).error().display(),
              "Validation error: At least one recipient required");
    EXPECT_EQ(send_and_record(client, call({"600 700 800"}, "x"), std::nullopt, db_path)
                  .error()
                  .display(),
              "Invalid phone number: 600 700 800 (no country code; write it with + or set a "
              "default phone prefix)");
    // A bad delivery time stops before the client: no row.
    SendCall bad_time = call({"+48600700800"}, "x");
    // A date without a time is not a full RFC 3339 timestamp, so parsing runs out of input.
    bad_time.scheduled_at = "2025-06-01";
    EXPECT_EQ(send_and_record(client, bad_time, std::nullopt, db_path).error().display(),
              "Invalid scheduled_at: premature end of input");
    // Only "hello" and "refuse" were posted. Together with the two attempts refused by the client
    // they make the four rows expected below.
    EXPECT_EQ(server.count("/api/sms.do"), 2u);

    auto db = storage::open_database(db_path);
    ASSERT_TRUE(db);
    auto rows = storage::list_sms_history(*db, std::nullopt, std::nullopt, true, 0, 100);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    // Sorting by message gives the fixed positions used below: hello, refuse, x, x. The two equal
    // messages may land in either order, which is harmless because both get the same checks.
    std::sort(rows->begin(), rows->end(),
              [](const auto& a, const auto& b) { return a.message < b.message; });
    const SmsHistoryEntry& first = (*rows)[0];  // "hello"
    // History keeps the recipients as they were typed, not in the normalized form that was sent.
    // The delivery time is likewise stored with its original offset.
    EXPECT_EQ(first.recipients, (std::vector<std::string>{"600 700 800", "0048 600 700 801"}));
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.message_id, "M1");
    EXPECT_EQ(first.message_type, "eco");
    EXPECT_EQ(first.scheduled_at, "2025-06-01T10:30:00+01:00");
    // The last six characters are the offset, so this checks that the time of sending is recorded
    // in UTC whatever the local zone.
    EXPECT_EQ(first.sent_at.substr(first.sent_at.size() - 6), "+00:00");
    EXPECT_EQ((*rows)[1].error_code, 7);  // "refuse"
    EXPECT_EQ((*rows)[1].error_message, "Bad sender");
    // Without a gateway reply there is no code to store; the row has only the error text.
    for (std::size_t i : {2u, 3u}) {  // the two "x" attempts the client refused
        EXPECT_FALSE((*rows)[i].success);
        EXPECT_FALSE((*rows)[i].error_code);
        EXPECT_TRUE((*rows)[i].error_message);
    }

    // A database that cannot be opened does not change the answer.
    testing::write_file(dir.path() / "not-a-dir", "x");
    // A regular file stands where the path needs a directory, so no database can be created below
    // it. The message has gone out by then, and reporting a failure could lead the caller to send
    // it twice.
    auto still = send_and_record(client, call({"+48600700800"}, "hello"), std::nullopt,
                                 dir.path() / "not-a-dir" / "wrenfold.db");
    ASSERT_TRUE(still) << still.error().display();
    EXPECT_TRUE(still->success);
}

TEST(SmsSend, OverTlsWithTheTestCaAndNotToAWrongCertificate) {
    testing::TempDir dir;
    const auto ca = testing::make_test_ca(dir.path());
    // Makes the test CA trusted for both connections below, so it has to be in place before the
    // first client connects.
    testing::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().c_str());
    SmsRequest req;
    req.recipients = {"+48600700800"};
    req.message = "hi";
    HttpFixture server(testing::FixtureTls{ca.cert("server"), ca.key("server")});
    server.route("/api/sms.do", FixtureReply{200, "", {}, R"({"list":[{"id":"T1"}]})"});
    auto sent = SmsApiClient("k", local(server)).send_sms(req, std::nullopt);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->message_id, "T1");

    // The same CA setting and the same request are used, leaving the certificate as the only
    // difference from the send that worked.
    HttpFixture wrong(testing::FixtureTls{ca.cert("other"), ca.key("other")});
    auto refused = SmsApiClient("k", local(wrong)).send_sms(req, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SmsApiError::Kind::Http);
    // The failure must come during the TLS handshake: no request was received, so neither the key
    // nor the message was handed over.
    EXPECT_EQ(wrong.count("/api/sms.do"), 0u);
}

}  // namespace
}  // namespace wf::smsapi
