// The account and folder row readers over real rows, including damaged stored values.
#include <gtest/gtest.h>

#include "storage/json_columns.h"
#include "storage/row_readers.h"
#include "storage/rows.h"
#include "storage_fixtures.h"
#include "support/temp_dir.h"

namespace wf::storage {
namespace {

using testing::exec;

// Stores account and folder rows with plain SQL and reads them back through the row readers, so a
// test controls the exact stored text. The fixture supplies the database as db_, one helper
// inserts an account with sound values wherever a test gives none of its own, and two more look a
// row up by its id text. Some odd stored values must fall back to a default, while others must
// fail the read with a fixed message that names the column's index. Foreign keys are in force, so
// an account has to go in before its folders.
const std::string kImap =
    R"({"Imap":{"host":"imap.x","port":993,"security":"Tls","username":"u","accept_invalid_certs":false}})";
const std::string kSmtp =
    R"({"host":"smtp.x","port":465,"security":"Tls","username":"u","accept_invalid_certs":false})";

class AccountRowsTest : public testing::FreshDatabaseTest {
  protected:
    // Inserts an account row with the given column texts (SQL literals).
    void insert(const std::string& id, const std::string& extra_columns = "",
                const std::string& extra_values = "", const std::string& incoming = "") {
        // The extra texts are spliced in behind a fixed part, so each must begin with its own
        // comma, while the id and the two configurations are bound. An empty incoming stands for
        // kImap, so an empty text cannot be stored this way.
        auto r =
            execute(*db_,
                    "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config" +
                        extra_columns + ") VALUES (?1, 'N', 'n@x', ?2, ?3" + extra_values + ")",
                    {id, incoming.empty() ? kImap : incoming, kSmtp});
        ASSERT_TRUE(r) << r.error().message;
    }
    // The id is bound as plain text and not parsed first, so a row whose id is no UUID can be
    // asked for too.
    Result<Account, SqlError> read(const std::string& id) {
        return query_row(*db_,
                         "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1",
                         {id}, map_account_row);
    }
    Result<Folder, SqlError> read_folder(const std::string& id) {
        return query_row(*db_,
                         "SELECT " + std::string(kFolderColumns) + " FROM folders WHERE id = ?1",
                         {id}, map_folder_row);
    }
};

const char* kId1 = "8d5ce0c2-2bd2-4c52-9f2e-3bbd6f0fa4b5";
const char* kId2 = "11111111-2222-4333-8444-555555555555";
const char* kId3 = "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee";

TEST_F(AccountRowsTest, AccountWrittenWithTheColumnFormsReadsBackWhole) {
    Account a;
    a.id = *Uuid::parse(kId1);
    a.name = "Work";
    a.email = "me@work.example";
    // The two configurations differ in host, port, security and the last flag, so reading one from
    // the other's column would show in the comparison at the end.
    a.incoming = ImapConfig{"imap.work.example", 993, Security::Tls, "me", true};
    a.outgoing = SmtpConfig{"smtp.work.example", 587, Security::StartTls, "me", false};
    a.signature = "-- \nMe";
    a.is_default = true;
    a.auth_method = AuthMethod::oauth2(OAuthProvider::Microsoft);
    a.calendar_config = CalendarConfig{CalendarConfig::CalDav{"https://dav.example/"}};
    a.calendar_enabled = true;
    ASSERT_TRUE(execute(*db_,
                        "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config, "
                        "signature, is_default, auth_method, calendar_config, calendar_enabled) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                        {a.id, a.name, a.email, serialize_incoming_config(a.incoming),
                         serialize_smtp_config(a.outgoing), a.signature, a.is_default,
                         serialize_auth_method(a.auth_method),
                         serialize_calendar_config(*a.calendar_config), a.calendar_enabled}));
    // The id was bound as a Uuid and is looked up here as text, which works because a bound Uuid
    // is stored in the lower-case hyphenated form that kId1 has.
    auto back = read(kId1);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, a);
}

