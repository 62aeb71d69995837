// E-mails, folders and the value forms every writer shares.
#include "wire/encode/mail.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::kId2;
using testing::kId3;
using testing::march_first;
using testing::uuid;
using testing::written;

Email plain_email() {
    Email e;
    e.id = uuid(kId1);
    e.account_id = uuid(kId2);
    e.folder_id = uuid(kId3);
    e.from = Address{"Ann", "ann@example.com"};
    e.to = {Address{std::nullopt, "bob@example.com"}};
    e.subject = "Hello";
    e.body_text = "Hi Bob";
    e.date = march_first();
    e.snippet = "Hi Bob";
    return e;
}

TEST(MailEncode, EmailGolden) {
    Email e = plain_email();
    e.attachments = {Attachment{"a.pdf", "application/pdf", 1234, std::nullopt},
                     Attachment{"logo.png", "image/png", 99, "logo@x"}};
    e.flags.seen = true;
    e.flags.deleted = true;
    e.encryption.value = EncryptionStatus::Encrypted{CryptoProtocol::SMime, true};
    e.message_id = "<m1@example.com>";
    e.references = {"<r1@x>", "<r2@x>"};
    e.size = 5000000000ULL;
    e.imap_uid = 4294967295u;
    e.body_fetched = true;
    e.keywords = {"$Forwarded"};
    e.bodystructure = "(\"TEXT\" \"PLAIN\")";
    e.list_unsubscribe = "<mailto:u@x>";
    EXPECT_EQ(written(e),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
              R"("account_id":"11111111-2222-4333-8444-555555555555",)"
              R"("folder_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
              R"("from":{"name":"Ann","email":"ann@example.com"},)"
              R"("to":[{"name":null,"email":"bob@example.com"}],"cc":[],"bcc":[],)"
              R"("subject":"Hello","body_text":"Hi Bob","body_html":null,)"
              R"("date":"2024-03-01T08:05:09Z",)"
              R"("attachments":[{"filename":"a.pdf","mime_type":"application/pdf",)"
              R"("size_bytes":1234,"content_id":null},{"filename":"logo.png",)"
              R"("mime_type":"image/png","size_bytes":99,"content_id":"logo@x"}],)"
              R"("flags":{"seen":true,"starred":false,"answered":false,"draft":false,)"
              R"("deleted":true},"snooze_until":null,)"
              R"("encryption":{"Encrypted":{"protocol":"SMime","decrypted":true}},)"
              R"("message_id":"<m1@example.com>","in_reply_to":null,)"
              R"("references":["<r1@x>","<r2@x>"],"size":5000000000,"imap_uid":4294967295,)"
              R"("body_fetched":true,"read_receipt_to":null,"thread_id":null,)"
              R"("keywords":["$Forwarded"],"snippet":"Hi Bob",)"
              R"x("bodystructure":"(\"TEXT\" \"PLAIN\")","raw_encrypted_body":null,)x"
              R"("list_unsubscribe":"<mailto:u@x>","precedence":null,"x_mailer":null,)"
              R"("x_campaign":null})");
}

// The encrypted bytes as received stay in the store: whatever they hold, the front end gets null.
TEST(MailEncode, RawEncryptedBodyIsNeverSent) {
    Email e = plain_email();
    const std::string absent = written(e);
    e.raw_encrypted_body = std::vector<std::uint8_t>{0, 127, 255};
    EXPECT_EQ(written(e), absent);
    e.raw_encrypted_body = std::vector<std::uint8_t>{};
    EXPECT_EQ(written(e), absent);
    EXPECT_NE(absent.find(R"("raw_encrypted_body":null,)"), std::string::npos);
}

TEST(MailEncode, InstantsHaveZAndTheFewestFractionDigits) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2024-03-01T08:05:09Z"},
        {250'000'000, "2024-03-01T08:05:09.250Z"},
        {1'000, "2024-03-01T08:05:09.000001Z"},
        {7, "2024-03-01T08:05:09.000000007Z"},
        {999'999'999, "2024-03-01T08:05:09.999999999Z"},
        {120'000, "2024-03-01T08:05:09.000120Z"},
    };
    for (const auto& c : cases) {
        Email e = plain_email();
        e.date = march_first(c.nanos);
        e.snooze_until = march_first(c.nanos);
        const std::string text = written(e);
        const std::string quoted = std::string("\"") + c.text + "\"";
        EXPECT_NE(text.find("\"date\":" + quoted), std::string::npos) << c.text;
        EXPECT_NE(text.find("\"snooze_until\":" + quoted), std::string::npos) << c.text;
    }
}

