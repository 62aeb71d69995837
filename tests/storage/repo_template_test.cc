// E-mail and SMS templates and the seeded quick replies.
#include "storage/repo_template.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <set>

#include "storage_fixtures.h"
#include "support/temp_dir.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::storage {
namespace {

using testing::count;
using testing::exec;
using testing::rows;
using testing::scalar;

// RFC 4122 section 4.3 done by hand over OpenSSL's SHA-1, apart from the program's own UUIDs.
std::string independent_v5(const std::string& name) {
    // The same bytes, in the same order, as the text of kQuickReplyNamespace; a later test pins
    // that text.
    const unsigned char ns[16] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x78, 0x90,
                                  0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78, 0x90};
    // The explicit length copies all 16 raw bytes. The hash input is these bytes followed directly
    // by the name, with no separator.
    std::string input(reinterpret_cast<const char*>(ns), 16);
    input += name;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // Puts version 5 in the high half of byte 6 and the variant bits 10 at the top of byte 8. For
    // "seed-en-1" these bytes end up as 5e and 95, seen in the groups 5e5d and 95f0.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    std::string out;
    char hex[3];
    // Only the first 16 of the 20 digest bytes are used. Dashes before bytes 4, 6, 8 and 10 give
    // the 8-4-4-4-12 digit grouping.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

const Uuid kTemplateAccount = *Uuid::parse("11111111-0000-4000-8000-000000000001");

// Leaves account_id unset, so the template can be inserted without an accounts row. updated_at
// carries a half second and a +02:00 offset on purpose, so a round trip shows how both are stored.
EmailTemplate email_template(std::string name) {
    EmailTemplate t;
    t.id = Uuid::random_v4();
    t.name = std::move(name);
    t.subject = "Subject";
    t.body_text = "Body";
    t.language = "en";
    t.created_at = *parse_rfc3339("2024-03-05T14:07:09Z");
    t.updated_at = *parse_rfc3339("2024-03-06T08:00:00.5+02:00");
    return t;
}

// The creation time is fixed in the past, which lets a test see that an update stamps a later
// updated_at.
SmsTemplate sms_template(std::string name) {
    return SmsTemplate{Uuid::random_v4(), std::move(name), "See you at 5",
                       *parse_rfc3339("2024-03-05T14:07:09Z")};
}

class TemplateStoreTest : public testing::FreshDatabaseTest {
  protected:
    // Keeps the order in which load_template_rows returns the rows. A failed load is recorded as a
    // test failure and gives an empty list, so the result is not dereferenced on error.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto loaded = load_template_rows(db());
        EXPECT_TRUE(loaded) << format_storage_error(loaded.error());
        if (loaded)
            for (const auto& t : *loaded) out.push_back(t.name);
        return out;
    }
};

TEST(QuickReplyTable, SixLanguagesOfTenShortPlainReplies) {
    auto table = quick_reply_seed_table();
    ASSERT_EQ(table.size(), 6u);
    // The order matters as well as the set: the checks further down pick a language by its index,
    // such as 1 for Polish.
    const char* codes[] = {"en", "pl", "de", "fr", "es", "it"};
    std::set<std::string> bodies;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code, codes[i]);
        for (const auto& e : table[i].entries) {
            EXPECT_TRUE(is_valid_utf8(e.body));
            // The limits count bytes, not characters, so a letter such as "ę" counts as two.
            EXPECT_GE(e.body.size(), 34u) << e.body;
            EXPECT_LE(e.body.size(), 145u) << e.body;
            EXPECT_EQ(e.body.find_first_of("\r\n"), std::string_view::npos) << e.body;
            std::size_t sentences = 0;
            // Adds 1 for each closing mark, an approximation of the sentence count: "Hi. Ok?"
            // gives 2, while an ellipsis of three dots would give 3.
            for (char c : e.body) sentences += c == '.' || c == '?' || c == '!';
            EXPECT_GE(sentences, 1u) << e.body;
            EXPECT_LE(sentences, 3u) << e.body;
            // The set spans all six languages, so a reply repeated anywhere in the table makes
            // insert return false.
            EXPECT_TRUE(bodies.insert(std::string(e.body)).second) << e.body;
        }
    }
    // The quoted replies, byte for byte.
    EXPECT_EQ(table[0].entries[0].name, "Thank you");
    EXPECT_EQ(table[0].entries[0].body,
              "Thank you for your email. I really appreciate you reaching out.");
    EXPECT_EQ(table[0].entries[4].body,
              "Thank you for your email. I'm currently out of the office with limited access to "
              "email. I'll respond as soon as I return.");
    // Entries are indexed from 0 while seed ids count from 1, so entries[5] here is the reply with
    // the key "seed-pl-6".
    EXPECT_EQ(table[1].entries[5].name, "Potrzebuję więcej informacji");
    EXPECT_EQ(table[1].entries[5].body,
              "Czy mógłbyś/mogłabyś podać więcej szczegółów, żebym mógł lepiej pomóc?");
    EXPECT_EQ(table[2].entries[7].name, "Entschuldigung für die Verzögerung");
    EXPECT_EQ(table[2].entries[7].body,
              "Entschuldigen Sie die späte Antwort. Hier sind die gewünschten Informationen.");
    EXPECT_EQ(table[0].entries[9].name, "Let me check");
    EXPECT_EQ(table[3].entries[3].name, "Ça me va");
    EXPECT_EQ(table[5].entries[8].name, "Non sono interessato/a");
}

