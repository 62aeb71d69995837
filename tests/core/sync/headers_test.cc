// Header records: what a header-built row carries, what is skipped, and the placeholder of a
// header the parser refuses; the Message-ID reader.
#include "core/sync/headers.h"

#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/repo_contact.h"
#include "stored_inbox.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

imap::FetchedHeader item(std::uint32_t uid, std::string raw, std::vector<std::string> flags = {}) {
    imap::FetchedHeader h;
    h.uid = uid;
    h.flags = std::move(flags);
    h.raw_header = std::move(raw);
    h.internal_date = Instant{1'700'000'000, 0};
    return h;
}

TEST(HeaderRecords, FieldsSkipsAndPlaceholders) {
    const Uuid account = Uuid::random_v4(), folder = Uuid::random_v4();
    std::vector<imap::FetchedHeader> items = {
        item(100, "Subject: old\r\n\r\n"),  // not above last_uid
        item(121, "From: Ann <ann@example.org>\r\nSubject: Hello\r\nMessage-ID: <a@x>\r\n\r\n",
             {"Seen", "Flagged"}),
        item(122, ""),  // nothing the parser can read
        item(123, "Subject: no date\r\n\r\n"),
    };
    items[1].size = 4321;
    std::uint32_t highest = 0;
    auto records = build_header_records(items, account, folder, 120, highest);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(highest, 123u);

    const Email& hello = records[0].email;
    EXPECT_EQ(records[0].uid, 121u);
    EXPECT_EQ(hello.imap_uid, 121u);
    EXPECT_EQ(hello.account_id, account);
    EXPECT_EQ(hello.folder_id, folder);
    EXPECT_EQ(hello.subject, "Hello");
    EXPECT_EQ(hello.from.email, "ann@example.org");
    EXPECT_TRUE(hello.flags.seen);
    EXPECT_TRUE(hello.flags.starred);
    EXPECT_EQ(hello.size, 4321u);
    EXPECT_FALSE(hello.body_fetched);
    EXPECT_FALSE(hello.body_text);
    EXPECT_TRUE(hello.attachments.empty());

    // The refused header still makes a row that can be found and opened.
    const Email& unreadable = records[1].email;
    EXPECT_EQ(unreadable.imap_uid, 122u);
    EXPECT_EQ(unreadable.body_text, std::string(kUnreadableBodyText));
    EXPECT_EQ(unreadable.date, (Instant{1'700'000'000, 0}));  // the arrival time

    EXPECT_EQ(records[2].email.date, (Instant{1'700'000'000, 0}));  // no Date: INTERNALDATE
    EXPECT_EQ(records[2].email.size, 0u);

    // A first sync (last UID 0) takes every item.
    highest = 0;
    EXPECT_EQ(build_header_records(items, account, folder, 0, highest).size(), 4u);
}

TEST(HeaderRecords, TheMessageIdReader) {
    struct Case {
        const char* raw;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"MESSAGE-ID: <Up@Case>\r\n\r\n", "<Up@Case>"},
        {"Subject: x\r\nMessage-Id:\r\n <folded@x>\r\nTo: y\r\n", "<folded@x>"},
        {"Message-ID: <a@x>\r\nX-Other: <b@x>\r\n", "<a@x>"},
        {"Subject: none\r\n\r\n", std::nullopt},
        {"Message-ID:   \r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_message_id_header(c.raw), c.id) << c.raw;
}

// A sender already in the address book under the lower-cased spelling an import stores is
// not added again when a message spells it with capitals.
TEST(HeaderRecords, SendersMatchImportedContactsWhateverTheirCase) {
    wf::testing::TempDir dir;
    auto db = storage::open_database(dir.path() / "wrenfold.db");
    ASSERT_TRUE(db);
    wf::testing::StoredInbox stored(*db);
    Contact imported;
    imported.id = Uuid::random_v4();
    imported.email = "ann.lee@example.org";
    imported.name = "Ann (imported)";
    ASSERT_TRUE(storage::upsert_contact(*db, imported));
    std::vector<imap::FetchedHeader> items = {
        item(1,
             "From: \"Ann Lee\" <Ann.Lee@Example.org>\r\nTo: bob@example.org\r\n"
             "Message-ID: <1@x>\r\n\r\n"),
    };
    std::uint32_t highest = 0;
    auto records = build_header_records(items, stored.account.id, stored.inbox.id, 0, highest);
    ASSERT_TRUE(store_header_records(*db, records, stored.account.id, "INBOX", 0, highest));
    auto contacts = storage::list_contacts(*db);
    ASSERT_TRUE(contacts);
    ASSERT_EQ(contacts->size(), 2u);
    EXPECT_EQ((*contacts)[0].email, "ann.lee@example.org");
    EXPECT_EQ((*contacts)[0].name, "Ann (imported)");
    EXPECT_EQ((*contacts)[1].email, "bob@example.org");
}

}  // namespace
}  // namespace wf::core::sync
