// The HTML body the reader's frame gets, read from a real database file: ordinary mail as
// stored, a body whose tree would hold the page for minutes rebuilt within the bounds, and the
// stored message itself left whole (a reply or a draft still reads every byte of it).
#include <gtest/gtest.h>

#include <string>

#include "core/mail/listing.h"
#include "core/sync/stored_inbox.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "support/temp_dir.h"

namespace wf::core::mail {
namespace {

// The mail that froze the window: 50,000 cells, each a table inside the one before (1.6 MB).
std::string nested_cells(std::size_t levels) {
    std::string html = "<html><body>";
    for (std::size_t i = 0; i < levels; ++i) html += "<table><tr><td>c";
    for (std::size_t i = 0; i < levels; ++i) html += "</td></tr></table>";
    return html + "</body></html>";
}

class ShownBodies : public ::testing::Test {
  protected:
    ShownBodies()
        : path_(dir_.path() / "mail.db"),
          db_(storage::open_database(path_).value()),
          stored_(db_) {}

    Uuid add(std::optional<std::string> html) {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = stored_.account.id;
        e.folder_id = stored_.inbox.id;
        e.subject = "s";
        e.body_text = "text";
        e.body_html = std::move(html);
        e.date = Instant{1767261600, 0};
        e.message_id = "<" + e.id.to_string() + "@example.com>";
        e.imap_uid = ++uid_;
        e.body_fetched = true;
        auto r = storage::insert_synced_email(db_, e);
        EXPECT_TRUE(r && *r);
        return e.id;
    }

    testing::TempDir dir_;
    std::filesystem::path path_;
    storage::Connection db_;
    testing::StoredInbox stored_;
    std::uint32_t uid_ = 0;
};

TEST_F(ShownBodies, OrdinaryMailAsStoredAndTheFreezingMailRebuilt) {
    const std::string newsletter =
        "<html><head><style>p{color:red}</style></head><body><table><tr><td><p>Hello "
        "<b>you</b><br><a href=\"https://e.example/\">link</a></td></tr></table></body></html>";
    const std::string freezing = nested_cells(50000);
    ASSERT_GT(freezing.size(), 1500000u);

    const Uuid plain = add(newsletter);
    const auto shown = shown_email_body(path_, plain);
    ASSERT_TRUE(shown) << storage::format_storage_error(shown.error());
    EXPECT_EQ(shown->body_html, newsletter);
    EXPECT_FALSE(shown->simplified);

    const Uuid deep = add(freezing);
    const auto rebuilt = shown_email_body(path_, deep);
    ASSERT_TRUE(rebuilt) << storage::format_storage_error(rebuilt.error());
    EXPECT_TRUE(rebuilt->simplified);
    ASSERT_TRUE(rebuilt->body_html);
    EXPECT_LT(rebuilt->body_html->size(), 300u * 1024);
    // Flattened, not emptied: the cells' text is still there.
    EXPECT_NE(rebuilt->body_html->find("ccc"), std::string::npos);
    // The stored message is untouched: replies, forwards and drafts read it whole.
    const auto stored = get_email(path_, deep);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body_html, freezing);
}

TEST_F(ShownBodies, NoHtmlBodyAndAnUnknownMessage) {
    const auto none = shown_email_body(path_, add(std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->body_html);
    EXPECT_FALSE(none->simplified);

    const auto missing = shown_email_body(path_, Uuid::random_v4());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace wf::core::mail
