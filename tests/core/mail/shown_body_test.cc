// The HTML body the reader's frame gets, read from a real database file: ordinary mail as
// stored, a body whose tree would hold the page for minutes rebuilt within the bounds, and the
// stored message itself left whole (a reply or a draft still reads every byte of it).
#include <gtest/gtest.h>

#include <string>

#include "core/mail/listing.h"
#include "core/sync/stored_inbox.h"
#include "mime/html_text.h"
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

    Uuid add(std::optional<std::string> html, std::optional<std::string> text = "text") {
        Email e;
        e.id = Uuid::random_v4();
        e.account_id = stored_.account.id;
        e.folder_id = stored_.inbox.id;
        e.subject = "s";
        e.body_text = std::move(text);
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

// A plain-text body reaches the reader's page cut as well: 30 MB of lines, or one line of 10 MB,
// held its layout for as long as the nested cells did. The HTML rendering the message was
// stored with is made anew of what is kept, so the page still shows it as the text it is; the
// stored message keeps every byte.
TEST_F(ShownBodies, APlainTextBodyIsCutAndItsRenderingMadeOfWhatIsKept) {
    std::string lines;
    while (lines.size() < 30'000'000) lines += "A line of a very long plain message & more\r\n";
    const std::string one_line(10'000'000, 'x');
    struct Case {
        std::string what;
        std::string text;
        bool rendered;  // stored with its HTML rendering, as a plain-text message is
        bool cut;
    } cases[] = {
        {"30 MB of lines", lines, true, true},
        {"one line of 10 MB", one_line, true, true},
        {"30 MB of lines, no HTML body", lines, false, true},
        {"a short text", "Hello\r\nthere <you>", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> html =
            c.rendered ? std::optional<std::string>(mime::text_to_html(c.text)) : std::nullopt;
        const Uuid id = add(html, c.text);
        const auto shown = shown_email_body(path_, id);
        ASSERT_TRUE(shown) << storage::format_storage_error(shown.error());
        EXPECT_EQ(shown->simplified, c.cut);
        ASSERT_TRUE(shown->body_text);
        if (c.cut) {
            EXPECT_LE(shown->body_text->size(), 256u * 1024);
            EXPECT_GT(shown->body_text->size(), 192u * 1024);
            EXPECT_EQ(c.text.compare(0, shown->body_text->size(), *shown->body_text), 0);
        } else {
            EXPECT_EQ(shown->body_text, c.text);
        }
        if (c.rendered) {
            ASSERT_TRUE(shown->body_html);
            EXPECT_EQ(*shown->body_html, mime::text_to_html(*shown->body_text));
        } else {
            EXPECT_FALSE(shown->body_html);
        }
        const auto stored = get_email(path_, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->body_text, c.text);
        EXPECT_EQ(stored->body_html, html);
    }
    // Beside an HTML body of its own, a long text is cut, and the HTML body is what is shown.
    const auto both = shown_email_body(path_, add("<p>Hello</p>", lines));
    ASSERT_TRUE(both);
    EXPECT_FALSE(both->simplified);
    EXPECT_EQ(both->body_html, "<p>Hello</p>");
    EXPECT_LE(both->body_text->size(), 256u * 1024);
}

// What the reader takes with a message: each body cut to the bytes it asks for, at a character's
// boundary, so megabytes never cross into its page; shorter bodies, and the stored copy, whole.
TEST_F(ShownBodies, TheReadersCopyCarriesEachBodyCutToWhatItAsksFor) {
    const std::string long_text(3'000'000, 'x');
    const std::string long_html = nested_cells(200000);
    // Three-byte characters: the cut at 1,000 bytes would fall inside one.
    std::string wide;
    while (wide.size() < 2000) wide += "\u20ac";
    struct Case {
        std::string what;
        std::optional<std::string> text, html;
        std::size_t limit;
    } cases[] = {
        {"a long text beside a long HTML body", long_text, long_html, 1024 * 1024},
        {"a long text alone", long_text, std::nullopt, 1024 * 1024},
        {"bodies within the limit", "short", "<p>short</p>", 1024 * 1024},
        {"a cut inside a character", wide, std::nullopt, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Uuid id = add(c.html, c.text);
        const auto read = get_email_to_read(path_, id, c.limit);
        ASSERT_TRUE(read) << storage::format_storage_error(read.error());
        for (const auto& [body, stored] : {std::pair{read->body_text, c.text},
                                           std::pair{read->body_html, c.html}}) {
            ASSERT_EQ(body.has_value(), stored.has_value());
            if (!stored) continue;
            if (stored->size() <= c.limit) {
                EXPECT_EQ(*body, *stored);
                continue;
            }
            EXPECT_LE(body->size(), c.limit);
            EXPECT_GT(body->size(), c.limit - 3);
            EXPECT_EQ(stored->compare(0, body->size(), *body), 0);
        }
        if (c.text == wide) EXPECT_EQ(read->body_text->size() % 3, 0u) << "a character was cut";
        const auto whole = get_email(path_, id);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->body_text, c.text);
        EXPECT_EQ(whole->body_html, c.html);
    }
    const auto missing = get_email_to_read(path_, Uuid::random_v4(), 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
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
