// The mail columns' quick reading of their own written forms gives exactly what the full JSON
// reader gives, for the forms it takes and for every near miss it must leave to the full reader
// (whitespace, escapes, other key orders, repeated or unknown keys, bad UTF-8, odd numbers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_reader.h"
#include "model/json_forms.h"
#include "storage/json_columns.h"

namespace wf::storage {
namespace {

// Flattens a decode into one string so that a single EXPECT_EQ compares acceptance, value and
// error wording together. The "=" and "error: " prefixes differ, so a failure can never equal a
// success.
template <class T>
std::string full(std::string_view text) {
    auto r = json::decode_json_text<json::DefaultCodec<T>>(text);
    if (!r) return "error: " + r.error().display();
    return "=" + json::to_json(*r);
}

// The prefixes here must stay the same as in full(), or every comparison between the two breaks
// even when the parsers agree.
template <class T, class Parse>
std::string column(Parse parse, std::string_view text) {
    auto r = parse(text);
    if (!r) return "error: " + r.error().display();
    return "=" + json::to_json(*r);
}

TEST(JsonColumnScan, AgreesWithTheFullReaderOnWrittenFormsAndNearMisses) {
    // Two entries use ordinary literals because they need a real 0xFF byte and a real tab inside
    // the JSON string; a raw literal would keep the backslash and test an escape instead.
    const std::vector<std::string> addresses = {
        R"({"name":"Ann","email":"a@x"})",
        R"({"name":null,"email":"a@x"})",
        R"({"name":"Zażółć \"Z\"","email":"z@x"})",
        R"({"name":"caf\u00e9","email":"c@x"})",
        R"({ "name":"Ann","email":"a@x"})",
        R"({"email":"a@x","name":"Ann"})",
        R"({"name":"Ann","email":"a@x","email":"b@x"})",
        R"({"name":"Ann","email":"a@x","extra":1})",
        R"({"name":"Ann","email":"a@x"} x)",
        "{\"name\":\"\xff\",\"email\":\"a@x\"}",
        "{\"name\":\"a\tb\",\"email\":\"a@x\"}",
        R"({"name":"Ann"})",
        R"({"name":"Ann","email":"a@x")",
        "",
    };
    for (const auto& t : addresses) {
        EXPECT_EQ(column<Address>(parse_address, t), full<Address>(t)) << t;
        // Doubling the text exercises the separator and the start of a second element. The empty
        // entry turns into "[,]", and the one lacking its closing brace breaks off in the middle
        // of the list.
        const std::string list = "[" + t + "," + t + "]";
        EXPECT_EQ(column<std::vector<Address>>(parse_address_list, list),
                  full<std::vector<Address>>(list))
            << list;
    }
    for (const std::string t : {"[]", "[ ]", "[,]", "[]x"})
        EXPECT_EQ(column<std::vector<Address>>(parse_address_list, t),
                  full<std::vector<Address>>(t))
            << t;

    // Only agreement is asserted, not which texts are accepted. "truex" begins with a valid
    // literal, so matching the first four characters alone is not enough.
    for (const std::string t :
         {R"({"seen":true,"starred":false,"answered":true,"draft":false,"deleted":true})",
          R"({"seen":true,"starred":false,"answered":true,"draft":false})",
          R"({"starred":false,"seen":true,"answered":true,"draft":false,"deleted":true})",
          R"({"seen":1,"starred":false,"answered":true,"draft":false,"deleted":true})",
          R"({"seen":truex,"starred":false,"answered":true,"draft":false,"deleted":true})", "{}"})
        EXPECT_EQ(column<EmailFlags>(parse_email_flags, t), full<EmailFlags>(t)) << t;

    // The sizes probe number edges: 012 has a leading zero, which JSON forbids, and
    // 18446744073709551616 is 2^64, one past the unsigned 64-bit maximum, so unchecked
    // accumulation would wrap to 0. The last text omits content_id instead of giving null.
    for (
        const std::string t :
        {R"([{"filename":"a.pdf","mime_type":"application/pdf","size_bytes":12,"content_id":null}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":0,"content_id":"c1"}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":012,"content_id":null}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":18446744073709551616,"content_id":null}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":-1,"content_id":null}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":1.5,"content_id":null}])",
         R"([{"filename":"a","mime_type":"b","size_bytes":1}])"})
        EXPECT_EQ(column<std::vector<Attachment>>(parse_attachment_list, t),
                  full<std::vector<Attachment>>(t))
            << t;

    for (const std::string t : {R"(["<a@x>","<b@x>"])", R"(["a\"b"])", R"(["a",])", R"([1])"})
        EXPECT_EQ(column<std::vector<std::string>>(parse_string_list, t),
                  full<std::vector<std::string>>(t))
            << t;
    // Compared with fixed text rather than with full(), so this pins the written form itself; the
    // leading "=" comes from column().
    EXPECT_EQ(column<EncryptionStatus>(parse_encryption_status, "\"None\""), "=\"None\"");
}

}  // namespace
}  // namespace wf::storage
