// The JSON texts of the columns: byte-for-byte round trips, the forms that read and are
// written back normalised, and the exact messages of malformed texts.
#include "storage/json_columns.h"

#include <gtest/gtest.h>

#include <functional>

namespace wf::storage {
namespace {

// Reads text with parse and writes the value back with write: "=" + text written, or the
// reading error's display text.
template <class Parse, class Write>
std::function<std::string(std::string_view)> through(Parse parse, Write write) {
    return [parse, write](std::string_view text) -> std::string {
        auto r = parse(text);
        if (!r) return r.error().display();
        return "=" + write(*r);
    };
}

struct Column {
    const char* name;
    std::function<std::string(std::string_view)> read_write;
};

const Column& column(std::string_view name) {
    static const std::vector<Column> columns = {
        {"flags", through(parse_email_flags, serialize_email_flags)},
        {"address", through(parse_address, serialize_address)},
        {"addresses", through(parse_address_list, serialize_address_list)},
        {"attachments", through(parse_attachment_list, serialize_attachment_list)},
        {"att", through(parse_att_list,
                        [](const std::vector<Att>& l) {
                            std::vector<Attachment> as;
                            for (const auto& a : l)
                                as.push_back({a.filename, a.mime_type, a.size_bytes, {}});
                            return serialize_attachment_list(as);
                        })},
        {"strings", through(parse_string_list, serialize_string_list)},
        {"incoming", through(parse_incoming_config, serialize_incoming_config)},
        {"smtp", through(parse_smtp_config, serialize_smtp_config)},
        {"auth", through(parse_auth_method, serialize_auth_method)},
        {"calendar", through(parse_calendar_config, serialize_calendar_config)},
        {"health", through(parse_connection_state, serialize_connection_state)},
        {"special", through(deserialize_special_folder_json, serialize_special_folder)},
        {"encryption", through(parse_encryption_status, serialize_encryption_status)},
        {"conditions", through(parse_rule_conditions, serialize_rule_conditions)},
        {"actions", through(parse_rule_actions, serialize_rule_actions)},
        {"attendees", through(parse_attendees, serialize_attendees)},
        {"event_status", through(parse_event_status, serialize_event_status)},
    };
    for (const auto& c : columns)
        if (c.name == name) return c;
    throw std::logic_error("no column " + std::string(name));
}

struct Case {
    const char* column;
    std::string text;
};

// Texts the writers produce: each reads and is written back byte for byte.
TEST(JsonColumns, RoundTripsByteForByte) {
    const std::vector<Case> cases = {
        {"flags", R"({"seen":true,"starred":false,"answered":true,"draft":false,"deleted":false})"},
        {"flags", R"({"seen":false,"starred":true,"answered":false,"draft":true,"deleted":true})"},
        {"address", R"({"name":null,"email":"a@example.com"})"},
        {"address", R"({"name":"","email":"a@example.com"})"},
        {"address",
         "{\"name\":\"Ann \\\"Q\\\" \\\\ / \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 "
         "\\b\\t\\n\\f\\r\\u0001\\u001f\",\"email\":\"a@x\"}"},
        {"addresses", "[]"},
        {"addresses", R"([{"name":"A","email":"a@x"},{"name":null,"email":"b@x"}])"},
        {"attachments", "[]"},
        {"attachments",
         R"([{"filename":"a.pdf","mime_type":"application/pdf","size_bytes":18446744073709551615,"content_id":null},{"filename":"logo.png","mime_type":"image/png","size_bytes":0,"content_id":"logo@x"}])"},
        {"strings", "[]"},
        {"strings", R"(["<a@x>","b","\"q\""])"},
        {"incoming",
         R"({"Imap":{"host":"imap.example.com","port":993,"security":"Tls","username":"u","accept_invalid_certs":false}})"},
        {"incoming",
         R"({"Jmap":{"session_url":"https://jmap.example.com/session","username":"u"}})"},
        {"smtp",
         R"({"host":"smtp.example.com","port":587,"security":"StartTls","username":"u","accept_invalid_certs":true})"},
        {"smtp",
         R"({"host":"h","port":65535,"security":"None","username":"","accept_invalid_certs":false})"},
        {"auth", R"("Password")"},
        {"auth", R"({"OAuth2":{"provider":"Google"}})"},
        {"auth", R"({"OAuth2":{"provider":"Microsoft"}})"},
        {"calendar", R"({"CalDav":{"url":"https://dav.example.com/cal/"}})"},
        {"calendar", R"("Google")"},
        {"calendar", R"("Microsoft")"},
        {"health", R"("Connected")"},
        {"health", R"({"Reconnecting":{"attempt":3,"next_retry_at":"2024-03-05T14:07:09Z"}})"},
        {"health",
         R"({"Degraded":{"since":"2024-03-05T14:07:09.500Z","attempts":4294967295,"last_error":"TlsFailure"}})"},
        {"health",
         R"({"Suspended":{"since":"2024-03-05T14:07:09.000001Z","reason":{"Unknown":"boom \"x\""}}})"},
        {"health",
         R"({"Degraded":{"since":"1999-12-31T23:59:59.123456789Z","attempts":0,"last_error":"TcpDrop"}})"},
        {"special", R"("Inbox")"},
        {"special", R"("Important")"},
        {"encryption", R"("None")"},
        {"encryption", R"({"Signed":{"protocol":"Pgp","validity":"Unknown","signer_email":null}})"},
        {"encryption", R"({"Encrypted":{"protocol":"SMime","decrypted":false}})"},
        {"encryption",
         R"({"SignedAndEncrypted":{"protocol":"Pgp","decrypted":true,"validity":null,"signer_email":"s@x"}})"},
        {"encryption",
         R"({"SignedAndEncrypted":{"protocol":"SMime","decrypted":false,"validity":"Invalid","signer_email":null}})"},
        {"conditions", "[]"},
        {"conditions", R"([{"Subject":{"Contains":"invoice"}},"HasAttachment"])"},
        {"conditions",
         R"([{"From":{"Equals":"spam@x"}},{"To":{"StartsWith":"a"}},{"Body":{"EndsWith":"z"}},{"Subject":{"Regex":"^\\d+$"}}])"},
        {"actions", "[]"},
        {"actions",
         R"([{"MoveTo":"8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5"},"MarkRead","Star","Delete",{"Label":"L \"1\""},{"SetPriority":"Vip"}])"},
        {"attendees", "[]"},
        {"attendees",
         R"([{"name":null,"email":"a@x","status":"NeedsAction"},{"name":"B","email":"b@x","status":"Accepted"},{"name":"C","email":"c@x","status":"Tentative"}])"},
        {"event_status", R"("Confirmed")"},
        {"event_status", R"("Cancelled")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(column(c.column).read_write(c.text), "=" + c.text) << c.column << ": " << c.text;
}

