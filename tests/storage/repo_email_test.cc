// The email row mapping, the single-message lookups and the message writes.
#include "storage/repo_email.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>

#include "repo_test_data.h"
#include "util/strings.h"

namespace wf::storage {
namespace {

using testing::at;
using testing::count;
using testing::exec;
using testing::make_email;
using testing::rows;
using testing::scalar;

class EmailStoreTest : public testing::StoreTest {
  protected:
    Email stored(std::optional<std::uint32_t> uid = 7, const char* mid = "<m1@x>") {
        Email e = make_email(account_a(), inbox_a(), "2024-03-05T14:07:09Z", uid,
                             mid ? std::optional<std::string>(mid) : std::nullopt);
        auto inserted = insert_synced_email(db(), e);
        EXPECT_TRUE(inserted) << format_storage_error(inserted.error());
        EXPECT_TRUE(inserted && *inserted);
        return e;
    }
    // The engine refuses to move this row (a failure the store cannot tell from any other).
    void refuse_moving(const Uuid& id) {
        exec(db(),
             "CREATE TEMP TRIGGER refuse_moving BEFORE UPDATE OF folder_id ON emails WHEN "
             "OLD.id = '" +
                 id.to_string() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // Every column of the row, quoted, by name.
    std::map<std::string, std::string> columns_of(const Uuid& id) {
        std::map<std::string, std::string> out;
        for (const auto& name : rows(db(), "SELECT name FROM pragma_table_info('emails')"))
            out[name] = scalar(
                db(), "SELECT quote(" + name + ") FROM emails WHERE id = '" + id.to_string() + "'");
        return out;
    }
    static std::set<std::string> changed(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after) {
        std::set<std::string> out;
        for (const auto& [name, value] : before)
            if (after.at(name) != value) out.insert(name);
        return out;
    }
    void set_column(const Uuid& id, const std::string& column, const std::string& sql_value) {
        exec(db(), "UPDATE emails SET " + column + " = " + sql_value + " WHERE id = '" +
                       id.to_string() + "'");
    }
};

// ---- the row mapper ----

TEST_F(EmailStoreTest, RoundTripOfEveryField) {
    Email e = make_email(account_a(), inbox_a(), "2024-03-05T14:07:09.250Z", 4294967295u,
                         std::string("<r@x>"));
    e.cc = {Address{std::string("C"), "c@x"}};
    e.bcc = {Address{std::nullopt, "d@x"}};
    e.body_html = std::string("<p>Hi</p>");
    e.attachments = {Attachment{"a.pdf", "application/pdf", 12, std::nullopt},
                     Attachment{"i.png", "image/png", 3, std::string("cid1")}};
    e.flags = EmailFlags{true, true, false, false, true};
    e.snooze_until = at("2030-01-01T00:00:00Z");
    e.encryption.value = EncryptionStatus::Signed{CryptoProtocol::SMime, SignatureValidity::Valid,
                                                  std::string("s@x")};
    e.in_reply_to = std::string("<p@x>");
    e.references = {"<p@x>", "<q@x>"};
    e.size = 9223372036854775807ull;
    e.read_receipt_to = std::string("rr@x");
    e.thread_id = std::string("t1");
    e.keywords = {"$Forwarded", "work"};
    e.bodystructure = "(\"text\" \"plain\")";
    e.raw_encrypted_body = std::vector<std::uint8_t>{0, 1, 2, 255};
    e.list_unsubscribe = std::string("<mailto:u@x>");
    e.precedence = std::string("bulk");
    e.x_mailer = std::string("Mailer 1");
    e.x_campaign = std::string("c-7");
    ASSERT_TRUE(*insert_synced_email(db(), e));
    auto back = get_email_by_id(db(), e.id);
    ASSERT_TRUE(back) << format_storage_error(back.error());
    EXPECT_EQ(*back, e);
}

TEST_F(EmailStoreTest, StoredJsonAndTextForms) {
    Email e =
        make_email(account_a(), inbox_a(), "2024-03-05T16:07:09+02:00", 1, std::string("<m@x>"));
    e.from = Address{std::string("Anna \"A\" Nowak"), "anna@example.com"};
    e.to = {Address{std::nullopt, "ben@example.org"}, Address{std::string("Zoë"), "z@x"}};
    e.flags = EmailFlags{true, false, false, false, false};
    e.attachments = {Attachment{"a.pdf", "application/pdf", 12, std::nullopt}};
    e.references = {"<p@x>"};
    e.keywords = {"a", "b"};
    ASSERT_TRUE(*insert_synced_email(db(), e));
    EXPECT_EQ(
        rows(db(),
             "SELECT from_address, to_addresses, cc_addresses, flags, attachments, "
             "encryption, refs, date, keywords, snooze_until FROM emails"),
        std::vector<std::string>{
            R"({"name":"Anna \"A\" Nowak","email":"anna@example.com"}|)"
            R"([{"name":null,"email":"ben@example.org"},{"name":"Zoë","email":"z@x"}]|)"
            R"([]|{"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false}|)"
            R"([{"filename":"a.pdf","mime_type":"application/pdf","size_bytes":12,"content_id":null}]|)"
            R"("None"|["<p@x>"]|2024-03-05T14:07:09+00:00|a b|NULL)"});
}