TEST(QuickReplyTable, IdsAreVersionFiveOfTheSeedKeys) {
    EXPECT_EQ(kQuickReplyNamespace.to_string(), "a1b2c3d4-e5f6-7890-abcd-ef1234567890");
    // The helper is first held against a literal, so that the comparison with the program's ids
    // below rests on a known good value. The number in the key is not padded: "seed-de-10" follows
    // "seed-de-9".
    EXPECT_EQ(independent_v5("seed-en-1"), "0e8e8e87-068d-5e5d-95f0-10dbd8f81b13");
    EXPECT_EQ(quick_reply_template_id("en", 1).to_string(), "0e8e8e87-068d-5e5d-95f0-10dbd8f81b13");
    EXPECT_EQ(quick_reply_template_id("de", 10).to_string(), independent_v5("seed-de-10"));
}

TEST_F(TemplateStoreTest, SeedingInsertsSixtyRowsWithFixedIdsOnce) {
    // Must exist before the first seeding, or that call's message would be missed and the count at
    // the end would be 1.
    testing::LogCapture log;
    seed_quick_reply_templates(db());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM templates"), 60);
    EXPECT_EQ(count(db(),
                    "SELECT COUNT(*) FROM templates WHERE account_id IS NULL AND subject "
                    "IS NULL AND body_html IS NULL AND type = 'email' AND created_at = "
                    "updated_at"),
              60);
    // One distinct value over 60 rows means the whole seeding shares a single time stamp instead
    // of taking the clock for each row.
    EXPECT_EQ(count(db(), "SELECT COUNT(DISTINCT created_at) FROM templates"), 1);
    EXPECT_TRUE(parse_rfc3339(scalar(db(), "SELECT created_at FROM templates LIMIT 1")));

    for (const auto& language : quick_reply_seed_table()) {
        for (int n = 1; n <= 10; ++n) {
            // The id is computed by the helper, not by the code being tested, and n - 1 below
            // turns the 1-based key number into the table index.
            std::string id = independent_v5(fmt("seed-{}-{}", language.code, n));
            EXPECT_EQ(rows(db(), "SELECT name, body_text, language FROM templates WHERE id = '" +
                                     id + "'"),
                      std::vector<std::string>{fmt("{}|{}|{}", language.entries[n - 1].name,
                                                   language.entries[n - 1].body, language.code)})
                << language.code << n;
        }
    }
    EXPECT_EQ(scalar(db(),
                     "SELECT name FROM templates WHERE id = "
                     "'0e8e8e87-068d-5e5d-95f0-10dbd8f81b13'"),
              "Thank you");
    EXPECT_EQ(count_seeded_templates(db()), 60);

    // All ids are present now, so nothing is added, yet the message is logged again; hence 60 rows
    // but 2 log lines.
    seed_quick_reply_templates(db());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM templates"), 60);
    int logged = 0;
    for (const auto& line : log.lines())
        logged +=
            line.find("INFO") != std::string::npos &&
            line.find("Seeded default templates (6 languages × 10 templates)") != std::string::npos;
    EXPECT_EQ(logged, 2);
}

