// What every serious mail client does, in the window against a mailbox a user has (3,000
// generated messages in the inbox): Ctrl+A takes the whole folder and Delete moves all of it to
// the server's Trash; Space, Home and End in the list; the reader's buttons following the
// message.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <sstream>

#include "e2e_fixture.h"
#include "platform/shell/shell_internal.h"
#include "util/base64.h"

namespace wf::e2e {
namespace {

using platform::shell::js_string_literal;

constexpr int kCorpus = 3000;

class Everyday : public E2eTest {
  protected:
    // How many messages the server holds in the mailbox, as doveadm counts them.
    int server_count(const std::string& mailbox) {
        auto r = dovecot().doveadm({"mailbox", "status", "-u", kUser, "messages", mailbox});
        std::istringstream in(r.out);
        std::string word;
        while (in >> word)
            if (word.rfind("messages=", 0) == 0) return std::stoi(word.substr(9));
        return -1;
    }

    // The generated inbox and `mails` beside it, the account, the window, a first sync, and the
    // inbox shown with every seeded message listed.
    // Whole messages in `raw` go in after the generated ones too (the newest on the server).
    void open_inbox(const std::vector<SeedMail>& mails, const std::vector<std::string>& raw = {}) {
        ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 53));
        for (const auto& m : mails) ASSERT_NO_FATAL_FAILURE(seed(m));
        for (const auto& m : raw) ASSERT_NO_FATAL_FAILURE(seed_raw(m));
        add_account();
        start_window();
        ASSERT_TRUE(wait_for(role("button", "Sync now")));
        ASSERT_TRUE(click(role("button", "Sync now")));
        for (const auto& m : mails) ASSERT_TRUE(stored_id(m.id, 120s)) << m.id << " never synced";
        ASSERT_TRUE(eventually([&] { return folder_id("INBOX").has_value(); }, 120s));
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(mouse_click(folder("INBOX")));
        for (const auto& m : mails) ASSERT_TRUE(wait_for(row(m.id))) << m.id;
    }

    // The id of the message the reader shows ("" for none).
    std::string open_in_reader() {
        const std::string id = js("return document.querySelector('article[data-email-id]')"
                                  "?.dataset.emailId ?? '';");
        return id.size() >= 2 ? id.substr(1, id.size() - 2) : "";
    }

    // The id of the list's row at a position, 0 the first, -1 the last (scrolled into the page).
    std::string listed_at(int position) {
        const std::string id = js(
            "const box = document.querySelector('[role=listbox]');"
            " const n = Number(box.querySelector('[role=option]').getAttribute('aria-setsize'));"
            " const want = " +
            std::to_string(position) +
            " < 0 ? n : " + std::to_string(position + 1) +
            "; const row = box.querySelector(`[aria-posinset=\"${want}\"]`);"
            " return row?.dataset.emailId ?? '';");
        return id.size() >= 2 ? id.substr(1, id.size() - 2) : "";
    }

    bool selected(const Locator& row) {
        return js("return (" + row.js + ")?.getAttribute('aria-selected');") == "\"true\"";
    }
};

TEST_F(Everyday, CtrlATakesTheWholeFolderAndDeleteMovesAllOfItToTrash) {
    // A folder of its own beside the inbox: all of it is stored (fewer than a first sync keeps),
    // more than the list fetches at once.
    constexpr int kProjects = 1673;
    ASSERT_NO_FATAL_FAILURE(generate_folder("Projects", kProjects, 61));
    ASSERT_NO_FATAL_FAILURE(open_inbox({}));
    ASSERT_EQ(server_count("Projects"), kProjects);
    ASSERT_TRUE(eventually([&] { return folder_id("Projects").has_value(); }, 60s));
    ASSERT_TRUE(wait_for(folder("Projects"), 60s));
    ASSERT_TRUE(mouse_click(folder("Projects")));
    ASSERT_TRUE(wait_for_text("1,673 messages", 60s));
    const int rows_in_page = std::stoi(js("return document.querySelectorAll('[role=option]').length;"));
    EXPECT_LT(rows_in_page, kProjects);

    focus_window();
    ASSERT_TRUE(mouse_click(css("[role=listbox] [role=option]")));
    press({XK_Control_L, XK_a});
    ASSERT_TRUE(wait_for_text("All 1,673 selected", 20s));
    screenshot("select-all-1673");
    press({XK_Delete});
    EXPECT_TRUE(wait_for_text("Deleted 1,673.", 20s));
    screenshot("select-all-deleted");
    EXPECT_TRUE(eventually([&] { return server_count("Projects") == 0; }, 120s))
        << "the server's Projects still holds " << server_count("Projects");
    EXPECT_EQ(server_count("Trash"), kProjects);
}