TEST_F(AccountRowsTest, FallbacksOfAuthMethodCalendarConfigAndCalendarEnabled) {
    insert(kId1);  // auth_method takes its default, the JSON string Password
    // The bare word Password has no JSON quotes and so is no JSON text; the read must still
    // succeed and give the password method.
    insert(kId2, ", auth_method, calendar_config, calendar_enabled, is_default",
           ", 'Password', '{}', 2, 0");
    insert(kId3, ", auth_method, calendar_config, calendar_enabled",
           ", '\"Kerberos\"', '\"Google\"', 'yes'");
    // Replaces the auth_method text just inserted, so the read of this row meets the value written
    // here.
    exec(*db_, std::string("UPDATE accounts SET auth_method = 7 WHERE id = '") + kId3 + "'");

    auto defaulted = read(kId1);
    ASSERT_TRUE(defaulted);
    EXPECT_TRUE(defaulted->auth_method.is_password());
    EXPECT_FALSE(defaulted->calendar_config);
    EXPECT_FALSE(defaulted->calendar_enabled);

    auto bare = read(kId2);
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_TRUE(bare->auth_method.is_password());
    EXPECT_FALSE(bare->calendar_config);  // {} is no configuration, and no error
    EXPECT_TRUE(bare->calendar_enabled);  // 2 counts as on
    EXPECT_FALSE(bare->is_default);

    auto odd = read(kId3);
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_TRUE(odd->auth_method.is_password());  // an integer where text belongs
    EXPECT_EQ(odd->calendar_config, (CalendarConfig{CalendarConfig::Google{}}));
    EXPECT_FALSE(odd->calendar_enabled);  // text where an integer belongs
}

TEST_F(AccountRowsTest, KnownIdFormDoesNotReadColumnZero) {
    // The id column takes this text without complaint; it is the reader that refuses it, when it
    // converts the id to a Uuid.
    insert("not-a-uuid");
    auto by_list = read("not-a-uuid");
    ASSERT_FALSE(by_list);
    EXPECT_EQ(by_list.error().kind, SqlError::Kind::Conversion);
    // Deliberately not the stored id: the account can carry this value only if the reader took it
    // from its argument.
    Uuid asked = *Uuid::parse(kId2);
    auto by_id =
        query_row(*db_, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1",
                  {"not-a-uuid"}, [&](const Row& r) { return map_account_row_with_id(r, asked); });
    ASSERT_TRUE(by_id) << by_id.error().message;
    EXPECT_EQ(by_id->id, asked);
    // No account has the id kId1 here, so the mapping function has no row to run on, and the
    // missing row becomes the storage layer's own not-found error.
    auto none = not_found_if_no_row(
        query_row(*db_, "SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1",
                  {kId1}, [&](const Row& r) { return map_account_row_with_id(r, asked); }));
    ASSERT_FALSE(none);
    EXPECT_EQ(format_storage_error(none.error()), "not found");
}

// One damaged account fails the whole list, with the reader's message as the cause; the program
// keeps going and other reads still work.
TEST_F(AccountRowsTest, DamagedConfigurationFailsTheListAsADatabaseError) {
    insert(kId1);
    insert(kId2, "", "", "None");
    insert(kId3, "", "", R"({"Imap":{"host":"h","port":70000,"security":"Tls","username":"u"}})");
    // Sorted by id, the rows come as kId2 (1111...), kId1 (8d5c...), kId3 (aaaa...). The list
    // therefore stops at the text None and reports that, not the port of kId3.
    auto stmt =
        db_->prepare("SELECT " + std::string(kAccountColumns) + " FROM accounts ORDER BY id");
    ASSERT_TRUE(stmt);
    auto list = collect_rows(*stmt, map_account_row);
    ASSERT_FALSE(list);
    EXPECT_EQ(format_storage_error(StorageError(list.error())),
              "database error: Conversion error from type Text at index: 3, expected value at line "
              "1 column 1");
    // The column in the message is where the number ends: 20 characters up to the comma after the
    // host, 7 for the port's key and colon, and 5 digits make 32.
    EXPECT_EQ(read(kId3).error().message,
              "Conversion error from type Text at index: 3, invalid value: integer `70000`, "
              "expected u16 at line 1 column 32");
    // Has to come before the update below, which damages this same row.
    EXPECT_TRUE(read(kId1));
    exec(*db_, std::string("UPDATE accounts SET outgoing_config = '{}' WHERE id = '") + kId1 + "'");
    EXPECT_EQ(
        read(kId1).error().message,
        "Conversion error from type Text at index: 4, missing field `host` at line 1 column 2");
}

