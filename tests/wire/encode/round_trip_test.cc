// What the writers produce, the readers take back: every record written here that has a reader
// (the argument readers of wire/decode, the column codecs, the settings reader) reads back to the
// same value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "encode_support.h"
#include "json/record_reader.h"
#include "model/json_forms.h"
#include "wire/decode/account.h"
#include "wire/decode/calendar_event.h"
#include "wire/decode/contact.h"
#include "wire/decode/rule.h"
#include "wire/encode/account.h"
#include "wire/encode/mail.h"
#include "wire/encode/results.h"
#include "wire/encode/rule_calendar.h"
#include "wire/encode/triage.h"

namespace wf::wire {
namespace {

using testing::kId1;
using testing::kId2;
using testing::kId3;
using testing::march_first;
using testing::uuid;

// The parsed text of one written value.
template <class T>
json::Value parsed(const T& value) {
    const std::string text = encode(value);
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Writes value, reads the text back with read (a reader of a parsed value) and compares.
template <class T, class Read>
void expect_round_trip(const T& value, Read&& read) {
    const json::Value v = parsed(value);
    auto back = read(v);
    ASSERT_TRUE(back) << encode(value) << "\n" << back.error().display();
    EXPECT_TRUE(*back == value) << encode(value);
}

// A member of a written record read by the column codec of its type, from the parsed value and
// from the member's own text.
template <class T>
void expect_member_reads_back(const json::Value& record, const char* key, const T& expected) {
    ASSERT_TRUE(record.contains(key)) << key;
    const json::Value& member = record[key];
    auto from_value = json::DefaultCodec<T>::from_value(member);
    ASSERT_TRUE(from_value) << key << ": " << from_value.error().display();
    EXPECT_TRUE(*from_value == expected) << key;
    auto from_text = json::decode_json_text<json::DefaultCodec<T>>(encode(expected));
    ASSERT_TRUE(from_text) << key << ": " << from_text.error().display();
    EXPECT_TRUE(*from_text == expected) << key;
}

Account account(IncomingConfig incoming, AuthMethod auth, std::optional<CalendarConfig> calendar) {
    Account a;
    a.id = uuid(kId1);
    a.name = "Ann \"A\" Ó";
    a.email = "ann@example.com";
    a.incoming = std::move(incoming);
    a.outgoing = SmtpConfig{"smtp.example.com", 465, Security::Tls, "ann", false};
    a.signature = "--\n\tAnn";
    a.is_default = true;
    a.auth_method = std::move(auth);
    a.calendar_enabled = calendar.has_value();
    a.calendar_config = std::move(calendar);
    return a;
}

TEST(RoundTrip, Accounts) {
    const Account accounts[] = {
        account(ImapConfig{"imap.example.com", 993, Security::Tls, "ann", false},
                AuthMethod::password(), std::nullopt),
        account(ImapConfig{"imap.example.com", 143, Security::StartTls, "ann", true},
                AuthMethod::oauth2(OAuthProvider::Google),
                CalendarConfig{CalendarConfig::CalDav{"https://dav.example.com/ann/"}}),
        account(JmapConfig{"https://jmap.example.com/session", "ann"},
                AuthMethod::oauth2(OAuthProvider::Microsoft),
                CalendarConfig{CalendarConfig::Microsoft{}}),
    };
    for (const Account& a : accounts) expect_round_trip(a, deserialize_account);

    DiscoveredAccount d{"Ann",         "ann@example.com",  "imap.x", 993,      "smtp.x", 587,
                        Security::Tls, Security::StartTls, "ann",    "Cheers", true};
    expect_round_trip(d, deserialize_discovered_account);
    d.signature.reset();
    d.imap_security = Security::None;
    expect_round_trip(d, deserialize_discovered_account);
}

TEST(RoundTrip, RulesWithEveryConditionAndAction) {
    using K = Condition::Kind;
    using M = StringMatch::Kind;
    Rule r;
    r.id = uuid(kId1);
    r.name = "All of them";
    r.conditions = {{K::From, {M::Contains, "a"}},       {K::To, {M::Equals, "b@x"}},
                    {K::Subject, {M::StartsWith, "["}},  {K::Body, {M::EndsWith, "bye"}},
                    {K::Subject, {M::Regex, "^x\\d+$"}}, Condition::has_attachment()};
    r.actions = {RuleAction{RuleAction::MoveTo{uuid(kId2)}},
                 RuleAction{RuleAction::Label{"Ярлык"}},
                 RuleAction{RuleAction::MarkRead{}},
                 RuleAction{RuleAction::Star{}},
                 RuleAction{RuleAction::Delete{}},
                 RuleAction{RuleAction::SetPriority{Priority::Low}}};
    r.enabled = false;
    r.stop_processing = true;
    expect_round_trip(r, deserialize_rule);
    r.account_id = uuid(kId3);
    r.conditions.clear();
    expect_round_trip(r, deserialize_rule);
}

TEST(RoundTrip, TemplatesWithEveryFraction) {
    for (std::uint32_t nanos : {0u, 250'000'000u, 1'000u, 7u}) {
        EmailTemplate t;
        t.id = uuid(kId1);
        t.name = "Thanks";
        t.subject = "Re: \"x\"";
        t.body_html = "<p>Thanks</p>";
        t.language = "pl";
        t.created_at = march_first(nanos);
        t.updated_at = march_first(999'999'999 - nanos);
        expect_round_trip(t, deserialize_email_template);
        t.account_id = uuid(kId2);
        expect_round_trip(t, deserialize_email_template);
    }
}

TEST(RoundTrip, SettingsAsArgumentAndAsFileText) {
    AppSettings s;
    s.default_account_id = uuid(kId1);
    s.theme = ThemeMode::Dark;
    s.ai_provider = AiProvider::Ollama;
    s.trusted_image_senders = {"a@x", "b@x"};
    s.custom_keybindings = {{"archive", "e"}, {"compose", "c"}};
    s.notification_sound.reset();
    s.smsapi_default_sender = "Wren";
    expect_round_trip(s, deserialize_app_settings);
    auto from_text = deserialize_app_settings_json(encode(s));
    ASSERT_TRUE(from_text) << from_text.error().display();
    EXPECT_TRUE(*from_text == s);
}

TEST(RoundTrip, EmailMembersReadByTheirColumnCodecs) {
    using S = EncryptionStatus;
    const EncryptionStatus statuses[] = {
        {S::None{}},
        {S::Signed{CryptoProtocol::Pgp, SignatureValidity::Invalid, "s@x"}},
        {S::Encrypted{CryptoProtocol::SMime, true}},
        {S::SignedAndEncrypted{CryptoProtocol::Pgp, false, std::nullopt, std::nullopt}},
        {S::SignedAndEncrypted{CryptoProtocol::SMime, true, SignatureValidity::Valid, "t@x"}},
    };
    for (const EncryptionStatus& status : statuses) {
        Email e;
        e.id = uuid(kId1);
        e.account_id = uuid(kId2);
        e.folder_id = uuid(kId3);
        e.from = {"Ann \\ Co", "ann@example.com"};
        e.to = {{std::nullopt, "b@x"}, {"Це", "c@x"}};
        e.attachments = {
            {"a b.pdf", "application/pdf", 18'446'744'073'709'551'615ULL, std::nullopt},
            {"i.png", "image/png", 1, "cid-1"}};
        e.flags = {true, false, true, false, true};
        e.encryption = status;
        const json::Value v = parsed(e);
        expect_member_reads_back(v, "from", e.from);
        expect_member_reads_back(v, "to", e.to);
        expect_member_reads_back(v, "cc", e.cc);
        expect_member_reads_back(v, "attachments", e.attachments);
        expect_member_reads_back(v, "flags", e.flags);
        expect_member_reads_back(v, "encryption", e.encryption);
        expect_member_reads_back(v, "references", e.references);
    }
}

TEST(RoundTrip, FolderHealthAndEventMembers) {
    for (int i = 0; i < 9; ++i) {
        Folder f;
        f.special = static_cast<SpecialFolder>(i);
        expect_member_reads_back(parsed(f), "special", *f.special);
    }

    using CS = ConnectionState;
    const ConnectionState states[] = {
        {CS::Connected{}},
        {CS::Reconnecting{7, march_first(7)}},
        {CS::Degraded{march_first(1'000), 3, FailureKind::of(FailureKind::Kind::DnsFailure)}},
        {CS::Suspended{march_first(250'000'000), FailureKind::unknown("gone: \"x\"")}},
    };
    for (const ConnectionState& state : states) {
        AccountHealth h{uuid(kId1), state, march_first()};
        expect_member_reads_back(parsed(h), "state", h.state);
    }

    CalendarEvent e;
    e.id = uuid(kId1);
    e.calendar_id = uuid(kId2);
    e.account_id = uuid(kId3);
    e.start = march_first(250'000'000);
    e.end = CivilDate{2024, 3, 2};
    e.status = EventStatus::Cancelled;
    e.attendees = {{std::nullopt, "a@x", AttendeeStatus::Tentative},
                   {"Bo", "b@x", AttendeeStatus::Accepted}};
    const json::Value v = parsed(e);
    expect_member_reads_back(v, "attendees", e.attendees);
    expect_member_reads_back(v, "status", e.status);
    for (const char* key : {"start", "end"}) {
        auto back = EventTimeForm::from_value(v[key]);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_TRUE(*back == (std::string_view(key) == "start" ? e.start : e.end)) << key;
    }
}

// Every variant of the enumerations kept in columns, alone: the text written here is the text
// their column codecs read.
TEST(RoundTrip, EveryVariantOfTheColumnEnumerations) {
    auto back = [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        auto r = json::decode_json_text<json::DefaultCodec<T>>(encode(value));
        EXPECT_TRUE(r) << encode(value) << ": " << (r ? "" : r.error().display());
        EXPECT_TRUE(r && *r == value) << encode(value);
    };
    back(CalendarConfig{CalendarConfig::CalDav{"https://dav.example.com/ann/"}});
    back(CalendarConfig{CalendarConfig::Google{}});
    back(CalendarConfig{CalendarConfig::Microsoft{}});
    for (int i = 0; i < 3; ++i) back(static_cast<Security>(i));
    for (int i = 0; i < 3; ++i) back(static_cast<EventStatus>(i));
    for (int i = 0; i < 4; ++i) back(static_cast<AttendeeStatus>(i));
    for (int i = 0; i < 3; ++i) back(static_cast<SignatureValidity>(i));
    for (int i = 0; i < 2; ++i) back(static_cast<CryptoProtocol>(i));
    for (int i = 0; i < 5; ++i) back(FailureKind::of(static_cast<FailureKind::Kind>(i)));
    back(FailureKind::unknown("lost: \"x\" \\ y"));
    back(AuthMethod::password());
    back(AuthMethod::oauth2(OAuthProvider::Google));
    back(AuthMethod::oauth2(OAuthProvider::Microsoft));
    back(IncomingConfig{JmapConfig{"https://jmap.example.com/session", "ann"}});
}

TEST(RoundTrip, ContactPriorities) {
    for (Priority p : {Priority::Normal, Priority::Vip, Priority::Low}) {
        Contact c;
        c.id = uuid(kId1);
        c.email = "a@x";
        c.priority = p;
        const json::Value v = parsed(c);
        auto back = deserialize_priority(v["priority"]);
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, p);
    }
}

}  // namespace
}  // namespace wf::wire
