// Sending, draft and compose arguments: the golden table, the key order, and what the send
// makes of attachments and crypto options.
#include "wire/decode/sending.h"

#include <nlohmann/json.hpp>

#include "wire/decode/detail.h"
#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Gives each golden case its decoder and the form that writes the decoded value back, keyed by the
// name in the case's first column. The golden test runs JSON texts through these pairs; the later
// tests call the decoders and helpers directly, for what the written form does not show: files
// kept with a draft, base64 decoding, media types and the choice of crypto protocol. Crypto
// options are wrapped in OptionalValue because null is an accepted input there, and address_list
// wraps AddressForm in a list codec to write a whole list.
const std::map<std::string, testing::Reader>& sending_readers() {
    static const std::map<std::string, testing::Reader> r = {
        {"send_email_args", testing::value_reader<SendEmailArgsForm>(deserialize_send_email_args)},
        {"save_draft_args", testing::value_reader<SaveDraftArgsForm>(deserialize_save_draft_args)},
        {"compose_email", testing::value_reader<ComposeEmailForm>(deserialize_compose_email)},
        {"address", testing::value_reader<AddressForm>(deserialize_address)},
        {"address_list",
         testing::value_reader<json::ListCodec<AddressForm>>(deserialize_address_list)},
        {"crypto_options", testing::value_reader<detail::OptionalValue<CryptoOptionsForm>>(
                               deserialize_optional_crypto_options)},
    };
    return r;
}

// The quotes are part of the macro, so it drops in between two raw strings as a complete JSON
// string. Being a macro, it replaces any later token spelled ID in this file, whatever its scope.
#define ID "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""
// The tail of a written SendEmailArgs whose optional fields were left out. It closes the object
// but does not open it, so an expected text must supply everything from the opening brace to the
// comma after the subject. Absent lists are written as [], the other absent fields as null.
#define NO_EXTRAS \
    R"("bodyText":null,"bodyHtml":null,"attachments":[],"cryptoOptions":null,"inReplyTo":null,"references":[],"trackOpens":null})"