struct MapperCase {
    const char* name;
    const char* column;
    const char* sql_value;
    std::function<void(const Email&)> check;  // empty: the row must fail to map
};

TEST_F(EmailStoreTest, MapperReadsEachColumnStrictlyOrLeniently) {
    const std::vector<MapperCase> cases = {
        {"one space", "keywords", "'a b'",
         [](const Email& e) {
             EXPECT_EQ(e.keywords, (std::vector<std::string>{"a", "b"}));
         }},
        {"double space", "keywords", "'a  b'",
         [](const Email& e) {
             EXPECT_EQ(e.keywords, (std::vector<std::string>{"a", "", "b"}));
         }},
        {"empty keywords", "keywords", "''",
         [](const Email& e) { EXPECT_TRUE(e.keywords.empty()); }},
        {"null keywords", "keywords", "NULL",
         [](const Email& e) { EXPECT_TRUE(e.keywords.empty()); }},
        {"largest uid", "imap_uid", "4294967295",
         [](const Email& e) { EXPECT_EQ(e.imap_uid, 4294967295u); }},
        {"uid 2^32", "imap_uid", "4294967296", nullptr},
        {"uid -1", "imap_uid", "-1", nullptr},
        {"uid as text", "imap_uid", "'x7'", nullptr},
        {"negative size", "size", "-5", [](const Email& e) { EXPECT_EQ(e.size, 0u); }},
        {"size as text", "size", "'big'", [](const Email& e) { EXPECT_EQ(e.size, 0u); }},
        {"null snippet", "snippet", "NULL", [](const Email& e) { EXPECT_EQ(e.snippet, ""); }},
        {"null bodystructure", "bodystructure", "NULL",
         [](const Email& e) { EXPECT_EQ(e.bodystructure, ""); }},
        {"encrypted body as text", "raw_encrypted_body", "'abc'",
         [](const Email& e) { EXPECT_FALSE(e.raw_encrypted_body); }},
        {"empty blob", "raw_encrypted_body", "X''",
         [](const Email& e) {
             ASSERT_TRUE(e.raw_encrypted_body);
             EXPECT_TRUE(e.raw_encrypted_body->empty());
         }},
        {"snooze word", "snooze_until", "'soon'",
         [](const Email& e) { EXPECT_FALSE(e.snooze_until); }},
        {"snooze offset", "snooze_until", "'2024-03-05T16:07:09+02:00'",
         [](const Email& e) { EXPECT_EQ(e.snooze_until, at("2024-03-05T14:07:09Z")); }},
        {"snooze as blob", "snooze_until", "X'35'", nullptr},
        {"date offset", "date", "'2024-03-05T16:07:09+02:00'",
         [](const Email& e) { EXPECT_EQ(e.date, at("2024-03-05T14:07:09Z")); }},
        {"date word", "date", "'yesterday'", nullptr},
        {"fetched 2", "body_fetched", "2", [](const Email& e) { EXPECT_TRUE(e.body_fetched); }},
        {"fetched 0", "body_fetched", "0", [](const Email& e) { EXPECT_FALSE(e.body_fetched); }},
        {"fetched 2^31", "body_fetched", "2147483648", nullptr},
        {"thread id blob", "thread_id", "X'37'", [](const Email& e) { EXPECT_FALSE(e.thread_id); }},
        {"mailer blob", "x_mailer", "X'41'", [](const Email& e) { EXPECT_FALSE(e.x_mailer); }},
        {"body not utf-8", "body_text", "CAST(X'FF' AS TEXT)", nullptr},
        {"body null", "body_text", "NULL", [](const Email& e) { EXPECT_FALSE(e.body_text); }},
        {"id not a uuid", "id", "'not-a-uuid'", nullptr},
        {"flags default", "flags", "'{}'", nullptr},
        {"encryption default", "encryption", "'None'", nullptr},
        {"from not json", "from_address", "'anna@x'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db(), "DELETE FROM emails");
        Email e = stored();
        set_column(e.id, c.column, c.sql_value);
        // Look the row up by its Message-ID: the id column itself may be the damaged one.
        auto back = get_email_by_message_id(db(), "<m1@x>");
        if (c.check) {
            ASSERT_TRUE(back) << format_storage_error(back.error());
            ASSERT_TRUE(*back);
            c.check(**back);
        } else {
            ASSERT_FALSE(back);
            EXPECT_TRUE(back.error().is_database()) << format_storage_error(back.error());
        }
    }
}

TEST_F(EmailStoreTest, ThreadRowOfTwentySixColumnsLeavesTheLaterFieldsAbsent) {
    Email e = stored();
    set_column(e.id, "list_unsubscribe", "'<mailto:u@x>'");
    set_column(e.id, "x_campaign", "'c'");
    set_column(e.id, "raw_encrypted_body", "X'01'");
    auto stmt =
        db().prepare("SELECT " + email_columns_aliased(kThreadColumnCount) + " FROM emails e");
    ASSERT_TRUE(stmt);
    ASSERT_EQ(*stmt->step(), Step::Row);
    ASSERT_EQ(stmt->row().column_count(), 26);
    auto mapped = email_row_mapper(stmt->row());
    ASSERT_TRUE(mapped) << mapped.error().message;
    EXPECT_EQ(mapped->snippet, "Hello");
    EXPECT_FALSE(mapped->raw_encrypted_body);
    EXPECT_FALSE(mapped->list_unsubscribe);
    EXPECT_FALSE(mapped->x_campaign);
    EXPECT_EQ(mapped->id, e.id);
}

TEST_F(EmailStoreTest, RowWithFewerStrictColumnsFailsWithoutReadingPastTheEnd) {
    stored();
    auto stmt = db().prepare("SELECT " + email_columns_aliased(20) + " FROM emails e");
    ASSERT_TRUE(stmt);
    ASSERT_EQ(*stmt->step(), Step::Row);
    auto mapped = email_row_mapper(stmt->row());
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().message, "Invalid column index: 20");
}