TEST_F(AccountRowsTest, FolderRows) {
    insert(kId1);
    // The special, counts and parent arguments are SQL literals with their own quotes, and counts
    // holds two values, unread then total. The id doubles as the path, which gives each folder a
    // path of its own.
    auto folder = [&](const std::string& id, const std::string& special, const std::string& counts,
                      const std::string& parent) {
        exec(*db_,
             "INSERT INTO folders (id, account_id, name, path, special_type, unread_count, "
             "total_count, parent_id) VALUES ('" +
                 id + "', '" + kId1 + "', 'Name', '" + id + "', " + special + ", " + counts + ", " +
                 parent + ")");
    };
    folder(kId1, "'\"Inbox\"'", "3, 4294967295", "NULL");
    // Its parent is the folder inserted just above; with foreign keys in force the two cannot
    // change places.
    folder(kId2, "'Inbox'", "0, 0", std::string("'") + kId1 + "'");
    folder(kId3, "'{\"Sent\":null}'", "0, 0", "NULL");
    folder("22222222-2222-4222-8222-222222222222", "NULL", "-1, 0", "NULL");
    // A damaged parent reference, as only a connection without foreign keys could store it.
    exec(*db_, "PRAGMA foreign_keys=OFF");
    folder("33333333-3333-4333-8333-333333333333", "'\"Trash\"'", "0, 0", "'parent?'");
    // Switching enforcement on again does not check rows already stored, so the damaged one stays
    // for the read below.
    exec(*db_, "PRAGMA foreign_keys=ON");

    auto inbox = read_folder(kId1);
    ASSERT_TRUE(inbox) << inbox.error().message;
    EXPECT_EQ(inbox->special, SpecialFolder::Inbox);
    EXPECT_EQ(inbox->unread_count, 3u);
    EXPECT_EQ(inbox->total_count, 4294967295u);
    EXPECT_FALSE(inbox->parent_id);

    auto bare = read_folder(kId2);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->special);  // the bare word is no role
    EXPECT_EQ(bare->parent_id, *Uuid::parse(kId1));

    EXPECT_EQ(read_folder(kId3)->special, SpecialFolder::Sent);

    auto negative = read_folder("22222222-2222-4222-8222-222222222222");
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message, "Integer -1 out of range at index 5");

    auto parent = read_folder("33333333-3333-4333-8333-333333333333");
    ASSERT_FALSE(parent);
    // Only the start is compared, since the rest is the wording of the UUID parser.
    EXPECT_EQ(parent.error().message.rfind("Conversion error from type Text at index: 7, ", 0), 0u);

    // The role lookup binds the writer's text.
    auto by_role = none_if_no_rows(
        query_row(*db_,
                  "SELECT " + std::string(kFolderColumns) +
                      " FROM folders WHERE account_id = ?1 AND special_type = ?2 LIMIT 1",
                  {kId1, serialize_special_folder(SpecialFolder::Inbox)}, map_folder_row));
    ASSERT_TRUE(by_role);
    ASSERT_TRUE(*by_role);
    // Folder kId2 belongs to the same account but stores Inbox without the JSON quotes, so it does
    // not equal the bound text and cannot be the row found.
    EXPECT_EQ((*by_role)->id, *Uuid::parse(kId1));
}

}  // namespace
}  // namespace wf::storage
