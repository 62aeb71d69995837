// Message lists written straight from the rows against the record path they replace (the row
// reader, then the Email writer), on a real database file: every column kind with the contents
// a store can hold (null, empty, other types, bad UTF-8, escapes, big numbers, JSON in other
// spellings), and whole pages for every selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mail/listing.h"
#include "core/mail/listing_json.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/temp_dir.h"
#include "wire/encode/mail.h"

namespace wf::core::mail {
namespace {

// Compares two ways of turning stored emails into JSON: append_email_row_json and list_emails_json
// write it from the rows, while email_row_mapper and list_emails build Email records that
// wire::encode then writes. The record path is the reference, and text or error message must match
// exactly. The fixture creates a database file with two accounts and three folders, and add stores
// complete messages that tests then damage with plain SQL. One test compares single rows column by
// column, the other whole pages.
class ListingJson : public ::testing::Test {
  protected:
    // The path needs the folder and the connection needs the path, so this relies on the order in
    // which the members are declared. Checks here and in the helpers are EXPECT because fatal
    // assertions cannot be used in a constructor or in a function that returns a value.
    ListingJson() : path_(dir_.path() / "mail.db"), db_(storage::open_database(path_).value()) {
        for (int i = 0; i < 2; ++i) {
            Account a;
            a.id = Uuid::random_v4();
            a.name = "acct" + std::to_string(i);
            a.email = a.name + "@example.org";
            a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.name, false};
            EXPECT_TRUE(storage::insert_account(db_, a));
            account_[i] = a.id;
            folder_[i] = add_folder(a.id, "INBOX", SpecialFolder::Inbox);
        }
        // Folders 0 and 2 belong to the first account and folder 1 to the second, so index 1 is
        // the only one that leads to another account.
        folder_[2] = add_folder(account_[0], "Work", std::nullopt);
    }

    // Inserts a folder whose name and path are the same and returns its new id. Without a special
    // role it is an ordinary folder.
    Uuid add_folder(const Uuid& account, const std::string& path, std::optional<SpecialFolder> r) {
        Folder f;
        f.id = Uuid::random_v4();
        f.account_id = account;
        f.name = f.path = path;
        f.special = r;
        EXPECT_TRUE(storage::upsert_folder(db_, f));
        return f.id;
    }

    // A message with every member set, in the forms the store writes.
    Uuid add(int n, int folder = 0) {
        Email e;
        e.id = Uuid::random_v4();
        e.folder_id = folder_[folder];
        // Must follow the folder layout set up in the constructor: only folder 1 is owned by
        // account 1.
        e.account_id = account_[folder == 1 ? 1 : 0];
        // Quotes, a backslash, a slash and a non-ASCII letter make the writers escape some
        // characters and leave others alone; the tab below and the control byte in the subject do
        // the same for control characters.
        e.from = Address{"Cleo \"C\" Ñ \\ /", "cleo@example.net"};
        e.to = {Address{std::nullopt, "me@example.org"}, Address{"Zażółć", "z@example.org"}};
        e.cc = {Address{"tab\there", "t@example.org"}};
        e.subject = "subject " + std::to_string(n) + " \"quoted\" \x01 café";
        e.body_text = "line one\nline two\r\n\ttabbed \xF0\x9F\x98\x80";
        e.body_html = "<p>html</p>";
        // Starts at 2026-01-01 10:00 UTC and adds a minute per message, so n = 3 is dated 10:03
        // and dates within a test are distinct.
        e.date = Instant{1767261600 + n * 60, 0};
        // The first size is the largest unsigned 64-bit value, which a signed or floating-point
        // conversion would spoil. The second attachment covers size 0 and a missing content id.
        e.attachments = {Attachment{"a.pdf", "application/pdf", 18446744073709551615ull, "cid1"},
                         Attachment{"b\"c.txt", "text/plain", 0, std::nullopt}};
        e.flags.seen = n % 2 == 0;
        e.flags.starred = true;
        e.encryption.value = EncryptionStatus::None{};
        e.message_id = "<m" + std::to_string(n) + "@example.com>";
        e.in_reply_to = "<parent@example.com>";
        e.references = {"<root@example.com>", "<parent@example.com>"};
        // Counts down from the largest 32-bit value, so n = 0 gives 4294967295 and n = 9 gives
        // 4294967286. UIDs stay unique and too big for a signed 32-bit integer.
        e.imap_uid = 4294967295u - static_cast<std::uint32_t>(n);
        e.body_fetched = true;
        e.read_receipt_to = "r@example.org";
        e.size = 123456;
        e.keywords = {"$Forwarded", "Work"};
        e.snippet = "snippet \"s\"";
        e.bodystructure = "(\"text\" \"plain\")";
        e.list_unsubscribe = "<mailto:u@example.com>";
        e.precedence = "bulk";
        e.x_mailer = "Mailer 1.0";
        e.x_campaign = "c-1";
        // Both the call and the value it returns must be true, or the later comparison would have
        // no row to work on.
        auto r = storage::insert_synced_email(db_, e);
        EXPECT_TRUE(r && *r);
        return e.id;
    }