// ---- lookups ----

TEST_F(EmailStoreTest, LookupOutcomes) {
    Email e = stored(7, "<m1@x>");
    EXPECT_EQ(get_email_by_id(db(), e.id)->id, e.id);
    auto missing = get_email_by_id(db(), Uuid::random_v4());
    ASSERT_FALSE(missing);
    EXPECT_EQ(format_storage_error(missing.error()), "not found");

    EXPECT_EQ((*get_email_by_uid(db(), inbox_a(), 7))->id, e.id);
    EXPECT_FALSE(*get_email_by_uid(db(), inbox_a(), 8));
    EXPECT_FALSE(*get_email_by_uid(db(), archive_a(), 7));
    EXPECT_TRUE(*get_email_by_message_id(db(), "<m1@x>"));
    EXPECT_FALSE(*get_email_by_message_id(db(), "m1@x"));
    EXPECT_FALSE(*get_email_by_message_id(db(), "<m1@x> "));
}

// Only a missing row is NotFound: a read that fails, or a row that does not map, is reported as
// what it is.
TEST_F(EmailStoreTest, LookupFailuresAreNotNotFound) {
    Email e = stored();
    {
        testing::InterruptAfter interrupt(db(), 1);
        auto r = get_email_by_id(db(), e.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(format_storage_error(r.error()), "database error: interrupted");
        auto u = get_email_by_uid(db(), inbox_a(), 7);
        ASSERT_FALSE(u);
        EXPECT_TRUE(u.error().is_database());
    }
    set_column(e.id, "imap_uid", "4294967296");
    auto r = get_email_by_id(db(), e.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_storage_error(r.error()),
              "database error: Integer 4294967296 out of range at index 18");
}

// The flag rows of many UIDs at once are those of one look-up each, whether asked by a look-up
// each (few UIDs) or read in one pass over the folder (many); a row asked about that does not
// read fails the call as its own look-up does, one not asked about is not read.
TEST_F(EmailStoreTest, FlagRowsOfManyUidsAreThoseOfOneLookupEach) {
    std::vector<Uuid> ids;
    for (std::uint32_t uid = 1; uid <= 100; ++uid)
        ids.push_back(stored(uid, fmt("<m{}@x>", uid).c_str()).id);
    Email other = make_email(account_a(), archive_a(), "2024-03-05T14:07:09Z", 101, "<a@x>");
    ASSERT_TRUE(insert_synced_email(db(), other));
    EmailFlags starred;
    starred.starred = true;
    ASSERT_TRUE(update_email_flags_row(db(), ids[1], starred));
    set_column(ids[49], "flags", "'not json'");     // UID 50
    set_column(ids[99], "imap_uid", "4294967296");  // no UID a server sends
    struct Case {
        const char* what;
        std::vector<std::uint32_t> uids;
    };
    std::vector<Case> cases = {{"few", {2, 7, 101, 300}}, {"many", {}}};
    for (std::uint32_t uid = 1; uid <= 99; ++uid)
        if (uid != 50) cases[1].uids.push_back(uid);
    cases[1].uids.push_back(101);  // in another folder
    cases[1].uids.push_back(300);  // nowhere
    for (const Case& c : cases) {
        auto rows = get_flag_rows_by_uid(db(), inbox_a(), c.uids);
        ASSERT_TRUE(rows) << c.what << ": " << format_storage_error(rows.error());
        std::size_t found = 0;
        for (std::uint32_t uid : c.uids) {
            auto one = get_flag_row_by_uid(db(), inbox_a(), uid).value();
            auto it = rows->find(uid);
            ASSERT_EQ(it != rows->end(), one.has_value()) << c.what << " UID " << uid;
            if (!one) continue;
            ++found;
            EXPECT_EQ(it->second.id, one->id) << c.what;
            EXPECT_EQ(it->second.message_id, one->message_id) << c.what;
            EXPECT_EQ(it->second.flags, one->flags) << c.what;
        }
        EXPECT_EQ(rows->size(), found) << c.what;
        EXPECT_TRUE(rows->at(2).flags.starred) << c.what;
    }
    const std::string unreadable =
        format_storage_error(get_flag_row_by_uid(db(), inbox_a(), 50).error());
    for (std::vector<std::uint32_t> uids : {std::vector<std::uint32_t>{50}, cases[1].uids}) {
        if (uids.size() > 1) uids.push_back(50);
        auto rows = get_flag_rows_by_uid(db(), inbox_a(), uids);
        ASSERT_FALSE(rows) << uids.size();
        EXPECT_EQ(format_storage_error(rows.error()), unreadable);
    }
}

// ---- writes ----

TEST_F(EmailStoreTest, InsertIsSkippedOnEachUniqueKey) {
    Email first = stored(7, "<m1@x>");
    const auto before = columns_of(first.id);

    Email same_uid =
        make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z", 7, std::string("<other@x>"));
    EXPECT_FALSE(*insert_synced_email(db(), same_uid));
    Email same_id = first;
    same_id.subject = "changed";
    same_id.imap_uid = 9;
    EXPECT_FALSE(*insert_synced_email(db(), same_id));
    EXPECT_EQ(columns_of(first.id), before);

    // Every server message is a row: the same Message-ID under another UID of the folder (a
    // list's copy, a tracker's mails under one id), in another folder, and messages without
    // Message-ID and UID, insert.
    Email same_mid =
        make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z", 8, std::string("<m1@x>"));
    same_mid.subject = "[list] the same id, another message";
    EXPECT_TRUE(*insert_synced_email(db(), same_mid));
    Email elsewhere =
        make_email(account_a(), archive_a(), "2025-01-01T00:00:00Z", 7, std::string("<m1@x>"));
    EXPECT_TRUE(*insert_synced_email(db(), elsewhere));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(
            *insert_synced_email(db(), make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z")));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 5);
    EXPECT_EQ(
        rows(db(), std::string("SELECT imap_uid, subject FROM emails WHERE message_id = "
                               "'<m1@x>' AND folder_id = '") +
                       kInboxA + "' ORDER BY imap_uid"),
        (std::vector<std::string>{"7|" + first.subject, "8|[list] the same id, another message"}));

    auto orphan = insert_synced_email(
        db(), make_email(account_a(), Uuid::random_v4(), "2025-01-01T00:00:00Z"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(format_storage_error(orphan.error()),
              "database error: FOREIGN KEY constraint failed");
}

TEST_F(EmailStoreTest, InsertRefusesASizeBeyondSigned64Bits) {
    Email e = make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z");
    e.size = 9223372036854775808ull;
    auto r = insert_synced_email(db(), e);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 0);
}

// Every field of the new record differs, so a column written by mistake shows.
Email everything_changed(const Email& old, const Uuid& folder) {
    Email e = old;
    e.account_id = Uuid::random_v4();
    e.folder_id = folder;
    e.from = Address{std::string("New"), "new@x"};
    e.to = {Address{std::nullopt, "to2@x"}};
    e.cc = {Address{std::nullopt, "cc2@x"}};
    e.bcc = {Address{std::nullopt, "bcc2@x"}};
    e.subject = "New subject";
    e.body_text = std::string("new text");
    e.body_html = std::string("<b>new</b>");
    e.date = at("2030-01-01T00:00:00Z");
    e.attachments = {Attachment{"n.txt", "text/plain", 1, std::nullopt}};
    e.flags = EmailFlags{true, true, true, true, true};
    e.snooze_until = at("2031-01-01T00:00:00Z");
    e.encryption.value = EncryptionStatus::Encrypted{CryptoProtocol::Pgp, true};
    e.message_id = std::string("<new@x>");
    e.in_reply_to = std::string("<irt@x>");
    e.references = {"<irt@x>"};
    e.size = 999;
    e.imap_uid = 99;
    e.body_fetched = !old.body_fetched;
    e.read_receipt_to = std::string("rr@x");
    e.thread_id = std::string("t9");
    e.keywords = {"k"};
    e.snippet = "new snippet";
    e.bodystructure = "bs";
    e.raw_encrypted_body = std::vector<std::uint8_t>{9};
    e.list_unsubscribe = std::string("<u>");
    e.precedence = std::string("list");
    e.x_mailer = std::string("m");
    e.x_campaign = std::string("c");
    return e;
}

TEST_F(EmailStoreTest, UpsertChangesExactlyItsEightColumns) {
    Email old = stored();
    ASSERT_TRUE(update_email_size(db(), std::vector<std::pair<Uuid, std::uint64_t>>{{old.id, 77}}));
    const auto before = columns_of(old.id);
    ASSERT_TRUE(upsert_email(db(), everything_changed(old, archive_a())));
    EXPECT_EQ(changed(before, columns_of(old.id)),
              (std::set<std::string>{"to_addresses", "cc_addresses", "bcc_addresses", "subject",
                                     "body_text", "body_html", "date", "flags"}));

    Email fresh = make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z");
    fresh.size = 500;
    ASSERT_TRUE(upsert_email(db(), fresh));
    EXPECT_EQ(scalar(db(), "SELECT size FROM emails WHERE id = '" + fresh.id.to_string() + "'"),
              "0");

    // A new id whose folder and UID are taken fails instead of being ignored.
    Email clash = make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z", 7);
    auto r = upsert_email(db(), clash);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
}

TEST_F(EmailStoreTest, HeaderAndFullRewritesChangeTheirColumns) {
    Email old = stored();
    const Email changes = everything_changed(old, archive_a());
    auto before = columns_of(old.id);
    Email other_id = changes;
    other_id.id = Uuid::random_v4();  // the record's own id is not used
    ASSERT_TRUE(update_email_headers(db(), old.id, other_id));
    EXPECT_EQ(changed(before, columns_of(old.id)),
              (std::set<std::string>{"date", "subject", "from_address", "to_addresses",
                                     "cc_addresses", "bcc_addresses", "flags", "message_id",
                                     "in_reply_to", "refs", "read_receipt_to"}));

    exec(db(), "DELETE FROM emails");
    old = stored();
    set_column(old.id, "body_fetched", "0");
    before = columns_of(old.id);
    ASSERT_TRUE(update_email_full(db(), old.id, other_id));
    EXPECT_EQ(changed(before, columns_of(old.id)),
              (std::set<std::string>{"date", "subject", "from_address", "to_addresses",
                                     "cc_addresses", "bcc_addresses", "flags", "message_id",
                                     "in_reply_to", "refs", "read_receipt_to", "body_text",
                                     "body_html", "attachments", "body_fetched"}));
}

TEST_F(EmailStoreTest, BodyWrites) {
    Email e = stored(7);
    set_column(e.id, "body_fetched", "0");
    const std::vector<Attachment> atts = {Attachment{"x.bin", "application/zip", 5, std::nullopt}};
    ASSERT_TRUE(update_email_body(db(), e.id, std::nullopt, std::string("<i>h</i>"), atts));
    auto back = *get_email_by_id(db(), e.id);
    EXPECT_FALSE(back.body_text);
    EXPECT_EQ(back.body_html, "<i>h</i>");
    EXPECT_EQ(back.attachments, atts);
    EXPECT_TRUE(back.body_fetched);

    ASSERT_TRUE(
        update_body_by_uid(db(), account_a(), "INBOX", 7, std::string("by uid"), std::nullopt, {}));
    EXPECT_EQ(get_email_by_id(db(), e.id)->body_text, "by uid");
    // A path the account does not have changes nothing, and so does another account.
    ASSERT_TRUE(
        update_body_by_uid(db(), account_a(), "Nope", 7, std::string("x"), std::nullopt, {}));
    ASSERT_TRUE(
        update_body_by_uid(db(), account_b(), "INBOX", 7, std::string("x"), std::nullopt, {}));
    EXPECT_EQ(get_email_by_id(db(), e.id)->body_text, "by uid");
}

// A row stored from its header block may announce attachments; whichever writer stores its body,
// the body's own list decides from then on.
TEST_F(EmailStoreTest, EveryBodyWriterEndsTheAnnouncementOfAttachments) {
    const std::vector<Attachment> file = {Attachment{"q3.pdf", "application/pdf", 5, std::nullopt}};
    using Writer = std::function<Result<void, StorageError>(const Email&, std::vector<Attachment>)>;
    const struct {
        const char* name;
        Writer write;
    } writers[] = {
        {"update_email_body",
         [&](const Email& e, std::vector<Attachment> atts) {
             return update_email_body(db(), e.id, std::string("text"), std::nullopt, atts);
         }},
        {"update_body_by_uid",
         [&](const Email& e, std::vector<Attachment> atts) {
             return update_body_by_uid(db(), account_a(), "INBOX", *e.imap_uid, std::string("text"),
                                       std::nullopt, atts);
         }},
        {"update_email_full",
         [&](const Email& e, std::vector<Attachment> atts) {
             Email whole = e;
             whole.body_text = "text";
             whole.attachments = std::move(atts);
             return update_email_full(db(), e.id, whole);
         }},
    };
    for (const auto& w : writers) {
        for (const bool with_file : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (with_file ? ", a file" : ", no file"));
            exec(db(), "DELETE FROM emails");
            Email e = make_email(account_a(), inbox_a(), "2024-03-05T14:07:09Z", 7, "<m1@x>");
            e.body_text.reset();
            e.body_html.reset();
            e.body_fetched = false;
            e.bodystructure = std::string(kAnnouncedAttachments);
            ASSERT_TRUE(*insert_synced_email(db(), e));
            ASSERT_TRUE(shows_attachments(*get_email_by_id(db(), e.id)));
            ASSERT_TRUE(w.write(e, with_file ? file : std::vector<Attachment>{}));
            const Email back = *get_email_by_id(db(), e.id);
            EXPECT_TRUE(back.bodystructure.empty());
            EXPECT_TRUE(back.body_fetched);
            EXPECT_EQ(shows_attachments(back), with_file);
        }
    }
}

// Only a row stored as not encrypted learns from its body that it is; a protection its
// structure showed stays as stored, and so does the payload it kept.
TEST_F(EmailStoreTest, InlineEncryptionRevisesOnlyAPlainRow) {
    using E = EncryptionStatus;
    const std::vector<std::uint8_t> block = {'-', '-', 'P', 'G', 'P'};
    const std::vector<std::uint8_t> kept = {'k', 'e', 'p', 't'};
    const E inline_kind{E::Encrypted{CryptoProtocol::Pgp, false}};
    struct Case {
        const char* what;
        E stored;
        bool revised;
    } cases[] = {
        {"not encrypted", E{}, true},
        {"PGP/MIME", E{E::Encrypted{CryptoProtocol::Pgp, false}}, false},
        {"S/MIME", E{E::Encrypted{CryptoProtocol::SMime, false}}, false},
        {"signed", E{E::Signed{CryptoProtocol::Pgp, SignatureValidity::Valid, "b@x"}}, false},
        {"signed and encrypted",
         E{E::SignedAndEncrypted{CryptoProtocol::Pgp, false, std::nullopt, std::nullopt}}, false},
    };
    std::uint32_t uid = 100;
    for (const auto& c : cases) {
        for (bool by_uid : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (by_uid ? " by UID" : " by id"));
            Email e = make_email(account_a(), inbox_a(), "2024-03-05T14:07:09Z", ++uid,
                                 "<" + std::to_string(uid) + "@x>");
            e.encryption = c.stored;
            if (c.stored != E{}) e.raw_encrypted_body = kept;
            ASSERT_TRUE(insert_synced_email(db(), e));
            auto revised =
                by_uid ? revise_inline_encryption_by_uid(db(), account_a(), "INBOX", uid, block)
                       : revise_inline_encryption(db(), e.id, block);
            ASSERT_TRUE(revised);
            EXPECT_EQ(*revised, c.revised);
            const Email back = *get_email_by_id(db(), e.id);
            EXPECT_EQ(back.encryption, c.revised ? inline_kind : c.stored);
            EXPECT_EQ(back.raw_encrypted_body, c.revised ? block : e.raw_encrypted_body);
        }
    }
    // By UID, the row of another folder path or another account is not the one meant.
    Email plain = stored(7);
    EXPECT_FALSE(*revise_inline_encryption_by_uid(db(), account_a(), "Nope", 7, block));
    EXPECT_FALSE(*revise_inline_encryption_by_uid(db(), account_b(), "INBOX", 7, block));
    EXPECT_EQ(get_email_by_id(db(), plain.id)->encryption, E{});
}

TEST_F(EmailStoreTest, SingleRowWritesReportAMissingRow) {
    Email e = stored();
    ASSERT_TRUE(update_email_flags_row(db(), e.id, EmailFlags{false, true, false, false, false}));
    EXPECT_EQ(scalar(db(), "SELECT flags FROM emails"),
              R"({"seen":false,"starred":true,"answered":false,"draft":false,"deleted":false})");
    ASSERT_TRUE(snooze_email_row(db(), e.id, at("2030-05-06T07:08:09.5Z")));
    EXPECT_EQ(scalar(db(), "SELECT snooze_until FROM emails"), "2030-05-06T07:08:09.500+00:00");
    ASSERT_TRUE(unsnooze_email_row(db(), e.id));
    EXPECT_EQ(scalar(db(), "SELECT snooze_until FROM emails"), "NULL");

    const Uuid nobody = Uuid::random_v4();
    EXPECT_TRUE(update_email_flags_row(db(), nobody, EmailFlags{}).error().is_not_found());
    EXPECT_TRUE(snooze_email_row(db(), nobody, at("2030-01-01T00:00:00Z")).error().is_not_found());
    EXPECT_TRUE(unsnooze_email_row(db(), nobody).error().is_not_found());
    EXPECT_TRUE(delete_email(db(), nobody));
    ASSERT_TRUE(delete_email(db(), e.id));
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 0);
}

TEST_F(EmailStoreTest, SizeBatchStopsAtTheFirstFailingPair) {
    Email a = stored(1, "<a@x>"), b = stored(2, "<b@x>"), c = stored(3, "<c@x>");
    const std::vector<std::pair<Uuid, std::uint64_t>> sizes = {
        {a.id, 10}, {b.id, 9223372036854775808ull}, {c.id, 30}};
    auto r = update_email_size(db(), sizes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_database());
    EXPECT_EQ(rows(db(), "SELECT size FROM emails ORDER BY imap_uid"),
              (std::vector<std::string>{"10", "0", "0"}));
    EXPECT_TRUE(update_email_size(db(), {}));
}

TEST_F(EmailStoreTest, MarkFolderSeenTouchesOnlyRowsNotInThatState) {
    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        Email e = make_email(account_a(), inbox_a(), "2025-01-01T00:00:00Z", uid);
        e.flags.seen = uid <= 2;
        e.flags.starred = true;
        ASSERT_TRUE(*insert_synced_email(db(), e));
    }
    EXPECT_EQ(*mark_folder_seen(db(), inbox_a(), true), 3u);
    EXPECT_EQ(*mark_folder_seen(db(), inbox_a(), true), 0u);
    // json_set keeps the other keys and their order.
    EXPECT_EQ(
        rows(db(), "SELECT DISTINCT flags FROM emails"),
        std::vector<std::string>{
            R"({"seen":true,"starred":true,"answered":false,"draft":false,"deleted":false})"});
    EXPECT_EQ(*mark_folder_seen(db(), inbox_a(), false), 5u);
}