TEST_F(TemplateStoreTest, ReseedingPutsBackOnlyDeletedRows) {
    seed_quick_reply_templates(db());
    std::string let_me_check = quick_reply_template_id("en", 10).to_string();
    std::string thanks = quick_reply_template_id("en", 1).to_string();
    exec(db(), "DELETE FROM templates WHERE id = '" + let_me_check + "'");
    // The 'x' is no valid time stamp, which does no harm here because this test reads the table
    // only with raw SQL, never through load_template_rows.
    exec(db(),
         "UPDATE templates SET body_text = 'mine', updated_at = 'x' WHERE id = '" + thanks + "'");
    ASSERT_TRUE(insert_template(db(), email_template("Let me check")));  // same name, other id
    // Seeding goes by id, not by name: the user's "Let me check" does not stop the deleted row
    // from returning, and the edited reply keeps its text. The total is 60 - 1 + 1 + 1 = 61.
    seed_quick_reply_templates(db());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM templates"), 61);
    EXPECT_EQ(scalar(db(), "SELECT name FROM templates WHERE id = '" + let_me_check + "'"),
              "Let me check");
    EXPECT_EQ(scalar(db(), "SELECT body_text FROM templates WHERE id = '" + thanks + "'"), "mine");
}

TEST_F(TemplateStoreTest, SmsTemplatesAreNoSeededEmailTemplates) {
    seed_quick_reply_templates(db());
    ASSERT_TRUE(insert_sms_template(db(), sms_template("Running late")));
    // Only the SMS row is left, so a count of 0 shows that the row type is taken into account.
    exec(db(), "DELETE FROM templates WHERE type = 'email'");
    EXPECT_EQ(count_seeded_templates(db()), 0);
    ASSERT_TRUE(insert_template(db(), email_template("Mine")));
    EXPECT_EQ(count_seeded_templates(db()), 1);  // a user template without account, with language
    // Without the table the count is 0 rather than an error, so a caller cannot tell a failed
    // count from an empty table.
    exec(db(), "DROP TABLE templates");
    EXPECT_EQ(count_seeded_templates(db()), 0);
}

TEST_F(TemplateStoreTest, EmailStatementsNeverSeeSmsRows) {
    EmailTemplate mail = email_template("Zebra");
    ASSERT_TRUE(insert_template(db(), mail));
    ASSERT_TRUE(insert_template(db(), email_template("apple")));
    ASSERT_TRUE(insert_template(db(), email_template("Ça me va")));
    SmsTemplate sms = sms_template("Alpha SMS");
    ASSERT_TRUE(insert_sms_template(db(), sms));
    // Names sort by byte value, not by alphabet or ignoring case: 'Z' is 0x5A, 'a' is 0x61 and "Ç"
    // starts with 0xC3. The SMS template is absent although it would sort first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Zebra", "apple", "Ça me va"}));

    // Carries the id of a row that exists but is an SMS template. Both the update and the delete
    // must answer not found and leave that row as it was.
    EmailTemplate as_mail = mail;
    as_mail.id = sms.id;
    as_mail.name = "Hijacked";
    auto updated = update_template_record(db(), as_mail);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().is_not_found());
    auto deleted = delete_template_record(db(), sms.id);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().is_not_found());
    EXPECT_EQ(
        rows(db(), "SELECT name, type FROM templates WHERE id = '" + sms.id.to_string() + "'"),
        std::vector<std::string>{"Alpha SMS|sms"});

    // And the SMS statements never see e-mail rows.
    SmsTemplate as_sms{mail.id, "x", "y", mail.created_at};
    EXPECT_TRUE(update_sms_template_record(db(), as_sms).error().is_not_found());
    EXPECT_TRUE(delete_sms_template_record(db(), mail.id).error().is_not_found());
    // Still "Zebra", so the SMS update did not rename the row to "x" and the SMS delete did not
    // remove it.
    EXPECT_EQ(names().front(), "Zebra");
}