    // One row through both paths: the answer text, or "error: " and the failure's text.
    std::pair<std::string, std::string> both(const std::string& columns, const std::string& id) {
        // The column list becomes part of the SQL text because names cannot be bound. The id is
        // bound as text, not as a Uuid, since some cases store ids that do not parse.
        auto stmt = db_.prepare("SELECT " + columns + " FROM emails e WHERE e.id = ?1");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind({std::string_view(id)}));
        auto step = stmt->step();
        EXPECT_TRUE(step && *step == storage::Step::Row);
        std::string fast;
        // Both paths read the same current row, as the statement is not stepped in between. If
        // writing fails, whatever was already appended is replaced by the error text, so only the
        // message is compared.
        auto written = append_email_row_json(fast, stmt->row());
        if (!written) fast = "error: " + written.error().message;
        auto record = storage::email_row_mapper(stmt->row());
        std::string slow = record ? wire::encode(*record) : "error: " + record.error().message;
        return {fast, slow};
    }

    // Declaration order matters: the members are built from top to bottom and destroyed in
    // reverse, so the connection closes before the temporary folder goes away.
    wf::testing::TempDir dir_;
    std::filesystem::path path_;
    storage::Connection db_;
    Uuid account_[2];
    Uuid folder_[3];
};

TEST_F(ListingJson, EveryColumnKindAgreesWithTheRecordPath) {
    // Each case changes one stored row; "" leaves it as the store wrote it.
    const std::vector<std::string> changes = {
        "",
        // Identifiers in other spellings, and no identifier.
        "id = upper(id)",
        "account_id = '{' || account_id || '}'",
        "folder_id = replace(folder_id, '-', '')",
        "id = 'not-an-id'",
        "account_id = 7",
        "folder_id = x'01'",
        "id = replace(id, '-', 'g')",
        "id = substr(id, 1, 8) || substr(id, 10, 1) || '-' || substr(id, 11)",
        "account_id = substr(account_id, 1, 35) || 'G'",
        "account_id = substr(account_id, 1, 34) || char(233)",
        "folder_id = '-' || substr(folder_id, 2)",
        // Addresses: other spacing, key order, escapes the writer does not use, unknown keys,
        // bad JSON, wrong types, bad UTF-8.
        R"(from_address = '{ "name" : "Ann", "email" : "a@x" }')",
        R"(from_address = '{"email":"a@x","name":"Ann"}')",
        R"(from_address = '{"name":"caf\u00e9 \/ \u00E9","email":"a@x"}')",
        R"(from_address = '{"name":"\u001f\u0000\u007f","email":"a@x"}')",
        R"(from_address = '{"name":null,"email":"a@x","extra":[1,2]}')",
        R"(from_address = '{"name":"Ann"}')",
        R"(from_address = '{"name":"Ann","email":"a@x"} x')",
        "from_address = 5",
        "from_address = CAST(x'7b226e616d65223a22ff222c22656d61696c223a2261227d' AS TEXT)",
        "to_addresses = '[]'",
        "to_addresses = ' [ ] '",
        R"(to_addresses = '[{"name":null,"email":"a@x"},{"name":"B","email":"b@x"}]')",
        "to_addresses = '[,]'",
        "cc_addresses = 'null'",
        R"(bcc_addresses = '[{"name":"a\"b\\c\n","email":"a@x"}]')",
        // Texts: controls, quotes, empty, other types, bad UTF-8.
        "subject = ''",
        "subject = 'a\"b\\c' || char(10, 1, 31, 127) || 'ż'",
        "subject = 42",
        "subject = CAST(x'c328' AS TEXT)",
        "body_text = NULL, body_html = NULL",
        "body_text = ''",
        "body_text = x'00ff'",
        "body_html = CAST(x'e282' AS TEXT)",
        // Dates: the store's form, other offsets, fractions, a leap second, no date.
        "date = '2026-01-01T10:00:00Z'",
        "date = '2026-01-01T12:00:00+02:00'",
        "date = '2026-01-01T10:00:00.250+00:00'",
        "date = '2016-12-31T23:59:60+00:00'",
        "date = '2026-01-01t10:00:00+00:00'",
        "date = '2026-02-30T10:00:00+00:00'",
        "date = '1999-12-31 23:59:59+00:00'",
        "date = 'soon'",
        // The quick form's own checks: each field at and past its bounds, leap days.
        "date = '0000-01-01T00:00:00+00:00'",
        "date = '9999-12-31T23:59:59+00:00'",
        "date = '2026-00-10T10:00:00+00:00'",
        "date = '2026-13-10T10:00:00+00:00'",
        "date = '2026-01-00T10:00:00+00:00'",
        "date = '2026-01-31T10:00:00+00:00'",
        "date = '2026-04-31T10:00:00+00:00'",
        "date = '2024-02-29T10:00:00+00:00'",
        "date = '2023-02-29T10:00:00+00:00'",
        "date = '2000-02-29T10:00:00Z'",
        "date = '1900-02-29T10:00:00Z'",
        "date = '2026-01-01T24:00:00+00:00'",
        "date = '2026-01-01T23:60:00+00:00'",
        "date = '2026-01-01T23:59:60Z'",
        "date = '2026-01-01T10:00:00+00:01'",
        "date = '2026-01-01T10:00:00-00:00'",
        "date = '2026-01-01T10:00:00+00:00 '",
        "date = '2026-01-01T1a:00:00+00:00'",
        "date = 20260101",
        // Attachments and flags in other forms.
        "attachments = '[]'",
        R"(attachments = '[{"filename":"a","mime_type":"b","size_bytes":012,"content_id":null}]')",
        R"(attachments = '[{"filename":"a","mime_type":"b","size_bytes":18446744073709551616,"content_id":null}]')",
        R"(attachments = '[{"mime_type":"b","filename":"a","size_bytes":1}]')",
        R"(attachments = '[{"filename":"a","mime_type":"b","size_bytes":1.0,"content_id":null}]')",
        R"(flags = '{"seen":false,"starred":false,"answered":false,"draft":false,"deleted":false}')",
        R"(flags = '{"deleted":true,"draft":true,"answered":true,"starred":true,"seen":true}')",
        R"(flags = '{"seen":true, "starred":false,"answered":false,"draft":false,"deleted":false}')",
        "flags = '{}'",
        // Encryption: the writer's form, spaced, bare (the old column default), with data.
        "encryption = '\"None\"'",
        "encryption = ' \"None\" '",
        "encryption = 'None'",
        R"(encryption = '{"Signed":{"protocol":"Pgp","validity":"Valid","signer_email":"s@x"}}')",
        R"(encryption = '{"Encrypted":{"decrypted":true,"protocol":"SMime"}}')",
        R"(encryption = '"Signed"')",
        // Message ids, references.
        "snooze_until = '2020-01-01T00:00:00+00:00'",
        "snooze_until = '2020-01-01T01:00:00.5+01:00'",
        "snooze_until = 'garbage'",
        "snooze_until = '2020-01-01T00:00:00Z'",
        "snooze_until = '2020-02-30T00:00:00+00:00'",
        "snooze_until = CAST(x'ff' AS TEXT)",
        "snooze_until = 5",
        "message_id = NULL, in_reply_to = NULL",
        "in_reply_to = 3",
        "refs = '[]'",
        R"(refs = '["a\"b","\u00e9"]')",
        "refs = 'null'",
        // Numbers: the uid at its bounds, fetched as any integer, size in every stored form.
        "imap_uid = NULL",
        "imap_uid = 0",
        "imap_uid = -1",
        "imap_uid = 4294967296",
        "imap_uid = '12'",
        "body_fetched = 0",
        "body_fetched = 7",
        "body_fetched = 2147483648",
        "body_fetched = 'yes'",
        "read_receipt_to = NULL",
        "read_receipt_to = x'01'",
        "size = -5",
        "size = 9223372036854775807",
        "size = 'big'",
        "size = 1.5",
        // The lenient columns: absent, other types, bad UTF-8 all read as their defaults.
        "thread_id = 'T1', keywords = '', snippet = NULL, bodystructure = 5",
        "thread_id = 9, keywords = ' ', snippet = CAST(x'ff' AS TEXT)",
        "keywords = 'a  b '",
        "keywords = '\\Seen \"q\"'",
        "keywords = CAST(x'61206263ff' AS TEXT)",
        "keywords = NULL",
        "keywords = 12",
        "raw_encrypted_body = x'0102', list_unsubscribe = NULL, precedence = 1",
        "x_mailer = CAST(x'ff' AS TEXT), x_campaign = ''",
        // A long body with runs of every kind.
        "body_text = replace(hex(zeroblob(3000)), '00', 'ab\"\\' || char(10) || 'ż€😀 ')",
    };
    // Spellings of the identifiers that no other table knows.
    ASSERT_TRUE(storage::execute_batch(db_, "PRAGMA foreign_keys = OFF"));
    // Rows are compared twice, with the full column list and with the one limited to
    // kThreadColumnCount, because both paths must agree on either shape.
    const std::string all_columns = storage::email_columns_aliased();
    const std::string thread_columns = storage::email_columns_aliased(storage::kThreadColumnCount);
    int n = 0;
    for (const std::string& change : changes) {
        // A new message for each change keeps the cases independent; one damaged row never affects
        // the next.
        const Uuid id = add(n++);
        std::string key = id.to_string();
        if (!change.empty()) {
            // Exactly one row must change. Otherwise the case would compare an untouched message
            // and pass without testing anything.
            auto done = storage::execute(db_, "UPDATE emails SET " + change + " WHERE id = ?1",
                                         {std::string_view(key)});
            ASSERT_TRUE(done && *done == 1) << change;
            // The id itself may have changed.
            auto now =
                db_.prepare("SELECT id FROM emails WHERE rowid = (SELECT max(rowid) FROM emails)");
            // The newest row has the highest rowid, so it can be found again even when the change
            // rewrote its id. The id read here is the text as stored, which may no longer be a
            // valid UUID.
            ASSERT_TRUE(now);
            auto step = now->step();
            ASSERT_TRUE(step && *step == storage::Step::Row);
            key = now->row().text(0).value();
        }
        for (const std::string* columns : {&all_columns, &thread_columns}) {
            // Failures are compared as well: for a row that the record path rejects, the direct
            // writer must reject it with the same message, not merely produce no JSON.
            const auto [fast, slow] = both(*columns, key);
            EXPECT_EQ(fast, slow) << change << (columns == &thread_columns ? " (thread)" : "");
        }
    }
}