TEST_F(Everyday, SpaceHomeEndAndTheReadersButtonsFollowTheMessage) {
    SeedMail note{.id = "note", .subject = "The plan for Friday",
                  .date = "Thu, 17 Dec 2026 08:00:00 +0000"};
    ASSERT_NO_FATAL_FAILURE(open_inbox({note}));
    const std::string note_id = stored_id("note", 0ms).value_or("");
    focus_window();
    ASSERT_TRUE(mouse_click(row("note")));
    ASSERT_TRUE(wait_for("document.querySelector('article[data-email-id=\"" + note_id + "\"]')"));
    EXPECT_TRUE(selected(row("note")));

    // Space takes the row at the cursor out of the selection, and puts it back.
    press({XK_space});
    EXPECT_TRUE(wait_for("(" + row("note").js + ")?.getAttribute('aria-selected') === 'false'", 5s))
        << "Space left the row selected";
    screenshot("space-out");
    press({XK_space});
    EXPECT_TRUE(wait_for("(" + row("note").js + ")?.getAttribute('aria-selected') === 'true'", 5s));

    // The reader's Star follows s, and a change made on the server.
    const Locator star = css("article button[aria-label='Star']");
    press({XK_s});
    EXPECT_TRUE(wait_for("(" + star.js + ")?.getAttribute('aria-pressed') === 'true'", 10s));
    EXPECT_TRUE(eventually([&] { return server("INBOX")["note"].flagged; }, 30s))
        << "no \\Flagged on the server";
    press({XK_u});
    EXPECT_TRUE(wait_for_text("Mark read", 10s));
    EXPECT_TRUE(eventually([&] { return !server("INBOX")["note"].seen; }, 30s));
    // Another client stars it off and reads it; the next sync brings that to the open reader.
    dovecot().doveadm({"flags", "remove", "-u", kUser, "\\Flagged", "mailbox", "INBOX", "header",
                       "Message-ID", "<note@example.net>"});
    dovecot().doveadm({"flags", "add", "-u", kUser, "\\Seen", "mailbox", "INBOX", "header",
                       "Message-ID", "<note@example.net>"});
    ASSERT_TRUE(click(role("button", "Sync now")));
    EXPECT_TRUE(wait_for("(" + star.js + ")?.getAttribute('aria-pressed') === 'false'", 60s))
        << "the reader's Star kept the old state";
    EXPECT_TRUE(wait_for_text("Mark unread", 20s));
    screenshot("reader-follows-server");

    // End and Home open the message they move to.
    ASSERT_TRUE(mouse_click(row("note")));
    press({XK_End});
    ASSERT_TRUE(eventually([&] {
        const std::string last = listed_at(-1);
        return !last.empty() && open_in_reader() == last;
    }, 30s)) << "End did not open the last message";
    screenshot("end-opens-last");
    press({XK_Home});
    ASSERT_TRUE(eventually([&] {
        const std::string first = listed_at(0);
        return !first.empty() && open_in_reader() == first;
    }, 30s)) << "Home did not open the first message";
}

// The base64 lines of the part named `filename` in a message as the SMTP server received it,
// decoded; none when there is no such part.
std::optional<std::string> part_named(const std::string& message, const std::string& filename) {
    const std::size_t named = message.find("filename=\"" + filename + "\"");
    if (named == std::string::npos) return std::nullopt;
    const std::size_t body = message.find("\r\n\r\n", named);
    if (body == std::string::npos) return std::nullopt;
    const std::size_t end = message.find("\r\n--", body + 4);
    std::string b64;
    for (char c : message.substr(body + 4, end - body - 4))
        if (c != '\r' && c != '\n') b64 += c;
    return base64_decode_strict(b64);
}

TEST_F(Everyday, AForwardCarriesTheOriginalsAttachmentByteForByte) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 0; });
    const std::string b64 = base64_encode(attachment_bytes());
    std::string wrapped;
    for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
    // Text and HTML as alternatives, the PDF beside them.
    const std::string original = (
        "From: Sam Sender <sam@example.net>\r\nTo: Alice Example <alice@example.org>\r\n"
        "Subject: The quarterly report\r\nMessage-ID: <report@example.net>\r\n"
        "Date: Thu, 17 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"mixed\"\r\n\r\n--mixed\r\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n--alt\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>The report is <b>attached</b>.</p>\r\n"
        "--alt--\r\n--mixed\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        wrapped + "--mixed--\r\n");
    ASSERT_NO_FATAL_FAILURE(open_inbox({}, {original}));
    ASSERT_TRUE(stored_id("report", 120s));
    ASSERT_TRUE(wait_for(row("report")));
    focus_window();
    ASSERT_TRUE(mouse_click(row("report")));
    ASSERT_TRUE(wait_for_text("The report is"));
    press({XK_f});
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    // The composer shows the file it carries, with a way to take it off.
    ASSERT_TRUE(wait_for(role("button", "Remove report.pdf"), 30s));
    ASSERT_NO_FATAL_FAILURE(type_into(role("combobox", "To"), "carol@example.com"));
    screenshot("forward-with-attachment");
    ASSERT_TRUE(mouse_click(role("button", "Send")));

    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(eventually([&] { return (got = sent_with("Fwd: The quarterly report")).has_value(); },
                           60s))
        << "the SMTP server received no forward";
    EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"carol@example.com"});
    EXPECT_NE(got->data.find("Content-Type: multipart/mixed"), std::string::npos) << got->data;
    const auto pdf = part_named(got->data, "report.pdf");
    ASSERT_TRUE(pdf) << got->data;
    EXPECT_EQ(*pdf, attachment_bytes()) << "the forwarded attachment is not the original's bytes";
    EXPECT_NE(got->data.find("The report is"), std::string::npos);
}

}  // namespace
}  // namespace wf::e2e