// The length in a too-short array error is the index of the first absent element without a
// default, not always the count given. With seven elements, attachments at index 7 falls back to
// [], cryptoOptions at 8 does not, and the message says 8. The fields at 10 and 11, references and
// trackOpens, have defaults too, so ten elements are enough. In object form absent attachments or
// references give [], but an explicit null is refused, while trackOpens takes null. An attachment
// has four array elements, yet its object form may leave out the fourth.
constexpr GoldenCase kSendingCases[] = {
    // SendEmailArgs, object form.
    {"send_email_args", R"({"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi"})",
     R"(= {"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi",)" NO_EXTRAS},
    {"send_email_args",
     R"({"accountId":)" ID
     R"(,"to":[{"email":"a@example.com"},["Bo","b@example.com"]],"cc":[],"bcc":[],"subject":"","bodyText":"t","bodyHtml":"<p>t</p>","attachments":[{"filename":"f.txt","mimeType":"text/plain","data":"aGk="}],"cryptoOptions":{"protocol":"PGP","sign":true,"encrypt":false},"inReplyTo":"<m@x>","references":["<a@x>","<m@x>"],"trackOpens":true})",
     R"(= {"accountId":)" ID
     R"(,"to":[{"name":null,"email":"a@example.com"},{"name":"Bo","email":"b@example.com"}],"cc":[],"bcc":[],"subject":"","bodyText":"t","bodyHtml":"<p>t</p>","attachments":[{"filename":"f.txt","mimeType":"text/plain","data":"aGk="}],"cryptoOptions":{"protocol":"PGP","sign":true,"encrypt":false,"signingFingerprint":null},"inReplyTo":"<m@x>","references":["<a@x>","<m@x>"],"trackOpens":true})"},
    {"send_email_args",
     R"({"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","attachments":null})",
     "invalid type: null, expected a sequence"},
    {"send_email_args",
     R"({"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","references":null})",
     "invalid type: null, expected a sequence"},
    {"send_email_args", R"({"accountId":)" ID R"(,"to":[],"bcc":[],"subject":"Hi"})",
     "missing field `cc`"},
    {"send_email_args",
     R"({"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","trackOpens":null})",
     R"(= {"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi",)" NO_EXTRAS},
    {"send_email_args",
     R"({"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","trackOpens":"yes"})",
     "invalid type: string \"yes\", expected a boolean"},
    {"send_email_args",
     R"({"account_id":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","body_text":"x"})",
     "missing field `accountId`"},
    {"send_email_args",
     R"({"accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi","body_text":"x","BodyText":"y"})",
     R"(= {"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"Hi",)" NO_EXTRAS},
    {"send_email_args", R"({"accountId":5,"to":5})",
     "invalid type: integer `5`, expected a formatted UUID string"},
    {"send_email_args", R"({"accountId":"inbox"})",
     "UUID parsing failed: invalid character: found `i` at 1"},
    {"send_email_args", R"({"to":["a@example.com"]})",
     "invalid type: string \"a@example.com\", expected struct Address"},
    {"send_email_args", R"({"to":null})", "invalid type: null, expected a sequence"},
    {"send_email_args", R"({"attachments":[{"filename":"a","mimeType":"b","data":"c"},5]})",
     "invalid type: integer `5`, expected struct SendEmailAttachment"},
    {"send_email_args", R"({"attachments":[["a","b"]]})",
     "invalid length 2, expected struct SendEmailAttachment with 4 elements"},
    {"send_email_args", R"({"attachments":[{"filename":"a","mimeType":"b"}]})",
     "missing field `data`"},
    {"send_email_args", R"({"cryptoOptions":"pgp"})",
     "invalid type: string \"pgp\", expected struct CryptoOptions"},
    {"send_email_args", R"({"references":["<a@x>",1]})",
     "invalid type: integer `1`, expected a string"},
    {"send_email_args", R"("send")",
     "invalid type: string \"send\", expected struct SendEmailArgs"},
    // SendEmailArgs, array form: 10, 11 or 12 elements.
    {"send_email_args", "[" ID R"(,[],[],[],"s",null,null,[],null,null])",
     R"(= {"accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"s",)" NO_EXTRAS},
    {"send_email_args", "[" ID R"(,[],[],[],"s",null,null,[],null,"<r@x>",["<r@x>"],false])",
     R"(= {"accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"s","bodyText":null,"bodyHtml":null,"attachments":[],"cryptoOptions":null,"inReplyTo":"<r@x>","references":["<r@x>"],"trackOpens":false})"},
    {"send_email_args", "[" ID R"(,[],[],[],"s",null,null])",
     "invalid length 8, expected struct SendEmailArgs with 12 elements"},
    {"send_email_args", "[" ID R"(,[],[],[],"s",null,null,[],null])",
     "invalid length 9, expected struct SendEmailArgs with 12 elements"},
    {"send_email_args", "[" ID R"(,[],[],[],"s",null,null,[],null,null,[],null,0])",
     "invalid length 13, expected fewer elements in array"},
    {"send_email_args", "[" ID R"(,[],[]])",
     "invalid length 3, expected struct SendEmailArgs with 12 elements"},

    // SaveDraftArgs.
    {"save_draft_args",
     R"({"draftId":"not a uuid","accountId":)" ID R"(,"to":[],"cc":[],"bcc":[],"subject":"d"})",
     "missing field `uploadToImap`"},
    {"save_draft_args",
     R"({"draftId":"not a uuid","accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"d","uploadToImap":null})",
     "invalid type: null, expected a boolean"},
    {"save_draft_args",
     R"({"draftId":"not a uuid","accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"d","uploadToImap":true})",
     R"(= {"draftId":"not a uuid","accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"d","bodyText":null,"bodyHtml":null,"uploadToImap":true})"},
    {"save_draft_args", R"(["d",)" ID R"(,[],[],[],"s",null,"<b>",false])",
     R"(= {"draftId":"d","accountId":)" ID
     R"(,"to":[],"cc":[],"bcc":[],"subject":"s","bodyText":null,"bodyHtml":"<b>","uploadToImap":false})"},
    {"save_draft_args", R"(["d",)" ID R"(,[],[],[],"s",null,"<b>"])",
     "invalid length 8, expected struct SaveDraftArgs with 9 elements"},
    {"save_draft_args", R"({"uploadToImap":true})", "missing field `draftId`"},

    // ComposeEmail.
    {"compose_email", R"({"from":null})", "invalid type: null, expected struct Address"},
    {"compose_email", R"({"from":[null,"me@example.com"],"to":[],"cc":[],"bcc":[],"subject":"s"})",
     R"(= {"from":{"name":null,"email":"me@example.com"},"to":[],"cc":[],"bcc":[],"subject":"s","bodyText":null,"bodyHtml":null})"},
    {"compose_email", R"({"to":[],"cc":[],"bcc":[],"subject":"s"})", "missing field `from`"},
    {"compose_email", R"([["Me","me@x"],[],[],[],"s",null,"h"])",
     R"(= {"from":{"name":"Me","email":"me@x"},"to":[],"cc":[],"bcc":[],"subject":"s","bodyText":null,"bodyHtml":"h"})"},
    {"compose_email", R"([["Me","me@x"],[],[],[],"s",null])",
     "invalid length 6, expected struct ComposeEmail with 12 elements"},
    {"compose_email", "5", "invalid type: integer `5`, expected struct ComposeEmail"},

    // Address.
    {"address", R"({})", "missing field `email`"},
    {"address", R"({"name":null,"email":""})", R"(= {"name":null,"email":""})"},
    {"address", R"({"email":" a@b "})", R"(= {"name":null,"email":" a@b "})"},
    {"address", R"({"name":5,"email":6})", "invalid type: integer `6`, expected a string"},
    {"address", R"(["Ann"])", "invalid length 1, expected struct Address with 2 elements"},
    {"address", R"(["Ann","a@b","x"])", "invalid length 3, expected fewer elements in array"},
    {"address", "null", "invalid type: null, expected struct Address"},
    {"address_list", R"({"email":"a@b"})", "invalid type: map, expected a sequence"},
    {"address_list", R"([{"email":"a@b"},null])", "invalid type: null, expected struct Address"},

    // CryptoOptions (optional, as cryptoOptions takes it).
    {"crypto_options", "null", "= null"},
    {"crypto_options", R"({"protocol":"PGP","sign":true,"encrypt":false})",
     R"(= {"protocol":"PGP","sign":true,"encrypt":false,"signingFingerprint":null})"},
    {"crypto_options", R"(["x",false,false,"ABCD"])",
     R"(= {"protocol":"x","sign":false,"encrypt":false,"signingFingerprint":"ABCD"})"},
    {"crypto_options", R"(["smime",true,true])",
     "invalid length 3, expected struct CryptoOptions with 4 elements"},
    {"crypto_options", R"({"protocol":"pgp","sign":true})", "missing field `encrypt`"},
    {"crypto_options", R"({"encrypt":"yes","protocol":null})",
     "invalid type: string \"yes\", expected a boolean"},
};