TEST_F(EmailStoreTest, MarkSeenWithoutFolderCoversEveryInboxOnly) {
    for (const Uuid& folder : {inbox_a(), inbox_b(), archive_a()})
        ASSERT_TRUE(
            *insert_synced_email(db(), make_email(folder == inbox_b() ? account_b() : account_a(),
                                                  folder, "2025-01-01T00:00:00Z")));
    exec(db(),
         "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, date) "
         "VALUES ('" +
             Uuid::random_v4().to_string() + "', '" + kAccountA + "', '" + kInboxA +
             "', '{}', '[]', '2025-01-01T00:00:00+00:00')");  // flags '{}'
    EXPECT_EQ(*mark_folder_seen(db(), std::nullopt, true), 3u);
    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM emails WHERE folder_id = '") +
                              kArchiveA + "' AND json_extract(flags, '$.seen') = 1"),
              0);
}

TEST_F(EmailStoreTest, MoveBindsTheIdsAfterTheTargetAndClearsUids) {
    Email a = stored(1, "<a@x>"), b = stored(2, "<b@x>");
    testing::SqlTrace trace(db());
    const std::vector<Uuid> ids = {a.id, b.id};
    EXPECT_EQ(*move_emails_to_folder(db(), ids, archive_a()), 2u);
    EXPECT_EQ(trace.matching("UPDATE emails SET folder_id"),
              std::vector<std::string>{
                  "UPDATE emails SET folder_id = ?1, imap_uid = NULL WHERE id IN (?2,?3)"});
    EXPECT_EQ(rows(db(), "SELECT folder_id, imap_uid FROM emails"),
              (std::vector<std::string>{std::string(kArchiveA) + "|NULL",
                                        std::string(kArchiveA) + "|NULL"}));

    // A message whose Message-ID the target holds already goes there as well: they are two.
    Email c = stored(3, "<a@x>");
    const std::vector<Uuid> same_id = {c.id};
    EXPECT_EQ(*move_emails_to_folder(db(), same_id, archive_a()), 1u);
    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM emails WHERE folder_id = '") +
                              kArchiveA + "' AND message_id = '<a@x>'"),
              2);
}

