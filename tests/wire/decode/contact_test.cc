// Contact changes, templates and avatar senders: the golden table.
#include "wire/decode/contact.h"

#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Decodes contact changes, e-mail templates and avatar senders from small JSON inputs and compares
// each outcome with an exact text. The map ties a short reader name to a closure that parses the
// input, decodes it and writes the value back; every row of the table names one of those closures.
// A row passes when the outcome equals "= " plus the written-back JSON, or the error message
// character for character. The key matchers that turn an object key into a field index are checked
// on their own afterwards.
const std::map<std::string, testing::Reader>& contact_readers() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid. A
    // row whose reader name is not a key here ends the run at that row, and the rows after it go
    // unchecked. Since value_reader parses first, malformed JSON would show up as "bad test input:
    // ...", so these rows need well-formed text.
    static const std::map<std::string, testing::Reader> r = {
        {"contact_update", testing::value_reader<ContactUpdateForm>(deserialize_contact_update)},
        {"email_template", testing::value_reader<EmailTemplateForm>(deserialize_email_template)},
        {"senders", testing::value_reader<SenderInfoListForm>(deserialize_sender_info_list)},
    };
    return r;
}

// The JSON quotes are part of the macro, so R"({"id":)" ID joins into {"id":"67e55044-...". It has
// to be a literal, because only adjacent literals are joined by the compiler.
#define ID "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""
// Differs from ID, so a reader or writer that swapped id and account_id would fail the full
// template row.
#define ACC "\"0f8fad5b-d9cb-469f-a165-70867728950e\""
// The written form of an update that changes nothing. An empty object, five nulls in an array and
// an object with only an unknown key all arrive here.
#define NONE5 R"({"display_name":null,"phone":null,"company":null,"notes":null,"priority":null})"
// Bare pairs without braces or a leading comma; the row that splices them in supplies both.
#define TIMES R"("created_at":"2024-05-01T09:30:00+02:00","updated_at":"2024-05-02T00:00:00Z")"
// Times are written back in UTC: 09:30 at +02:00 becomes 07:30Z, while updated_at is already UTC
// and stays as it was.
#define TIMES_OUT R"("created_at":"2024-05-01T07:30:00Z","updated_at":"2024-05-02T00:00:00Z")"