// Wrong values win over missing fields: {"to":null} complains about the null although accountId is
// absent. Among several wrong values the sorted key order decides, so {"name":5,"email":6} reports
// the 6 even though name comes first in the text and in the array form. Among missing fields the
// record's own order decides: {"uploadToImap":true} reports draftId.
TEST(SendingRecords, GoldenTable) {
    // Apart from the account id, which must parse as a UUID, these records are checked for types
    // and not for meaning: the draft id "not a uuid", the address " a@b " and the protocol "x"
    // come back unchanged. Whether a protocol can be used is decided later, in
    // requested_crypto_protocol.
    testing::run_golden(sending_readers(), kSendingCases);
}

// The indexes follow the array form, so inserting a field in the middle of a record shifts those
// after it. trackOpens is the last of 12 in SendEmailArgs, uploadToImap the last of nine in
// SaveDraftArgs.
TEST(SendingRecords, KeyMatchers) {
    EXPECT_EQ(identify_send_email_args_field("trackOpens"), 11u);
    // Unmatched keys are skipped in decoding, which is why the golden case with body_text still
    // ends with a null bodyText.
    EXPECT_EQ(identify_send_email_args_field("track_opens"), std::nullopt);
    EXPECT_EQ(identify_save_draft_args_field("uploadToImap"), 8u);
    // from takes place 0, ahead of to, cc, bcc, subject and bodyText, which puts bodyHtml at 6.
    EXPECT_EQ(identify_compose_email_field("bodyHtml"), 6u);
    EXPECT_EQ(identify_crypto_options_field("signingFingerprint"), 3u);
}