struct Normalised {
    const char* column;
    std::string text;
    std::string written;
};

// Other spellings that read, and the writers' form of what they read.
TEST(JsonColumns, AcceptedSpellingsAreWrittenInTheStoredForm) {
    const std::string flags =
        R"({"seen":true,"starred":false,"answered":false,"draft":false,"deleted":true})";
    const std::string imap_false =
        R"({"Imap":{"host":"h","port":993,"security":"Tls","username":"u","accept_invalid_certs":false}})";
    const std::vector<Normalised> cases = {
        {"flags",
         " \t\r\n{ \"deleted\" : true , \"draft\":false,\"answered\":false,\"starred\":false,"
         "\"seen\":true}\n",
         flags},
        {"flags",
         R"({"x":{"deep":[1,2,{"y":null}]},"seen":true,"starred":false,"answered":false,"draft":false,"deleted":true,"z":-1.5e3})",
         flags},
        {"flags", "[true,false,false,false,true]", flags},
        {"address", R"({"email":"a@x"})", R"({"name":null,"email":"a@x"})"},
        {"address", R"([null,"a@x"])", R"({"name":null,"email":"a@x"})"},
        {"att", R"([{"filename":"f","mime_type":"m","size_bytes":5,"content_id":"c"}])",
         R"([{"filename":"f","mime_type":"m","size_bytes":5,"content_id":null}])"},
        {"attachments", R"([{"filename":"f","mime_type":"m","size_bytes":5}])",
         R"([{"filename":"f","mime_type":"m","size_bytes":5,"content_id":null}])"},
        {"incoming", R"({"Imap":{"host":"h","port":993,"security":"Tls","username":"u"}})",
         imap_false},
        {"incoming", R"({"Imap":["h",993,"Tls","u"]})", imap_false},
        {"incoming",
         R"({"Imap":{"host":"h","port":993,"security":{"Tls":null},"username":"u","extra":[1]}})",
         imap_false},
        {"auth", R"({"Password":null})", R"("Password")"},
        {"auth", R"({"OAuth2":["Google"]})", R"({"OAuth2":{"provider":"Google"}})"},
        {"calendar", R"({"Google":null})", R"("Google")"},
        {"health", R"({"Connected":null})", R"("Connected")"},
        {"health",
         R"({"Degraded":{"since":"2024-03-05T16:07:09+02:00","attempts":1,"last_error":{"AuthFailure":null}}})",
         R"({"Degraded":{"since":"2024-03-05T14:07:09Z","attempts":1,"last_error":"AuthFailure"}})"},
        {"health", R"({"Reconnecting":{"attempt":1,"next_retry_at":"2024-03-05T14:07:09.000Z"}})",
         R"({"Reconnecting":{"attempt":1,"next_retry_at":"2024-03-05T14:07:09Z"}})"},
        {"special", R"({"Inbox":null})", R"("Inbox")"},
        {"encryption", R"({"None":null})", R"("None")"},
        {"encryption", R"({"Signed":{"validity":"Valid","protocol":"Pgp"}})",
         R"({"Signed":{"protocol":"Pgp","validity":"Valid","signer_email":null}})"},
        {"encryption", R"({"SignedAndEncrypted":{"protocol":"Pgp","decrypted":true}})",
         R"({"SignedAndEncrypted":{"protocol":"Pgp","decrypted":true,"validity":null,"signer_email":null}})"},
        {"encryption", R"({"Encrypted":["Pgp",false]})",
         R"({"Encrypted":{"protocol":"Pgp","decrypted":false}})"},
        {"encryption", R"({"Encrypted":{"protocol":{"SMime":null},"decrypted":true,"note":"x"}})",
         R"({"Encrypted":{"protocol":"SMime","decrypted":true}})"},
        {"conditions", R"([{"HasAttachment":null}])", R"(["HasAttachment"])"},
        {"actions", R"([{"MoveTo":"8D5CE0C22BD24C529F2E3BBD6F0FA4B5"},{"Star":null}])",
         R"([{"MoveTo":"8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5"},"Star"])"},
        {"actions", R"([{"MoveTo":"urn:uuid:8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5"}])",
         R"([{"MoveTo":"8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5"}])"},
        {"attendees", R"([[null,"a@x","Accepted"]])",
         R"([{"name":null,"email":"a@x","status":"Accepted"}])"},
        {"attendees", R"([{"status":{"Declined":null},"email":"a@x"}])",
         R"([{"name":null,"email":"a@x","status":"Declined"}])"},
        {"event_status", R"({"Tentative":null})", R"("Tentative")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(column(c.column).read_write(c.text), "=" + c.written)
            << c.column << ": " << c.text;
}

struct Malformed {
    const char* column;
    std::string text;
    std::string message;
};

// " at line 1 column N" where N is the column just after the first occurrence of `after`.
std::string after(const std::string& text, const std::string& needle) {
    auto at = text.find(needle);
    if (at == std::string::npos) throw std::logic_error("no " + needle + " in " + text);
    return " at line 1 column " + std::to_string(at + needle.size());
}
std::string at_end(const std::string& text) {
    return " at line 1 column " + std::to_string(text.size());
}

TEST(JsonColumns, MalformedTextsGiveTheirExactMessages) {
    const std::string four_flags =
        R"({"seen":true,"starred":false,"answered":false,"draft":false})";
    const std::string dup_seen =
        R"({"seen":true,"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})";
    const std::string six = "[true,true,true,true,true,true]";
    const std::string tls_lower = R"({"host":"h","port":1,"security":"tls","username":"u"})";
    const std::string dup_port =
        R"({"host":"h","port":1,"port":1,"security":"Tls","username":"u"})";
    const std::string no_security = R"({"host":"h","port":1,"username":"u"})";
    const std::string port_big = R"({"host":"h","port":65536,"security":"Tls","username":"u"})";
    const std::string port_neg = R"({"host":"h","port":-1,"security":"Tls","username":"u"})";
    const std::string port_float = R"({"host":"h","port":993.0,"security":"Tls","username":"u"})";
    const std::string port_text = R"({"host":"h","port":"993","security":"Tls","username":"u"})";
    const std::string imap3 = R"({"Imap":["h",993,"Tls"]})";
    const std::string signed_short = R"({"Signed":["Pgp","Valid"]})";
    const std::string reconnecting_short = R"({"Reconnecting":[1]})";
    const std::string suspended_short = R"({"Suspended":["2024-03-05T14:07:09Z"]})";
    const std::string sae_short = R"({"SignedAndEncrypted":["Pgp",true]})";
    const std::string smtp_short = R"(["h",1])";
    const std::string jmap_short = R"({"Jmap":["https://x"]})";
    const std::string attachment_short = R"([["f","m"]])";
    const std::string signed_empty = R"({"Signed":{}})";
    const std::string signed_no_validity = R"({"Signed":{"protocol":"Pgp"}})";
    const std::string sae_no_decrypted = R"({"SignedAndEncrypted":{"protocol":"Pgp"}})";
    const std::string dup_signer =
        R"({"Signed":{"protocol":"Pgp","validity":"Valid","signer_email":null,"signer_email":"x"}})";
    const std::string pgp_lower = R"({"Encrypted":{"protocol":"pgp","decrypted":false}})";
    const std::string smime_upper = R"({"Encrypted":{"protocol":"SMIME","decrypted":false}})";
    const std::string degraded_no_error =
        R"({"Degraded":{"since":"2024-03-05T14:07:09Z","attempts":1}})";
    const std::string unknown_bare =
        R"({"Suspended":{"since":"2024-03-05T14:07:09Z","reason":"Unknown"}})";
    const std::string move_to_inbox = R"([{"MoveTo":"inbox"}])";
    const std::string move_to_null = R"([{"MoveTo":null}])";
    const std::string set_vip = R"([{"SetPriority":"vip"}])";
    const std::string attendee_no_status = R"([{"name":null,"email":"a@x"}])";
    const std::string attendee_two = R"([["a@x","Accepted"]])";
    const std::string attendees_third_bad =
        R"([{"email":"a@x","status":"Accepted"},{"email":"b@x","status":"Accepted"},{"email":"c@x","status":"Maybe"}])";
    const std::string from_contains = R"([{"From":"Contains"}])";
    const std::string from_x = R"([{"From":"x"}])";
    const std::string tls_twice =
        R"({"host":"h","port":1,"security":{"Tls":null,"None":null},"username":"u"})";
    const std::string imap_and_jmap = R"({"Imap":["h",1,"Tls","u"],"Jmap":["s","u"]})";

    const std::vector<Malformed> cases = {
        // Columns count the bytes taken when the fault was found: none for a bracket that
        // opens the wrong kind of value, all of a scalar read to describe it.
        // addresses, attachments, flags
        {"flags", "{}", "missing field `seen` at line 1 column 2"},
        {"flags", four_flags, "missing field `deleted`" + at_end(four_flags)},
        {"flags", dup_seen, "duplicate field `seen`" + after(dup_seen, R"(true,"seen")")},
        {"flags", "[true,true]",
         "invalid length 2, expected struct EmailFlags with 5 elements at line 1 column 11"},
        {"flags", six, "trailing characters at line 1 column 27"},
        {"flags", "[true,true,true,true,true,]", "trailing comma at line 1 column 27"},
        {"flags", R"({"seen":1,"starred":false,"answered":false,"draft":false,"deleted":false})",
         "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {"flags", "null", "invalid type: null, expected struct EmailFlags at line 1 column 4"},
        {"flags", R"({"seen":true} {})", "missing field `starred` at line 1 column 13"},
        {"address", R"({"name":null})", "missing field `email` at line 1 column 13"},
        {"address", R"(["a@x"])",
         "invalid length 1, expected struct Address with 2 elements at line 1 column 7"},
        {"address", R"({"name":null,"email":"a@x"} x)", "trailing characters at line 1 column 29"},
        {"address", R"({"name":null,"email":"a@x"}{})", "trailing characters at line 1 column 28"},
        {"address", "\"a@x\"",
         "invalid type: string \"a@x\", expected struct Address at line 1 column 5"},
        {"addresses", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"addresses", R"({"name":null,"email":"a@x"})",
         "invalid type: map, expected a sequence at line 1 column 0"},
        {"attachments", R"([{"filename":"f","mime_type":"m","size_bytes":12.0,"content_id":null}])",
         "invalid type: floating point `12.0`, expected u64 at line 1 column 50"},
        {"attachments", R"([{"filename":"f","mime_type":"m","size_bytes":-1,"content_id":null}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 48"},
        {"attachments", R"([{"filename":"f","mime_type":"m"}])",
         "missing field `size_bytes` at line 1 column 33"},
        {"att", R"([{"filename":"f","mime_type":"m"}])",
         "missing field `size_bytes` at line 1 column 33"},
        {"strings", R"(["a",1])",
         "invalid type: integer `1`, expected a string at line 1 column 6"},
        {"strings", R"(["a\x"])", "invalid escape at line 1 column 5"},
        {"strings", "[\"a", "EOF while parsing a string at line 1 column 3"},
        {"strings", "[\"a\",", "EOF while parsing a value at line 1 column 5"},
        {"strings", "", "EOF while parsing a value at line 1 column 0"},
        // account, configuration and health records
        {"smtp", tls_lower,
         "unknown variant `tls`, expected one of `None`, `Tls`, `StartTls`" +
             after(tls_lower, "\"tls\"")},
        {"smtp", dup_port, "duplicate field `port`" + after(dup_port, R"(1,"port")")},
        {"smtp", no_security, "missing field `security`" + at_end(no_security)},
        {"smtp", port_big,
         "invalid value: integer `65536`, expected u16" + after(port_big, "65536")},
        {"smtp", port_neg, "invalid value: integer `-1`, expected u16" + after(port_neg, "-1")},
        {"smtp", port_float,
         "invalid type: floating point `993.0`, expected u16" + after(port_float, "993.0")},
        {"smtp", port_text,
         "invalid type: string \"993\", expected u16" + after(port_text, "\"993\"")},
        {"smtp", tls_twice, "expected value" + after(tls_twice, R"({"Tls":null)")},
        {"smtp", R"({"host":"h","port":1,"security":{"Tls":{}},"username":"u"})",
         "invalid type: map, expected unit at line 1 column 39"},
        {"incoming", imap3,
         "invalid length 3, expected struct ImapConfig with 5 elements" + after(imap3, "]")},
        {"incoming", jmap_short,
         "invalid length 1, expected struct JmapConfig with 2 elements" + after(jmap_short, "]")},
        {"smtp", smtp_short,
         "invalid length 2, expected struct SmtpConfig with 5 elements" + after(smtp_short, "]")},
        {"attachments", attachment_short,
         "invalid length 2, expected struct Attachment with 4 elements" +
             after(attachment_short, "\"m\"]")},
        {"health", reconnecting_short,
         "invalid length 1, expected struct variant ConnectionState::Reconnecting with 2 "
         "elements" +
             after(reconnecting_short, "]")},
        {"health", suspended_short,
         "invalid length 1, expected struct variant ConnectionState::Suspended with 2 elements" +
             after(suspended_short, "]")},
        {"encryption", sae_short,
         "invalid length 2, expected struct variant EncryptionStatus::SignedAndEncrypted with 4 "
         "elements" +
             after(sae_short, "]")},
        {"incoming", "\"Imap\"", "invalid type: unit variant, expected newtype variant"},
        {"incoming", " \"Jmap\" ", "invalid type: unit variant, expected newtype variant"},
        {"incoming", imap_and_jmap, "expected value" + after(imap_and_jmap, R"("u"])")},
        {"incoming", "null", "expected value at line 1 column 1"},
        {"incoming", R"({"Pop3":{}})",
         "unknown variant `Pop3`, expected `Imap` or `Jmap` at line 1 column 7"},
        {"auth", "\"OAuth2\"", "invalid type: unit variant, expected struct variant"},
        {"auth", "Password", "expected value at line 1 column 1"},
        {"auth", "\"password\"",
         "unknown variant `password`, expected `Password` or `OAuth2` at line 1 column 10"},
        {"auth", R"({"OAuth2":{"provider":"Apple"}})",
         "unknown variant `Apple`, expected `Google` or `Microsoft` at line 1 column 29"},
        {"auth", R"({"OAuth2":[]})",
         "invalid length 0, expected struct variant AuthMethod::OAuth2 with 1 element at line 1 "
         "column 12"},
        {"calendar", "\"CalDav\"", "invalid type: unit variant, expected struct variant"},
        {"calendar", R"({"CalDav":"https://x"})",
         "invalid type: string \"https://x\", expected struct variant CalendarConfig::CalDav at "
         "line 1 column 21"},
        {"health", "\"Degraded\"", "invalid type: unit variant, expected struct variant"},
        {"health", degraded_no_error,
         "missing field `last_error`" + after(degraded_no_error, "1}")},
        {"health", unknown_bare,
         "invalid type: unit variant, expected newtype variant" +
             after(unknown_bare, "\"Unknown\"")},
        {"health", R"({"Reconnecting":{"attempt":-1,"next_retry_at":"2024-03-05T14:07:09Z"}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 29"},
        {"health",
         R"({"Reconnecting":{"attempt":4294967296,"next_retry_at":"2024-03-05T14:07:09Z"}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
        {"special", "Inbox", "expected value at line 1 column 1"},
        {"special", "null", "expected value at line 1 column 1"},
        {"special", "\"inbox\"",
         "unknown variant `inbox`, expected one of `Inbox`, `Sent`, `Drafts`, `Trash`, `Junk`, "
         "`Archive`, `Snoozed`, `Starred`, `Important` at line 1 column 7"},
        // encryption status
        {"encryption", "None", "expected value at line 1 column 1"},
        {"encryption", "null", "expected value at line 1 column 1"},
        {"encryption", "\"Signed\"", "invalid type: unit variant, expected struct variant"},
        {"encryption", "\"SignedAndEncrypted\"",
         "invalid type: unit variant, expected struct variant"},
        {"encryption", "\"Pgp\"",
         "unknown variant `Pgp`, expected one of `None`, `Signed`, `Encrypted`, "
         "`SignedAndEncrypted` at line 1 column 5"},
        {"encryption", R"({"None":{}})", "invalid type: map, expected unit at line 1 column 8"},
        {"encryption", R"({"None":false})",
         "invalid type: boolean `false`, expected unit at line 1 column 13"},
        {"encryption", signed_short,
         "invalid length 2, expected struct variant EncryptionStatus::Signed with 3 elements" +
             after(signed_short, "]")},
        {"encryption", signed_empty, "missing field `protocol`" + after(signed_empty, "{}")},
        {"encryption", signed_no_validity,
         "missing field `validity`" + after(signed_no_validity, "\"}")},
        {"encryption", sae_no_decrypted,
         "missing field `decrypted`" + after(sae_no_decrypted, "\"}")},
        {"encryption", dup_signer,
         "duplicate field `signer_email`" + after(dup_signer, R"(null,"signer_email")")},
        {"encryption", pgp_lower,
         "unknown variant `pgp`, expected `Pgp` or `SMime`" + after(pgp_lower, "\"pgp\"")},
        {"encryption", smime_upper,
         "unknown variant `SMIME`, expected `Pgp` or `SMime`" + after(smime_upper, "\"SMIME\"")},
        {"encryption", R"({"Encrypted":null})",
         "invalid type: null, expected struct variant EncryptionStatus::Encrypted at line 1 column "
         "17"},
        {"encryption", R"({"Encrypted":{"protocol":"Pgp","decrypted":"no"}})",
         "invalid type: string \"no\", expected a boolean at line 1 column 47"},
        {"encryption", R"({"Signed":{"protocol":"Pgp","validity":"Valid","signer_email":7}})",
         "invalid type: integer `7`, expected a string at line 1 column 63"},
        {"encryption", R"({"None":null,"Signed":null})", "expected value at line 1 column 12"},
        // rules and calendar events
        {"conditions", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"conditions", R"(["From"])",
         "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {"conditions", from_contains,
         "invalid type: unit variant, expected newtype variant" +
             after(from_contains, "\"Contains\"")},
        {"conditions", from_x,
         "unknown variant `x`, expected one of `Contains`, `Equals`, `StartsWith`, `EndsWith`, "
         "`Regex`" +
             after(from_x, "\"x\"")},
        {"conditions", R"(["HasAttachments"])",
         "unknown variant `HasAttachments`, expected one of `From`, `To`, `Subject`, `Body`, "
         "`HasAttachment` at line 1 column 17"},
        {"actions", R"(["Label"])",
         "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {"actions", move_to_null,
         "invalid type: null, expected a formatted UUID string" + after(move_to_null, "null")},
        {"actions", set_vip,
         "unknown variant `vip`, expected one of `Normal`, `Vip`, `Low`" +
             after(set_vip, "\"vip\"")},
        {"actions", R"(["Archive"])",
         "unknown variant `Archive`, expected one of `MoveTo`, `Label`, `MarkRead`, `Star`, "
         "`Delete`, `SetPriority` at line 1 column 10"},
        {"attendees", attendee_no_status,
         "missing field `status`" + after(attendee_no_status, "\"}")},
        {"attendees", R"([{}])", "missing field `email` at line 1 column 3"},
        {"attendees", attendee_two,
         "invalid length 2, expected struct Attendee with 3 elements" + after(attendee_two, "\"]")},
        {"attendees", attendees_third_bad,
         "unknown variant `Maybe`, expected one of `Accepted`, `Declined`, `Tentative`, "
         "`NeedsAction`" +
             after(attendees_third_bad, "\"Maybe\"")},
        {"attendees", "7", "invalid type: integer `7`, expected a sequence at line 1 column 1"},
        {"event_status", "Confirmed", "expected value at line 1 column 1"},
        {"event_status", "\"Canceled\"",
         "unknown variant `Canceled`, expected one of `Confirmed`, `Tentative`, `Cancelled` at "
         "line 1 column 10"},
        // position on later lines counts from the last line feed
        {"flags", "{\n  \"seen\": true,\n  \"seen\": true\n}",
         "duplicate field `seen` at line 3 column 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(column(c.column).read_write(c.text), c.message) << c.column << ": " << c.text;

    auto uuid = parse_rule_actions(move_to_inbox);
    ASSERT_FALSE(uuid);
    EXPECT_EQ(uuid.error().message.rfind("UUID parsing failed: ", 0), 0u) << uuid.error().message;
}

TEST(JsonColumns, SizeBoundsAndUnusualNumbers) {
    auto big = parse_attachment_list(
        R"([{"filename":"f","mime_type":"m","size_bytes":18446744073709551616,"content_id":null}])");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message.rfind("invalid type: floating point `", 0), 0u)
        << big.error().message;
    auto exp = parse_attachment_list(R"([{"filename":"f","mime_type":"m","size_bytes":1e3}])");
    ASSERT_FALSE(exp);
    EXPECT_EQ(exp.error().message.rfind("invalid type: floating point `1000.0`, expected u64", 0),
              0u)
        << exp.error().message;
}

// A deep value under an unknown key is skipped without recursion; deep nesting that a reader
// would have to enter fails cleanly.
TEST(JsonColumns, DeepNestingNeverCrashes) {
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    std::string text =
        R"({"junk":)" + deep +
        R"(,"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})";
    EXPECT_TRUE(parse_email_flags(text));
    std::string unclosed = R"({"junk":)" + std::string(200000, '[');
    auto bad = parse_email_flags(unclosed);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "EOF while parsing a list");
    auto lists = parse_string_list(std::string(1000, '['));
    ASSERT_FALSE(lists);
    EXPECT_EQ(lists.error().display(),
              "invalid type: sequence, expected a string at line 1 column 1");
}

