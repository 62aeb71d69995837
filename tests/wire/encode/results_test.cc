// The records that single commands return.
#include "wire/encode/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "encode_support.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::kId2;
using testing::march_first;
using testing::uuid;
using testing::written;

TEST(ResultEncode, SyncAndSmsRecords) {
    EXPECT_EQ(written(SyncStats{3, 120, 4}),
              R"({"folders_synced":3,"emails_fetched":120,"junk_emails":4,"failed_accounts":[]})");
    EXPECT_EQ(written(SyncStats{0, 0, 0, {{"id-1", "a@example.org", "IMAP: refused", true, {}}}}),
              R"({"folders_synced":0,"emails_fetched":0,"junk_emails":0,"failed_accounts":)"
              R"([{"account_id":"id-1","email":"a@example.org","error":"IMAP: refused",)"
              R"("sign_in_again":true,"failed_folders":[]}]})");
    // An account whose pass ran but could not do some folders names them.
    EXPECT_EQ(written(SyncStats{9, 171, 0,
                                {{"id-1", "a@example.org", "the disk is full (INBOX)", false,
                                  {{"INBOX", "the disk is full"}}}}}),
              R"j({"folders_synced":9,"emails_fetched":171,"junk_emails":0,"failed_accounts":)j"
              R"j([{"account_id":"id-1","email":"a@example.org","error":"the disk is full )j"
              R"j((INBOX)","sign_in_again":false,"failed_folders":[{"path":"INBOX",)j"
              R"j("error":"the disk is full"}]}]})j");

    struct PointsCase {
        double points;
        const char* json;
    };
    const PointsCase points[] = {
        {12.0, "12.0"},   {0.0, "0.0"},           {12.5, "12.5"},
        {-3.25, "-3.25"}, {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& p : points)
        EXPECT_EQ(written(SmsAccountInfo{"ann", p.points, "prepaid"}),
                  std::string(R"({"username":"ann","points":)") + p.json +
                      R"(,"account_type":"prepaid"})");

    EXPECT_EQ(written(SmsSettings{true, std::nullopt, "+48", true}),
              R"({"enabled":true,"default_sender":null,"default_phone_prefix":"+48",)"
              R"("has_api_key":true})");
    EXPECT_EQ(written(SmsSendResult{true, std::nullopt, std::nullopt, std::nullopt}),
              R"({"success":true,"message_id":null,"error_code":null,"error_message":null})");
    EXPECT_EQ(written(SmsSendResult{false, std::nullopt, -101, "Bad sender"}),
              R"({"success":false,"message_id":null,"error_code":-101,)"
              R"("error_message":"Bad sender"})");
}

TEST(ResultEncode, SmsHistoryAndTemplates) {
    SmsHistoryEntry h;
    h.id = uuid(kId1);
    h.recipients = {"+48111", "+48222"};
    h.message = "Hi";
    h.flash = true;
    h.sent_at = "2024-03-01T08:05:09Z";
    h.error_code = 13;
    EXPECT_EQ(written(h), R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b",)"
                          R"("recipients":["+48111","+48222"],"message":"Hi","sender":null,)"
                          R"("message_type":null,"flash":true,"fast":false,"scheduled_at":null,)"
                          R"("sent_at":"2024-03-01T08:05:09Z","success":false,)"
                          R"("message_id":null,"error_code":13,"error_message":null})");
    SmsTemplate t{uuid(kId2), "Late", "Running late", march_first(250'000'000)};
    EXPECT_EQ(written(t), R"({"id":"11111111-2222-4333-8444-555555555555","name":"Late",)"
                          R"("body":"Running late","created_at":"2024-03-01T08:05:09.250Z"})");
}

TEST(ResultEncode, PayloadsAndDecryption) {
    EXPECT_EQ(written(DecryptedBody{"text", std::nullopt, std::nullopt, std::nullopt}),
              R"({"body_text":"text","body_html":null,"signature_valid":null,)"
              R"("signer_email":null,"signer_key":null,"simplified":false})");
    EXPECT_EQ(written(DecryptedBody{std::nullopt, "<p/>", false, "s@x", "AB12", true}),
              R"({"body_text":null,"body_html":"<p/>","signature_valid":false,)"
              R"("signer_email":"s@x","signer_key":"AB12","simplified":true})");
    EXPECT_EQ(written(ShownBody{"<p>x</p>", true, "x"}),
              R"({"body_html":"<p>x</p>","simplified":true,"body_text":"x"})");
    EXPECT_EQ(written(ShownBody{}), R"({"body_html":null,"simplified":false,"body_text":null})");
    const std::string payload = written(AttachmentPayload{"a.txt", "text/plain", "aGk=", 2});
    EXPECT_EQ(payload, R"({"filename":"a.txt","mimeType":"text/plain","data":"aGk=","size":2})");
    EXPECT_EQ(payload.find("mime_type"), std::string::npos);
    EXPECT_EQ(written(RemoteImage{"data:image/png;base64,AA==", "https://x/a.png"}),
              R"({"data_uri":"data:image/png;base64,AA==","url":"https://x/a.png"})");
}

TEST(ResultEncode, LogPagesAndTracking) {
    LogPage page;
    page.lines = {LogLine{"2024-03-01T08:05:09.000000Z", "INFO", "wrenfold_app", "started"}};
    page.total_lines = 10;
    page.has_more = true;
    page.filename = "wrenfold.log.2024-03-01";
    EXPECT_EQ(written(page), R"({"lines":[{"timestamp":"2024-03-01T08:05:09.000000Z",)"
                             R"("level":"INFO","target":"wrenfold_app","message":"started"}],)"
                             R"("total_lines":10,"has_more":true,)"
                             R"("filename":"wrenfold.log.2024-03-01"})");

    TrackedEmail t;
    t.id = uuid(kId1);
    t.message_id = "<m@x>";
    t.tracking_id = "trk";
    t.account_id = uuid(kId2);
    t.subject = "Offer";
    t.recipients = "a@x, b@x";
    t.sent_at = "2024-03-01 08:05:09";
    t.open_count = 2;
    EXPECT_EQ(written(t),
              R"({"id":"0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b","message_id":"<m@x>",)"
              R"("tracking_id":"trk","account_id":"11111111-2222-4333-8444-555555555555",)"
              R"("subject":"Offer","recipients":"a@x, b@x",)"
              R"("sent_at":"2024-03-01 08:05:09","opened_at":null,"open_count":2,)"
              R"("last_clicked_at":null,"click_count":0})");
    // An untracked message answers null, not an empty object.
    EXPECT_EQ(written(std::optional<TrackedEmail>{}), "null");
}

// The reply of load_settings is the settings file's text without its layout.
TEST(ResultEncode, SettingsAsTheFileHoldsThem) {
    AppSettings s;
    s.ai_provider = AiProvider::Anthropic;
    s.custom_keybindings = {{"compose", "c"}};
    const std::string reply = written(s);
    const std::string file = serialize_app_settings(s, json::Writer::Style::Pretty);
    std::string squeezed;
    bool in_string = false;
    for (std::size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (in_string) {
            squeezed += c;
            if (c == '\\') squeezed += file[++i];
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            squeezed += c;
        } else if (c != ' ' && c != '\n') {
            squeezed += c;
        }
    }
    EXPECT_EQ(reply, squeezed);
    EXPECT_EQ(reply.rfind(R"({"sync_interval_minutes":5,)", 0), 0u);
    EXPECT_NE(reply.find(R"("ai_provider":"anthropic",)"), std::string::npos);
}

TEST(ResultEncode, AvatarsAndCertificates) {
    EXPECT_EQ(written(AvatarResult{"a@x", AvatarSource::GooglePeople, std::nullopt, "image/png"}),
              R"({"email":"a@x","source":"GooglePeople","image_data":null,)"
              R"("mime_type":"image/png"})");
    EXPECT_EQ(written(PgpKeyInfo{"ABCD", std::nullopt, "Ann", "2024-03-01", true, false}),
              R"({"fingerprint":"ABCD","email":null,"name":"Ann",)"
              R"("creation_date":"2024-03-01","has_secret":true,"unlocked":false})");
    EXPECT_EQ(
        written(SmimeCertInfo{"FF", "CN=Ann", "a@x", "CN=CA", "2024-01-01", "2025-01-01", true}),
        R"({"fingerprint":"FF","subject":"CN=Ann","email":"a@x","issuer":"CN=CA",)"
        R"("not_before":"2024-01-01","not_after":"2025-01-01","has_private_key":true})");
}

// The hint never gives most of a key away: a key shorter than 24 characters shows at most its
// last 4, and fewer when it is short; characters are counted, not bytes.
TEST(AiKeyHint, ShowsLittleOfTheKey) {
    struct Case {
        std::optional<std::string> stored;
        bool is_stored;
        std::uint64_t len;
        const char* hint;
    };
    const std::string key40 = "sk-proj-abcdefghijklmnopqrstuvwxyz0123456";  // 41 characters
    const Case cases[] = {
        {std::nullopt, false, 0, ""},
        {"", false, 0, ""},
        {" \t\n", false, 0, ""},
        {"\xC2\xA0\xE3\x80\x80", false, 0, ""},  // no-break space, ideographic space
        {key40, true, 41, "sk-proj-...3456"},
        {"  " + key40 + "\n", true, 41, "sk-proj-...3456"},
        {"abcdefghijklmnopqrstuvwx", true, 24, "abcdefgh...uvwx"},  // 24: first 8 as well
        {"abcdefghijklmnopqrstuvw", true, 23, "...tuvw"},
        {"abcdefghijklm", true, 13, "...klm"},  // 13 characters: 3 shown
        {"abcdef", true, 6, "...f"},
        {"abc", true, 3, "..."},
        // Cyrillic: two bytes a character; the hint cuts between characters, never inside one.
        {"ключключключключ", true, 32, "...ключ"},
        {"ключ", true, 8, "...ч"},
    };
    for (const auto& c : cases) {
        AiKeyInfo info =
            ai_key_info_from(c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt);
        EXPECT_EQ(info.stored, c.is_stored) << c.hint;
        EXPECT_EQ(info.key_len, c.len) << c.hint;
        EXPECT_EQ(info.key_hint, c.hint);
    }
    EXPECT_EQ(written(ai_key_info_from(std::nullopt)),
              R"({"stored":false,"key_len":0,"key_hint":""})");
    EXPECT_EQ(written(ai_key_info_from(std::string_view(key40))),
              R"({"stored":true,"key_len":41,"key_hint":"sk-proj-...3456"})");
}

}  // namespace
}  // namespace wf::wire