// What a draft keeps for taking it up again comes in keys beside the record's own, which stays as
// it is (its array form knows nothing of them).
TEST(SendingRecords, ADraftKeepsItsFilesAndTheMessageItAnswers) {
    // Left without its closing brace so that each read below can append its own keys and then
    // close the object.
    const std::string base = R"({"draftId":"d","accountId":)" ID
                             R"(,"to":[],"cc":[],"bcc":[],"subject":"s","uploadToImap":false)";
    // parse throws on malformed JSON instead of returning an error, so the returned result only
    // ever carries decoding faults.
    auto read = [](const std::string& text) {
        return deserialize_save_draft_args(nlohmann::json::parse(text));
    };
    // The two raw literals are joined before the + runs, so this is a single append to base. The
    // written form of a draft in the golden table has no place for these keys, so the struct
    // members are checked directly.
    auto kept =
        read(base + R"(,"attachments":[{"filename":"a.txt","mimeType":"text/plain",)"
                    R"("data":"YQ=="}],"inReplyTo":"<m@x>","references":["<r@x>","<m@x>"]})");
    ASSERT_TRUE(kept) << kept.error().message;
    // The data is still the base64 text "YQ==": reading a draft does not decode it. The fourth
    // member stays nullopt because the object carries no key for it.
    EXPECT_EQ(kept->message.attachments,
              (std::vector<SendEmailAttachment>{{"a.txt", "text/plain", "YQ==", std::nullopt}}));
    EXPECT_EQ(kept->message.in_reply_to, "<m@x>");
    EXPECT_EQ(kept->message.references, (std::vector<std::string>{"<r@x>", "<m@x>"}));
    // A draft with none of the extra keys must still open, with empty attachments and no message
    // to answer.
    auto plain = read(base + "}");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->message.attachments.empty());
    EXPECT_EQ(plain->message.in_reply_to, std::nullopt);
    // The extra keys may be absent but not malformed: a value of the wrong type fails the whole
    // draft, with the wording that a list field of the record itself would give.
    auto wrong = read(base + R"(,"attachments":5})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: integer `5`, expected a sequence");
}

// The comparison is on the whole text, so key order counts: from first, then the message fields,
// bodyHtml last. Building the text through a default nlohmann::json object would sort the keys,
// put bcc first and fail here.
TEST(SendingRecords, StoredComposeTextHasTheFixedKeyOrder) {
    ComposeEmail e;
    e.from = {std::string("Me"), "me@example.com"};
    // cc, bcc and the text body are left untouched to show that empty lists are written as [] and
    // an unset body as null, with no key dropped.
    e.message.to = {{std::nullopt, "a@example.com"}};
    e.message.subject = "Hi";
    e.message.body_html = "<p>Hi</p>";
    EXPECT_EQ(
        serialize_compose_email(e),
        R"({"from":{"name":"Me","email":"me@example.com"},"to":[{"name":null,"email":"a@example.com"}],"cc":[],"bcc":[],"subject":"Hi","bodyText":null,"bodyHtml":"<p>Hi</p>"})");
}

// JVBERi0= is eight characters with one pad: JVBE gives the three bytes %PD and Ri0= the two bytes
// F-, five in all. The file name and a media type that parses pass through unchanged.
TEST(AttachmentData, DecodesStrictBase64AndKeepsAUsableMediaType) {
    auto part = decode_send_email_attachment({"report.pdf", "application/pdf", "JVBERi0="});
    ASSERT_TRUE(part) << part.error().text;
    EXPECT_EQ(part->content, "%PDF-");
    EXPECT_EQ(part->mime_type, "application/pdf");
    EXPECT_EQ(part->filename, "report.pdf");

    // Empty data is valid base64 for zero bytes, so an empty file decodes to empty content and is
    // not taken for a decoding failure.
    auto empty = decode_send_email_attachment({"empty.txt", "text/plain", ""});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->content, "");
}