TEST_F(EmailStoreTest, EmptyIdListsRunNoStatement) {
    stored();
    testing::SqlTrace trace(db());
    EXPECT_EQ(*move_emails_to_folder(db(), {}, archive_a()), 0u);
    EXPECT_EQ(*delete_emails_by_ids(db(), {}), 0u);
    EXPECT_TRUE(trace.statements().empty());
    const std::vector<Uuid> unknown = {Uuid::random_v4()};
    EXPECT_EQ(*delete_emails_by_ids(db(), unknown), 0u);
    EXPECT_EQ(trace.statements(), std::vector<std::string>{"DELETE FROM emails WHERE id IN (?1)"});
}

TEST_F(EmailStoreTest, IdListsLongerThanTheParameterLimitRunInPartsOfOneTransaction) {
    // SQLite refuses a statement with more "?" than its limit (32,766 by default); selecting a
    // whole large folder must still move or delete every message, or none.
    std::vector<Uuid> ids;
    std::vector<std::string> message_ids;
    for (int i = 1; i <= 25; ++i) {
        message_ids.push_back(wf::fmt("<m{}@x>", i));
        ids.push_back(stored(i, message_ids.back().c_str()).id);
    }
    const int usual_limit = sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    {
        testing::SqlTrace trace(db());
        EXPECT_EQ(*move_emails_to_folder(db(), ids, archive_a()), 25u);
        EXPECT_EQ(trace.matching("UPDATE emails SET folder_id").size(), 3u);  // 9 + 9 + 7
    }
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails WHERE imap_uid IS NULL"), 25);
    EXPECT_EQ(find_existing_message_ids(db(), archive_a(), message_ids)->size(), 25u);

    // A refusal in the last part undoes the parts before it.
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, usual_limit);  // the insert has 31
    Email refused = stored(26, "<m26@x>");
    refuse_moving(refused.id);
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    ids.push_back(refused.id);
    auto back = move_emails_to_folder(db(), ids, inbox_a());
    ASSERT_FALSE(back);
    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM emails WHERE folder_id = '") +
                              kArchiveA + "'"),
              25);
    EXPECT_FALSE(db().in_transaction());

    EXPECT_EQ(*delete_emails_by_ids(db(), ids), 26u);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 0);
}