TEST(MailEncode, TextEscapesAndRawUtf8) {
    struct Case {
        std::string subject;
        std::string json;
    };
    const Case cases[] = {
        {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
        {"\b\f\n\r\x1f", R"("\b\f\n\r\u001f")"},
        {"Привет, мир", "\"Привет, мир\""},
        {"ok 😀 / done", "\"ok 😀 / done\""},
        // Bytes that are not UTF-8 are repaired, never passed on.
        {"bad \xC3( end", "\"bad \xEF\xBF\xBD( end\""},
    };
    for (const auto& c : cases) {
        Email e = plain_email();
        e.subject = c.subject;
        EXPECT_NE(written(e).find("\"subject\":" + c.json + ","), std::string::npos) << c.json;
    }
}

TEST(MailEncode, EncryptionStatusForms) {
    using S = EncryptionStatus;
    struct Case {
        EncryptionStatus status;
        const char* json;
    };
    const Case cases[] = {
        {{S::None{}}, R"("None")"},
        {{S::Signed{CryptoProtocol::Pgp, SignatureValidity::Valid, "a@x"}},
         R"({"Signed":{"protocol":"Pgp","validity":"Valid","signer_email":"a@x"}})"},
        {{S::Signed{CryptoProtocol::SMime, SignatureValidity::Invalid, std::nullopt}},
         R"({"Signed":{"protocol":"SMime","validity":"Invalid","signer_email":null}})"},
        {{S::Encrypted{CryptoProtocol::Pgp, false}},
         R"({"Encrypted":{"protocol":"Pgp","decrypted":false}})"},
        {{S::SignedAndEncrypted{CryptoProtocol::Pgp, true, std::nullopt, std::nullopt}},
         R"({"SignedAndEncrypted":{"protocol":"Pgp","decrypted":true,"validity":null,)"
         R"("signer_email":null}})"},
        {{S::SignedAndEncrypted{CryptoProtocol::SMime, false, SignatureValidity::Unknown, "s@x"}},
         R"({"SignedAndEncrypted":{"protocol":"SMime","decrypted":false,"validity":"Unknown",)"
         R"("signer_email":"s@x"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.status), c.json);
}

TEST(MailEncode, FolderGoldenAndSpecialRoles) {
    Folder f;
    f.id = uuid(kId1);
    f.account_id = uuid(kId2);
    f.name = "Projects";
    f.path = "INBOX/Projects";
    f.unread_count = 3;
    f.total_count = 10;
    EXPECT_EQ(written(f), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
                          R"("account_id":"11111111-2222-4333-8444-555555555555",)"
                          R"("name":"Projects","path":"INBOX/Projects","special":null,)"
                          R"("unread_count":3,"total_count":10,"parent_id":null,)"
                          R"("delimiter":null,"first_sync_limit":2000})");
    f.special = SpecialFolder::Junk;
    f.parent_id = uuid(kId3);
    f.delimiter = "/";
    EXPECT_NE(written(f).find(R"("special":"Junk",)"), std::string::npos);
    EXPECT_NE(written(f).find(R"("parent_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
                              R"("delimiter":"/",)"),
              std::string::npos);

    const char* names[] = {"Inbox",   "Sent",    "Drafts",  "Trash",    "Junk",
                           "Archive", "Snoozed", "Starred", "Important"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(written(static_cast<SpecialFolder>(i)), std::string("\"") + names[i] + "\"");
}

TEST(MailEncode, ListsOfRecords) {
    EXPECT_EQ(written(std::vector<Folder>{}), "[]");
    EXPECT_EQ(written(std::vector<Address>{{"A", "a@x"}, {std::nullopt, "b@x"}}),
              R"([{"name":"A","email":"a@x"},{"name":null,"email":"b@x"}])");
    EXPECT_EQ(written(std::optional<Email>{}), "null");
}

}  // namespace
}  // namespace wf::wire