// The texts the store's own SQL relies on.
TEST(JsonColumns, FormsThatStatementsMatch) {
    EXPECT_EQ(serialize_special_folder(SpecialFolder::Inbox), "\"Inbox\"");
    EXPECT_EQ(serialize_special_folder(SpecialFolder::Sent), "\"Sent\"");
    EXPECT_EQ(serialize_auth_method(AuthMethod::password()), "\"Password\"");
    EXPECT_EQ(serialize_encryption_status({}), "\"None\"");
    EXPECT_EQ(serialize_event_status(EventStatus::Confirmed), "\"Confirmed\"");
    std::string flags = serialize_email_flags({.seen = true});
    EXPECT_NE(flags.find("\"seen\":true"), std::string::npos);
    std::string atts = serialize_attachment_list({{"a", "text/plain", 1, std::nullopt}});
    EXPECT_NE(atts.find("\"content_id\":null"), std::string::npos);
    EXPECT_EQ(serialize_address_list({}), "[]");
    EXPECT_EQ(
        serialize_rule_conditions({{Condition::Kind::From, {StringMatch::Kind::Equals, "x@y"}}}),
        R"([{"From":{"Equals":"x@y"}}])");
    EXPECT_EQ(serialize_rule_actions({RuleAction{RuleAction::Delete{}}}), R"(["Delete"])");
    // The column defaults.
    EXPECT_TRUE(parse_address_list("[]"));
    EXPECT_TRUE(parse_attachment_list("[]"));
    EXPECT_TRUE(parse_string_list("[]"));
    EXPECT_TRUE(parse_attendees("[]"));
    EXPECT_EQ(*parse_event_status("\"Confirmed\""), EventStatus::Confirmed);
    EXPECT_TRUE(parse_auth_method("\"Password\"")->is_password());
    EXPECT_EQ(parse_email_flags("{}").error().display(), "missing field `seen` at line 1 column 2");
    EXPECT_EQ(parse_encryption_status("None").error().display(),
              "expected value at line 1 column 1");
}

}  // namespace
}  // namespace wf::storage