TEST_F(EmailStoreTest, APartedMoveThatFailsInsideACallersTransactionTakesBackOnlyItsOwnParts) {
    std::vector<Uuid> ids;
    for (int i = 1; i <= 25; ++i) ids.push_back(stored(i, wf::fmt("<m{}@x>", i).c_str()).id);
    // The last part of the move is refused.
    refuse_moving(ids.back());

    exec(db(), "BEGIN");
    Email callers = stored(30, "<caller@x>");  // the caller's own write, before the move
    const int usual_limit = sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    auto moved = move_emails_to_folder(db(), ids, archive_a());
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, usual_limit);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(db().in_transaction());
    exec(db(), "COMMIT");

    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM emails WHERE folder_id = '") +
                              kArchiveA + "'"),
              0);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails WHERE imap_uid IS NULL"), 0);
    EXPECT_EQ(
        count(db(), "SELECT COUNT(*) FROM emails WHERE id = '" + callers.id.to_string() + "'"), 1);

    // With nothing in the way the same move inside a caller's transaction lands whole.
    exec(db(), "DROP TRIGGER refuse_moving");
    exec(db(), "BEGIN");
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    auto again = move_emails_to_folder(db(), ids, archive_a());
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, usual_limit);
    ASSERT_TRUE(again) << format_storage_error(again.error());
    EXPECT_EQ(*again, 25u);
    exec(db(), "COMMIT");
    EXPECT_EQ(count(db(), std::string("SELECT COUNT(*) FROM emails WHERE folder_id = '") +
                              kArchiveA + "'"),
              25);
}

