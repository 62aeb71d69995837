// Service answers and the stored calendar source read from text: the golden table with
// positions, what the callers make of them, and deep unknown values.
#include "wire/decode/service_answers.h"

#include "json/core_records.h"
#include "wire/decode/forms.h"
#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Puts an optional string into the output as its text or as null, so a key already written still
// gets a value and the golden text can tell an unset field from an empty one. The writers below
// use it to turn decoded answers back into JSON, and the reader map pairs them with the text
// decoders. The golden table then checks values and error positions, while the later tests check
// what callers make of the same answers and how the scalar readers behave alone.
void write_optional_string(json::Writer& w, const std::optional<std::string>& s) {
    if (s)
        w.string(*s);
    else
        w.null();
}

// Supplies the static write that text_reader takes through its template argument. All five fields
// are written, set or not, so a golden case also pins down what the input left out. The calls fix
// the key order, whatever the order in the answer.
struct TokenOut {
    static void write(json::Writer& w, const TokenResponse& t) {
        w.begin_object();
        w.key("access_token");
        w.string(t.access_token);
        w.key("refresh_token");
        write_optional_string(w, t.refresh_token);
        w.key("expires_in");
        w.u64(t.expires_in);
        w.key("token_type");
        w.string(t.token_type);
        w.key("id_token");
        write_optional_string(w, t.id_token);
        w.end_object();
    }
};

// Keeps the difference between unset and empty visible: an absent list is written as null, an
// empty one as [].
struct SendOut {
    static void write(json::Writer& w, const SendResponse& s) {
        w.begin_object();
        w.key("list");
        if (s.list) {
            w.begin_array();
            // Only id is written for an entry; the points and status in the first send case are
            // unknown keys and leave no trace in the output.
            for (const auto& m : *s.list) {
                w.begin_object();
                w.key("id");
                write_optional_string(w, m.id);
                w.end_object();
            }
            w.end_array();
        } else {
            w.null();
        }
        w.key("error");
        // Tests whether a number is present, not whether it is nonzero. Writing 0 as null would
        // make an answer with error 0 look like one without an error, and sms_send_outcome treats
        // those two differently.
        if (s.error)
            w.i64(*s.error);
        else
            w.null();
        w.key("message");
        write_optional_string(w, s.message);
        w.end_object();
    }
};

// force is a plain bool with no unset state, so an absent field has already become false by the
// time it is written. An explicit null is refused while reading.
struct LatestOut {
    static void write(json::Writer& w, const LatestResponse& l) {
        w.begin_object();
        w.key("force");
        w.boolean(l.force);
        w.end_object();
    }
};

// These go through text_reader and not value_reader because the decoders take the raw text
// themselves, which is what lets their errors end in a line and column. The three service answers
// use the writers above, while the calendar source uses the ready-made CalendarConfigForm.
const std::map<std::string, testing::Reader>& service_answer_readers() {
    static const std::map<std::string, testing::Reader> r = {
        {"token", testing::text_reader<TokenOut>(deserialize_token_response_json)},
        {"send", testing::text_reader<SendOut>(deserialize_send_response_json)},
        {"latest", testing::text_reader<LatestOut>(deserialize_latest_response_json)},
        {"calendar_config",
         testing::text_reader<CalendarConfigForm>(deserialize_calendar_config_json)},
    };
    return r;
}

// Carries the "= " mark as well, since it is the whole expected result of three cases: the short
// answer and two with unknown keys, one of which holds a byte that is not valid UTF-8.
#define TOKEN_OUT \
    R"(= {"access_token":"ya29","refresh_token":null,"expires_in":3599,"token_type":"Bearer","id_token":null})"
// An explicit "error":null and the array [null] both end here, so null and absent are not told
// apart once decoded.
#define SEND_NONE R"(= {"list":null,"error":null,"message":null})"