// An object may leave optional keys out, but an array needs every position: four elements fail for
// an update of five, and six fail as too many. An empty string is a value of its own, so
// "display_name":"" is kept and "account_id":"" fails as a UUID of length 0 instead of becoming
// none. Rows with two bad keys pin which one is reported: account_id is read before id, so `y` is
// named and not `x`.
constexpr GoldenCase kContactCases[] = {
    // ContactUpdate.
    {"contact_update", "{}", "= " NONE5},
    {"contact_update", "[null,null,null,null,null]", "= " NONE5},
    {"contact_update", R"({"displayName":"Ann"})", "= " NONE5},
    {"contact_update", R"({"priority":null,"notes":"met at the fair"})",
     R"(= {"display_name":null,"phone":null,"company":null,"notes":"met at the fair","priority":null})"},
    {"contact_update",
     R"({"display_name":"","phone":"+48 123","company":"Acme","priority":{"Vip":null}})",
     R"(= {"display_name":"","phone":"+48 123","company":"Acme","notes":null,"priority":"Vip"})"},
    {"contact_update", R"(["A",null,null,null,"Low"])",
     R"(= {"display_name":"A","phone":null,"company":null,"notes":null,"priority":"Low"})"},
    {"contact_update", R"({"priority":"vip"})",
     "unknown variant `vip`, expected one of `Normal`, `Vip`, `Low`"},
    {"contact_update", R"({"priority":7})", "invalid type: integer `7`, expected string or map"},
    {"contact_update", R"({"phone":48123})", "invalid type: integer `48123`, expected a string"},
    {"contact_update", "[null,null,null,null]",
     "invalid length 4, expected struct ContactUpdate with 5 elements"},
    {"contact_update", "[null,null,null,null,null,null]",
     "invalid length 6, expected fewer elements in array"},
    {"contact_update", "null", "invalid type: null, expected struct ContactUpdate"},

    // EmailTemplate.
    {"email_template", R"({"id":)" ID R"(,"name":"Thanks",)" TIMES "}",
     R"(= {"id":)" ID
     R"(,"account_id":null,"name":"Thanks","subject":null,"body_text":null,"body_html":null,"language":null,)" TIMES_OUT
     "}"},
    {"email_template",
     R"({"id":)" ID R"(,"account_id":)" ACC
     R"(,"name":"Thanks","subject":"Re","body_text":"t","body_html":"<p>t</p>","language":"pl",)" TIMES
     "}",
     R"(= {"id":)" ID R"(,"account_id":)" ACC
     R"(,"name":"Thanks","subject":"Re","body_text":"t","body_html":"<p>t</p>","language":"pl",)" TIMES_OUT
     "}"},
    {"email_template", R"({"id":)" ID R"(,"name":"n","created_at":"2024-05-01T00:00:00Z"})",
     "missing field `updated_at`"},
    {"email_template", "{" TIMES "}", "missing field `id`"},
    {"email_template", R"({"id":)" ID R"(,"account_id":"",)" TIMES "}",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 0"},
    {"email_template", R"({"id":"x","account_id":"y"})",
     "UUID parsing failed: invalid character: found `y` at 1"},
    {"email_template", R"({"id":5})",
     "invalid type: integer `5`, expected a formatted UUID string"},
    {"email_template", R"({"account_id":5})",
     "invalid type: integer `5`, expected a formatted UUID string"},
    {"email_template", R"({"body_text":1,"body_html":2})",
     "invalid type: integer `2`, expected a string"},
    {"email_template", R"({"name":null})", "invalid type: null, expected a string"},
    {"email_template", R"({"created_at":null})",
     "invalid type: null, expected an RFC 3339 formatted date and time string"},
    {"email_template", R"({"created_at":"2024-05-01T00:00:00"})", "premature end of input"},
    {"email_template", R"({"updated_at":"May 1st"})", "input contains invalid characters"},
    {"email_template",
     "[" ID R"(,null,"n",null,null,null,null,"2024-05-01T09:30:00+02:00","2024-05-02T00:00:00Z"])",
     R"(= {"id":)" ID
     R"(,"account_id":null,"name":"n","subject":null,"body_text":null,"body_html":null,"language":null,)" TIMES_OUT
     "}"},
    {"email_template", "[" ID R"(,null,"n",null,null,null,null,"2024-05-01T09:30:00+02:00"])",
     "invalid length 8, expected struct EmailTemplate with 9 elements"},
    {"email_template", "null", "invalid type: null, expected struct EmailTemplate"},

    // senders.
    {"senders", "[]", "= []"},
    {"senders",
     R"([{"email":"a@x","display_name":"Ann"},["b@x",null],{"email":"c@x","displayName":"C"}])",
     R"(= [{"email":"a@x","display_name":"Ann"},{"email":"b@x","display_name":null},{"email":"c@x","display_name":null}])"},
    {"senders", R"([["b@x"]])", "invalid length 1, expected struct SenderInfo with 2 elements"},
    {"senders", R"([["b@x",null,1]])", "invalid length 3, expected fewer elements in array"},
    {"senders", R"([{"email":"a@x"},null])", "invalid type: null, expected struct SenderInfo"},
    {"senders", R"([{"display_name":"Ann"}])", "missing field `email`"},
    {"senders", R"([{"email":null}])", "invalid type: null, expected a string"},
    {"senders", R"({"email":"a@x"})", "invalid type: map, expected a sequence"},
};

TEST(ContactRecords, GoldenTable) {
    testing::run_golden(contact_readers(), kContactCases);
}

// An index is the field's zero-based place in declaration order, the same place it takes in the
// array form: priority is the fifth of five, hence 4, and updated_at the ninth of nine, hence 8.
TEST(ContactRecords, KeyMatchers) {
    EXPECT_EQ(identify_contact_update_field("priority"), 4u);
    // No match is not an error in itself. The reader passes over such a key, which is why
    // {"displayName":"Ann"} decodes to five nulls in the table.
    EXPECT_EQ(identify_contact_update_field("displayName"), std::nullopt);
    EXPECT_EQ(identify_email_template_field("updated_at"), 8u);
    EXPECT_EQ(identify_email_template_field("updatedAt"), std::nullopt);
}

}  // namespace
}  // namespace wf::wire