TEST_F(EmailStoreTest, DeleteByIdsAndByFolder) {
    Email a = stored(1, "<a@x>"), b = stored(2, "<b@x>"), c = stored(3, "<c@x>");
    const std::vector<Uuid> ids = {a.id, c.id};
    EXPECT_EQ(*delete_emails_by_ids(db(), ids), 2u);
    EXPECT_EQ(*delete_folder_emails(db(), archive_a()), 0u);
    EXPECT_EQ(*delete_folder_emails(db(), inbox_a()), 1u);
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM emails"), 0);
    (void)b;
}

TEST(EmailKeywords, JoinAndSplit) {
    EXPECT_EQ(join_keywords({}), "");
    EXPECT_EQ(join_keywords({"a", "b"}), "a b");
    EXPECT_EQ(split_keywords(""), std::vector<std::string>{});
    EXPECT_EQ(split_keywords(" "), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(split_keywords("a  b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_keywords(join_keywords({"x", "y", "z"})),
              (std::vector<std::string>{"x", "y", "z"}));
}

TEST(EmailTimeText, UtcWithNumericOffsetAndShortestFraction) {
    EXPECT_EQ(store_time_text(at("2024-03-05T14:07:09Z")), "2024-03-05T14:07:09+00:00");
    EXPECT_EQ(store_time_text(at("2024-03-05T14:07:09.25Z")), "2024-03-05T14:07:09.250+00:00");
    EXPECT_EQ(store_time_text(at("2024-03-05T14:07:09.000001Z")),
              "2024-03-05T14:07:09.000001+00:00");
    EXPECT_EQ(store_time_text(at("2024-03-05T14:07:09.123456789Z")),
              "2024-03-05T14:07:09.123456789+00:00");
}

}  // namespace
}  // namespace wf::storage