// A column marks the end of what was just read: in {"expires_in":-1} 14 bytes precede the number,
// which ends at 16. A missing field is reported at the closing brace, column 23 for
// {"token_type":"Bearer"}. A known key given twice is an error, at the end of its second name. Bad
// UTF-8 is an error in a known string but is passed over under an unknown key. An opening bracket
// of the wrong kind is reported one column early, so {"list":{}} gives 8.
constexpr GoldenCase kServiceAnswerCases[] = {
    // TokenResponse.
    {"token", R"({"access_token":"ya29","expires_in":3599,"token_type":"Bearer"})", TOKEN_OUT},
    {"token",
     R"({"access_token":"ya29","expires_in":3599,"scope":"https://mail.google.com/","token_type":"Bearer","id_token":null,"ext":{"a":[1,2,{"b":null}]}})",
     TOKEN_OUT},
    {"token",
     R"({"access_token":"a","refresh_token":"r","expires_in":0,"token_type":"t","id_token":"h.p.s"})",
     R"(= {"access_token":"a","refresh_token":"r","expires_in":0,"token_type":"t","id_token":"h.p.s"})"},
    {"token", R"(["a",null,1,"t",null])",
     R"(= {"access_token":"a","refresh_token":null,"expires_in":1,"token_type":"t","id_token":null})"},
    {"token", R"({"access_token":"ya29","expires_in":3599})",
     "missing field `token_type` at line 1 column 41"},
    {"token", R"({"token_type":"Bearer"})", "missing field `access_token` at line 1 column 23"},
    {"token", R"({"expires_in":"3600"})",
     "invalid type: string \"3600\", expected u64 at line 1 column 20"},
    {"token", R"({"expires_in":3600.0})",
     "invalid type: floating point `3600.0`, expected u64 at line 1 column 20"},
    {"token", R"({"expires_in":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 16"},
    {"token", R"({"expires_in":null})", "invalid type: null, expected u64 at line 1 column 18"},
    {"token", R"({"access_token":"a","access_token":"b"})",
     "duplicate field `access_token` at line 1 column 34"},
    {"token", "{\"access_token\":\"\xFF\"}", "invalid unicode code point at line 1 column 19"},
    {"token",
     "{\"x\":\"\xFF\",\"access_token\":\"ya29\",\"expires_in\":3599,\"token_type\":\"Bearer\"}",
     TOKEN_OUT},
    {"token", R"(["a",null,1,"t"])",
     "invalid length 4, expected struct TokenResponse with 5 elements at line 1 column 16"},
    {"token", "<html>", "expected value at line 1 column 1"},

    // SendResponse.
    {"send", R"({"count":1,"list":[{"id":"5F0A","points":0.16,"status":"QUEUE"}]})",
     R"(= {"list":[{"id":"5F0A"}],"error":null,"message":null})"},
    {"send", R"({"list":[]})", R"(= {"list":[],"error":null,"message":null})"},
    {"send", R"({"error":null})", SEND_NONE},
    {"send", R"({"error":0})", R"(= {"list":null,"error":0,"message":null})"},
    {"send", R"({"error":13,"message":"No correct phone numbers"})",
     R"(= {"list":null,"error":13,"message":"No correct phone numbers"})"},
    {"send", R"({"error":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
    {"send", R"({"error":-2147483648})", R"(= {"list":null,"error":-2147483648,"message":null})"},
    {"send", R"({"error":1.5})",
     "invalid type: floating point `1.5`, expected i32 at line 1 column 12"},
    {"send", R"({"list":[{},{"id":null}]})",
     R"(= {"list":[{"id":null},{"id":null}],"error":null,"message":null})"},
    {"send", R"({"list":[{"id":5}]})",
     "invalid type: integer `5`, expected a string at line 1 column 16"},
    {"send", R"({"list":[["x"]]})", R"(= {"list":[{"id":"x"}],"error":null,"message":null})"},
    {"send", R"({"list":[[]]})",
     "invalid length 0, expected struct SentMessage with 1 element at line 1 column 11"},
    {"send", R"({"list":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
    {"send", "[]",
     "invalid length 0, expected struct SendResponse with 3 elements at line 1 column 2"},
    {"send", "[null]", SEND_NONE},
    {"send", R"([null,8])", R"(= {"list":null,"error":8,"message":null})"},
    {"send", R"([[],8,"m",1])", "trailing characters at line 1 column 11"},
    {"send", "<html><body>502</body></html>", "expected value at line 1 column 1"},
    {"send", "\"OK\"",
     "invalid type: string \"OK\", expected struct SendResponse at line 1 column 4"},

    // LatestResponse.
    {"latest", "{}", R"(= {"force":false})"},
    {"latest", "[]", R"(= {"force":false})"},
    {"latest", R"({"force":true,"version":"0.3.0"})", R"(= {"force":true})"},
    {"latest", "[true]", R"(= {"force":true})"},
    {"latest", R"({"force":"yes"})",
     "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
    {"latest", R"({"force":null})", "invalid type: null, expected a boolean at line 1 column 13"},
    {"latest", R"({"force":tru})", "expected ident at line 1 column 13"},
    {"latest", R"({"force":t)", "EOF while parsing a value at line 1 column 10"},
    {"latest", "[true,false]", "trailing characters at line 1 column 7"},
    {"latest", "", "EOF while parsing a value at line 1 column 0"},

    // CalendarConfig from accounts.calendar_config.
    {"calendar_config", R"("Google")", R"(= "Google")"},
    {"calendar_config", R"({"Google":null})", R"(= "Google")"},
    {"calendar_config", " { \"Microsoft\" : null } \n", R"(= "Microsoft")"},
    {"calendar_config", R"({"CalDav":{"url":"https://dav.example.com/cal/","extra":[1]}})",
     R"(= {"CalDav":{"url":"https://dav.example.com/cal/"}})"},
    {"calendar_config", R"({"CalDav":["https://dav.example.com/"]})",
     R"(= {"CalDav":{"url":"https://dav.example.com/"}})"},
    {"calendar_config", R"({"Google":{}})", "invalid type: map, expected unit at line 1 column 10"},
    {"calendar_config", R"({"Google":nul})", "expected ident at line 1 column 14"},
    {"calendar_config", R"("CalDav")",
     "invalid type: unit variant, expected struct variant at line 1 column 8"},
    {"calendar_config", R"({"CalDav":{}})", "missing field `url` at line 1 column 12"},
    {"calendar_config", R"({"CalDav":{"url":"a","url":"b"}})",
     "duplicate field `url` at line 1 column 26"},
    {"calendar_config", R"({"CalDav":[]})",
     "invalid length 0, expected struct variant CalendarConfig::CalDav with 1 element at line 1 "
     "column 12"},
    {"calendar_config", R"({"CalDav":5})",
     "invalid type: integer `5`, expected struct variant CalendarConfig::CalDav at line 1 column "
     "11"},
    {"calendar_config", R"("Exchange")",
     "unknown variant `Exchange`, expected one of `CalDav`, `Google`, `Microsoft` at line 1 column "
     "10"},
    {"calendar_config", "null", "expected value at line 1 column 1"},
    {"calendar_config", "5", "expected value at line 1 column 1"},
    {"calendar_config", "[\"Google\"]", "expected value at line 1 column 1"},
    {"calendar_config", "{}", "expected value at line 1 column 2"},
    {"calendar_config", R"({5:null})",
     "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
    {"calendar_config", R"({"Google":null,"Microsoft":null})",
     "expected value at line 1 column 14"},
    {"calendar_config", R"({"Google" null})", "expected `:` at line 1 column 11"},
    {"calendar_config", R"({"Google":null)", "EOF while parsing an object at line 1 column 14"},
    {"calendar_config", R"("Google" "Google")", "trailing characters at line 1 column 10"},
};

// Array forms may stop early where the rest has defaults: SendResponse takes [null] but not [],
// LatestResponse takes [], and TokenResponse needs all five. An element too many is "trailing
// characters" at that element. The calendar source must be a string or an object with exactly one
// key; a variant without data is accepted as its name or as the name with null, and both are
// written back as the bare name.
TEST(ServiceAnswerText, GoldenTable) {
    testing::run_golden(service_answer_readers(), kServiceAnswerCases);
}

// An answer counts as sent when it has no error value, whatever else is missing. The expected
// members stand in the order success, message id, error code, error text. The parentheses around
// each expected outcome keep the commas inside its braces from splitting the macro's arguments.
TEST(ServiceAnswerText, SmsOutcomeFollowsTheErrorField) {
    // EXPECT_TRUE does not leave the lambda, so a failed read falls back to an empty SendResponse
    // and a missing value is not dereferenced. ASSERT_TRUE would not compile here, because it
    // returns void from a function that must return an outcome.
    auto read = [](const char* text) {
        auto r = deserialize_send_response_json(text);
        EXPECT_TRUE(r) << text;
        return sms_send_outcome(r ? *r : SendResponse{});
    };
    // Of several list entries the first one supplies the message id.
    EXPECT_EQ(read(R"({"list":[{"id":"A1"},{"id":"A2"}]})"),
              (SmsSendOutcome{true, std::string("A1"), std::nullopt, std::nullopt}));
    // An empty list here, and below an entry without an id and no list at all, still count as
    // sent; the id just stays unset.
    EXPECT_EQ(read(R"({"list":[]})"),
              (SmsSendOutcome{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(read(R"({"list":[{}]})"),
              (SmsSendOutcome{true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(read(R"({"error":null})"),
              (SmsSendOutcome{true, std::nullopt, std::nullopt, std::nullopt}));
    // Presence decides, not the number: error 0 is a failure, and the id A1 beside it is dropped.
    EXPECT_EQ(read(R"({"error":0,"list":[{"id":"A1"}]})"),
              (SmsSendOutcome{false, std::nullopt, 0, std::nullopt}));
    EXPECT_EQ(read(R"({"error":101,"message":"Bad credentials"})"),
              (SmsSendOutcome{false, std::nullopt, 101, std::string("Bad credentials")}));
}

TEST(ServiceAnswerText, CallerTexts) {
    const std::string body = "<html>oops</html>";
    auto bad = deserialize_send_response_json(body);
    ASSERT_FALSE(bad);
    // The message gives the parse error with its position and then the body verbatim, so an HTML
    // page sent in place of JSON can be recognised from the text alone.
    EXPECT_EQ(send_response_parse_failure(bad.error(), body),
              "Failed to parse send response: expected value at line 1 column 1. Body: "
              "<html>oops</html>");

    // A failed read becomes false and no error comes out: null, the string "true" and text that is
    // not JSON end the same way as an answer without the key.
    EXPECT_FALSE(latest_force_flag(R"({"force":null})"));
    EXPECT_FALSE(latest_force_flag(R"({"force":"true"})"));
    EXPECT_FALSE(latest_force_flag("not json"));
    EXPECT_FALSE(latest_force_flag(R"({})"));
    EXPECT_TRUE(latest_force_flag(R"({"force":true})"));

    // An unset column has its own message, while a column with unusable text gets the parser's
    // message after a prefix.
    EXPECT_EQ(calendar_config_from_column(std::nullopt).error().text,
              "No calendar config for account");
    EXPECT_EQ(calendar_config_from_column(std::string("{}")).error().text,
              "Invalid calendar config: expected value at line 1 column 2");
    // The inner quotes belong to the stored value: the column holds a JSON string, and the bare
    // name without them would not be JSON.
    auto google = calendar_config_from_column(std::string("\"Google\""));
    ASSERT_TRUE(google);
    EXPECT_TRUE(std::holds_alternative<CalendarConfig::Google>(google->value));
}

// Unknown keys are skipped by walking the text, so an answer nested a million levels deep under
// an unknown key costs memory in proportion to its length and never the stack.
TEST(ServiceAnswerText, DeepUnknownValuesNeverOverflowTheStack) {
    // A million opening and a million closing brackets make a text of 2,000,000 bytes. A reader
    // that recursed would need a stack frame for each level, and running out of stack would end
    // the whole test program, not just this test.
    const std::size_t depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Objects are nested depth / 10 = 100,000 deep. Each level takes six bytes, five to open with
    // its key and one to close, so with the null in the middle the text has 600,004 bytes.
    const std::string deep_objects = [&] {
        std::string s;
        for (std::size_t i = 0; i < depth / 10; ++i) s += "{\"k\":";
        s += "null";
        s += std::string(depth / 10, '}');
        return s;
    }();

    // The deep value stands before the known keys, so the reader must pass all of it and come out
    // at the right byte to find access_token.
    auto token = deserialize_token_response_json(
        R"({"x":)" + deep + R"(,"access_token":"a","expires_in":1,"token_type":"t"})");
    ASSERT_TRUE(token) << token.error().display();
    // Here the unknown key sits inside a list entry, so skipping has to work within a nested
    // record too, and through objects with keys, not only arrays.
    auto sms = deserialize_send_response_json(R"({"list":[{"x":)" + deep_objects + "}]}");
    ASSERT_TRUE(sms) << sms.error().display();
    auto latest = deserialize_latest_response_json(R"({"x":)" + deep + R"(,"force":true})");
    ASSERT_TRUE(latest) << latest.error().display();
    EXPECT_TRUE(latest->force);
    // The same inside the CalDav variant, where url is read only after the deep value has been
    // passed.
    auto calendar =
        deserialize_calendar_config_json(R"({"CalDav":{"x":)" + deep + R"(,"url":"u"}})");
    ASSERT_TRUE(calendar) << calendar.error().display();

    // Unclosed, the same depth fails with the text's own message.
    auto cut = deserialize_token_response_json(R"({"x":)" + std::string(depth, '['));
    ASSERT_FALSE(cut);
    // Only the message is compared, without its position. The text ends before any known key is
    // reached, so the error comes from the skipping itself and not from a missing field.
    EXPECT_EQ(cut.error().message, "EOF while parsing a list");

    // Known containers count against the budget: the SMS list holds records, not lists.
    auto nested = deserialize_send_response_json(R"({"list":)" + std::string(depth, '['));
    // Only the failure is asserted, not its wording. Under the known key list the brackets are
    // read as records and not skipped.
    ASSERT_FALSE(nested);
}

}  // namespace
}  // namespace wf::wire

namespace wf::wire {
namespace {

// The scalar service_answer_readers of the answers, each over a whole text (their own fault, or
// "trailing characters" after the value).
TEST(ServiceAnswerText, ScalarReaders) {
    // Runs one reader over a whole text and flattens the outcome to a string: the value after "=
    // ", or the error with its position. The auto parameter lets the one lambda serve readers with
    // different result types.
    auto run = [](auto read, std::string_view text) -> std::string {
        auto r = json::read_whole_text(text, read);
        if (!r) return r.error().display();
        // std::to_string has no overload for std::string, so the choice must be made at compile
        // time; a plain if would have to compile both branches for every reader. A bool goes
        // through to_string as an int, which is why true is expected as "= 1".
        if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>)
            return "= " + *r;
        else
            return "= " + std::to_string(*r);
    };
    // The reader is held as a name and not as a function, so readers with different result types
    // can share one table.
    struct Case {
        const char* reader;
        std::string text;
        std::string expected;
    };
    // 18446744073709551615 is 2^64 - 1, and i32 ends at -2^31 and 2^31 - 1, with the next number
    // beyond each end refused. A fraction or exponent makes a number floating even when it is
    // whole, so 3600.0 and 1e3 are no u64; nor is -0, which is read as the floating -0.0. {} and
    // [] are reported at column 0, before the bracket. A literal cut short by the end of the text
    // is "EOF", one with a wrong letter "expected ident".
    const Case cases[] = {
        {"u64", "18446744073709551615", "= 18446744073709551615"},
        {"u64", " 0 ", "= 0"},
        {"u64", "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"u64", "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"u64", "3600.0", "invalid type: floating point `3600.0`, expected u64 at line 1 column 6"},
        {"u64", "1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {"u64", "\"3600\"", "invalid type: string \"3600\", expected u64 at line 1 column 6"},
        {"u64", "null", "invalid type: null, expected u64 at line 1 column 4"},
        {"u64", "true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"u64", "{}", "invalid type: map, expected u64 at line 1 column 0"},
        {"u64", "[]", "invalid type: sequence, expected u64 at line 1 column 0"},
        {"u64", "", "EOF while parsing a value at line 1 column 0"},
        {"u64", "01", "invalid number at line 1 column 2"},
        {"i32", "-2147483648", "= -2147483648"},
        {"i32", "2147483647", "= 2147483647"},
        {"i32", "2147483648",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {"i32", "-2147483649",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"i32", "0.5", "invalid type: floating point `0.5`, expected i32 at line 1 column 3"},
        {"i32", "\"0\"", "invalid type: string \"0\", expected i32 at line 1 column 3"},
        {"bool", "true", "= 1"},
        {"bool", "\tfalse\n", "= 0"},
        {"bool", "tru", "EOF while parsing a value at line 1 column 3"},
        {"bool", "trUe", "expected ident at line 1 column 3"},
        {"bool", "fals", "EOF while parsing a value at line 1 column 4"},
        {"bool", "null", "invalid type: null, expected a boolean at line 1 column 4"},
        {"bool", "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"bool", "\"true\"",
         "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"bool", "true false", "trailing characters at line 1 column 6"},
        {"string", "\"Bearer\"", "= Bearer"},
        {"string", "\"\\u00e9\"", "= \xC3\xA9"},
        {"string", "\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
        {"string", "\"\xC3\"", "invalid unicode code point at line 1 column 3"},
        {"string", "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"string", "null", "invalid type: null, expected a string at line 1 column 4"},
    };
    for (const auto& c : cases) {
        // == on a string_view compares characters; on the const char* itself it would compare
        // addresses.
        const std::string_view reader = c.reader;
        std::string got;
        // Each branch instantiates run for its own reader. The last one takes whatever is not u64,
        // i32 or bool, so a misspelt name in the table would be read as a string.
        if (reader == "u64")
            got = run(deserialize_u64_json, c.text);
        else if (reader == "i32")
            got = run(deserialize_i32_json, c.text);
        else if (reader == "bool")
            got = run(deserialize_bool_json, c.text);
        else
            got = run(deserialize_checked_string_json, c.text);
        EXPECT_EQ(got, c.expected) << c.reader << " reading " << c.text;
    }
}

}  // namespace
}  // namespace wf::wire