TEST_F(TemplateStoreTest, EmailTemplateRoundTripUpdateAndDelete) {
    EmailTemplate t = email_template("Weekly");
    t.account_id = kTemplateAccount;
    t.body_html = "<p>Body</p>";
    auto no_account = insert_template(db(), t);
    ASSERT_FALSE(no_account);  // the account does not exist: foreign key
    EXPECT_TRUE(no_account.error().is_database());
    testing::insert_account(db(), kTemplateAccount.to_string());
    ASSERT_TRUE(insert_template(db(), t));
    // Times are stored in UTC: 08:00:00.5+02:00 becomes 06:00:00.500+00:00. The fraction is
    // written only where there is one, as created_at shows.
    EXPECT_EQ(
        rows(db(), "SELECT created_at, updated_at, type FROM templates"),
        std::vector<std::string>{"2024-03-05T14:07:09+00:00|2024-03-06T06:00:00.500+00:00|email"});
    auto loaded = load_template_rows(db());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at(0), t);

    t.name = "Weekly 2";
    // An empty optional must overwrite the stored subject with NULL, not leave the old one in
    // place.
    t.subject.reset();
    t.created_at = *parse_rfc3339("2030-01-01T00:00:00Z");  // not written by an update
    t.updated_at = *parse_rfc3339("2024-04-01T00:00:00Z");
    ASSERT_TRUE(update_template_record(db(), t));
    EXPECT_EQ(rows(db(), "SELECT name, subject, created_at, updated_at FROM templates"),
              std::vector<std::string>{
                  "Weekly 2|NULL|2024-03-05T14:07:09+00:00|2024-04-01T00:00:00+00:00"});
    // This template has a fresh random id that matches no row; an update that changes nothing is
    // reported as not found.
    EXPECT_TRUE(update_template_record(db(), email_template("ghost")).error().is_not_found());

    ASSERT_TRUE(delete_template_record(db(), t.id));
    EXPECT_TRUE(delete_template_record(db(), t.id).error().is_not_found());

    // Inserted again so that deleting its account can show the cascade: the template must vanish
    // with the accounts row.
    ASSERT_TRUE(insert_template(db(), t));
    exec(db(), "DELETE FROM accounts");
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM templates"), 0);
}

TEST_F(TemplateStoreTest, TimeStampsWithABlankReadAndBadOnesFailTheListing) {
    // Uses a blank where RFC 3339 text normally has a 'T', and leaves out language and type so
    // that the column defaults apply. 14:07:09+01:00 must read as 13:07:09 UTC.
    exec(db(),
         "INSERT INTO templates (id, name, created_at, updated_at) VALUES "
         "('aaaaaaaa-0000-4000-8000-000000000001', 'x', '2024-03-05 14:07:09+00:00', "
         "'2024-03-05 14:07:09+01:00')");
    auto loaded = load_template_rows(db());
    ASSERT_TRUE(loaded) << format_storage_error(loaded.error());
    EXPECT_EQ(loaded->at(0).updated_at, *parse_rfc3339("2024-03-05T13:07:09Z"));
    EXPECT_EQ(loaded->at(0).language, "en");
    // SQLite's datetime() gives text without an offset, which cannot be turned into an instant.
    // One such row fails the whole listing instead of being skipped.
    exec(db(), "UPDATE templates SET created_at = datetime('now')");
    auto broken = load_template_rows(db());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is_database());
}

TEST_F(TemplateStoreTest, SmsTemplates) {
    SmsTemplate b = sms_template("b");
    ASSERT_TRUE(insert_sms_template(db(), b));
    ASSERT_TRUE(insert_sms_template(db(), sms_template("A")));
    EXPECT_EQ(rows(db(),
                   "SELECT language, subject, created_at = updated_at FROM templates "
                   "WHERE name = 'b'"),
              std::vector<std::string>{"en|NULL|1"});
    // The twin has its own random id, so only the name collides: names are unique among SMS
    // templates.
    auto twin = insert_sms_template(db(), sms_template("b"));
    ASSERT_FALSE(twin);
    EXPECT_TRUE(twin.error().is_database());
    ASSERT_TRUE(insert_template(db(), email_template("b")));  // an e-mail template may share it

    auto listed = list_sms_templates(db());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).name, "A");
    EXPECT_EQ(listed->at(1), b);

    b.name = "b2";
    b.body = "new";
    ASSERT_TRUE(update_sms_template_record(db(), b));
    // SmsTemplate has no field for the update time, so the store sets it. created_at stays at the
    // fixed 2024 value, which sorts before the new stamp.
    EXPECT_EQ(rows(db(),
                   "SELECT body_text, created_at < updated_at FROM templates "
                   "WHERE name = 'b2'"),
              std::vector<std::string>{"new|1"});
    ASSERT_TRUE(delete_sms_template_record(db(), b.id));
    EXPECT_TRUE(delete_sms_template_record(db(), b.id).error().is_not_found());
}

}  // namespace
}  // namespace wf::storage