TEST_F(ListingJson, PagesAgreeWithTheRecordPathForEverySelection) {
    // Spreads the messages by remainder: 0, 3 and 6 go to folder 0, 1 and 4 to folder 1, and 2 and
    // 5 to folder 2.
    for (int i = 0; i < 7; ++i) add(i, i % 3);
    const Uuid snoozed = add(7, 0);
    // The date lies far enough ahead that the message still counts as snoozed whenever the test
    // runs.
    ASSERT_TRUE(storage::execute(db_,
                                 "UPDATE emails SET snooze_until = '2999-01-01T00:00:00+00:00' "
                                 "WHERE id = ?1",
                                 {snoozed}));
    // Gives the requests that set exclude_shield a message with a stored category, so the two
    // paths are also compared on classified mail.
    const Uuid news = add(8, 0);
    ASSERT_TRUE(storage::save_classified_category(db_, news.to_string(), "x@example.com",
                                                  EmailCategory::Newsletter));
    // A row no reader takes: any page holding it fails, with the same text both ways.
    const Uuid broken = add(9, 2);
    // The flags text is not JSON. The row sits in folder 2, so pages of the other folders can
    // still succeed.
    ASSERT_TRUE(storage::execute(db_, "UPDATE emails SET flags = 'x' WHERE id = ?1", {broken}));

    // Mixes two real folder ids with a text that is no id at all, so a list selection also has to
    // cope with an unknown entry.
    const std::vector<std::string> texts = {folder_[0].to_string(), "nope", folder_[1].to_string()};
    std::vector<PageRequest> requests;
    // The selections are a single folder, the folder with the broken row, a list of folders, a
    // folder together with an empty list, a list with only an unknown id, and no selection at all.
    for (const ListSelection& s :
         {ListSelection{folder_[0], std::nullopt}, ListSelection{folder_[2], std::nullopt},
          ListSelection{std::nullopt, texts}, ListSelection{folder_[0], std::vector<std::string>{}},
          ListSelection{std::nullopt, std::vector<std::string>{"nope"}},
          ListSelection{std::nullopt, std::nullopt}}) {
        // The shapes are a page larger than the table, a short ascending page starting at the
        // second row, a page size of 0, an offset past the end, and the first shape again with
        // exclude_shield set. Six selections with five shapes give 30 requests.
        for (const auto& [size, offset, asc, shield] :
             std::vector<std::tuple<std::uint32_t, std::uint32_t, bool, bool>>{
                 {50, 0, false, false},
                 {2, 1, true, false},
                 {0, 0, false, false},
                 {5, 99, false, false},
                 {50, 0, false, true}}) {
            PageRequest r;
            r.selection = s;
            r.page_size = size;
            r.offset = offset;
            r.ascending = asc;
            r.exclude_shield = shield;
            requests.push_back(r);
        }
    }
    // Counts what the loop really reached, so that the test cannot pass on empty pages alone.
    int pages_with_rows = 0, failed = 0;
    for (const PageRequest& r : requests) {
        // Both calls get the file's path instead of the fixture's connection, so they see only
        // what has been committed to the database.
        auto fast = list_emails_json(path_, r);
        auto slow = list_emails(path_, r);
        // Stops the test if just one path failed; after this line either both results hold an
        // error or both hold a page, so reading them below is valid.
        ASSERT_EQ(static_cast<bool>(fast), static_cast<bool>(slow));
        if (!slow) {
            ++failed;
            EXPECT_EQ(storage::format_storage_error(fast.error()),
                      storage::format_storage_error(slow.error()));
            continue;
        }
        pages_with_rows += slow->empty() ? 0 : 1;
        // Compares the complete page text, so the order of rows, separators and escapes must match
        // as well as the values.
        EXPECT_EQ(*fast, wire::encode(*slow));
    }
    // The table reaches empty pages, full pages and the failing row.
    EXPECT_GT(pages_with_rows, 10);
    // At least one request must have hit the broken row, or the comparison of error texts above
    // would never have run.
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace wf::core::mail