// A broken upload must never go out as an empty attachment: the send stops and names the file.
TEST(AttachmentData, DataThatIsNotBase64FailsTheSendNamingTheFile) {
    // The four texts fail for different reasons: characters outside the alphabet, a missing pad, a
    // line break inside, and leftover bits that are not zero. In the last, the digit 1 has the
    // value 53, binary 110101, and its low two bits belong to no byte; the correct digit 0 is
    // 110100. A lenient decoder would turn both into the same five bytes.
    for (const char* data : {"not base64!", "JVBERi0", "JVBE\nRi0=", "JVBERi1="}) {
        auto part = decode_send_email_attachment({"report.pdf", "application/pdf", data});
        ASSERT_FALSE(part) << data;
        EXPECT_EQ(part.error().text, "Attachment \"report.pdf\" is not valid base64") << data;
    }
    // Good files stand on both sides of the bad one, which shows that a single failure replaces
    // the whole list and that the error names the failing element and not a neighbour.
    auto all = decode_send_email_attachments({{"a.txt", "text/plain", "YQ=="},
                                              {"b.bin", "application/octet-stream", "%%%"},
                                              {"c.txt", "text/plain", "Yw=="}});
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text, "Attachment \"b.bin\" is not valid base64");
}

// A value that parses is kept as written apart from the spaces around it, so parameters and their
// quotes survive. Any other value is replaced and not refused: unlike bad base64, it yields no
// error.
TEST(AttachmentData, MediaTypesThatDoNotParseBecomeOctetStream) {
    // A type needs both halves, and a semicolon must be followed by name=value, so "pdf", "text/",
    // "text/plain;" and "text/plain; charset" fall back. Line breaks fall back even inside a
    // quoted parameter: in a mail header a CRLF ends the field, and the text after it could be
    // read as a new one, such as Bcc.
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain", "text/plain"},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {"text/plain;charset=\"utf-8\"", "text/plain;charset=\"utf-8\""},
        {" image/png ", "image/png"},
        {"application/vnd.ms-excel", "application/vnd.ms-excel"},
        {"", "application/octet-stream"},
        {"pdf", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {"text/plain;", "application/octet-stream"},
        {"text/plain; charset", "application/octet-stream"},
        {"text/plain\r\nBcc: x@example.com", "application/octet-stream"},
        {"text/plain; name=\"a\r\nb\"", "application/octet-stream"},
        {"text/pl ain", "application/octet-stream"},
    };
    for (const auto& [given, used] : cases) EXPECT_EQ(usable_media_type(given), used) << given;
}

// The flags decide before the name counts: GPG is an error with encrypt set, yet gives "none" when
// both flags are off. Names match without regard to case, but punctuation matters, so SMime is
// accepted and S/MIME is not.
TEST(CryptoOptionsUse, ProtocolMattersOnlyWhenSigningOrEncrypting) {
    struct Case {
        CryptoOptions options;
        const char* expected;  // "pgp", "smime", "none" or the error
    };
    // The options stand in the order protocol, sign, encrypt, signing fingerprint. An empty
    // protocol is treated as an unknown one when signing, which leaves its error text ending in
    // the space after the colon.
    const Case cases[] = {
        {{"PGP", true, false, std::nullopt}, "pgp"},
        {{"pgp", false, true, std::nullopt}, "pgp"},
        {{"SMime", false, true, std::nullopt}, "smime"},
        {{"SMIME", true, true, std::nullopt}, "smime"},
        {{"S/MIME", true, false, std::nullopt}, "Unknown crypto protocol: S/MIME"},
        {{"GPG", false, true, std::nullopt}, "Unknown crypto protocol: GPG"},
        {{"", true, false, std::nullopt}, "Unknown crypto protocol: "},
        {{"GPG", false, false, std::nullopt}, "none"},
    };
    for (const auto& c : cases) {
        auto r = requested_crypto_protocol(c.options);
        // Two layers are unwrapped and their order matters: !r is an error, !*r is a success that
        // asks for no crypto, and **r is read only once both layers hold a value. The last arm
        // takes whatever is not Pgp, so a further protocol would show up as "smime".
        std::string got = !r                           ? r.error().text
                          : !*r                        ? "none"
                          : **r == CryptoProtocol::Pgp ? "pgp"
                                                       : "smime";
        EXPECT_EQ(got, c.expected) << c.options.protocol;
    }
}

}  // namespace
}  // namespace wf::wire
