// What every serious mail client does, in the window against a mailbox a user has (3,000
// generated messages in the inbox): Ctrl+A takes the whole folder and Delete moves all of it to
// the server's Trash; Space, Home and End in the list; the reader's buttons following the
// message.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "support/notification_server.h"
#include "platform/window_driver.h"
#include "support/process.h"
#include "support/temp_dir.h"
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
    pictures("select-all-1673");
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
    pictures("reader-follows-server");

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
    pictures("forward-with-attachment");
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

// The save dialog opens in the downloads folder the desktop names, and a name typed with its
// extension over the proposed one (the dialog selects the proposed name without its extension)
// is not given the extension twice; where that name is taken, the dialog asks again with it.
TEST_F(Everyday, TheSaveDialogOpensInDownloadsAndTakesANameTypedWithItsExtension) {
    namespace fs = std::filesystem;
    const fs::path downloads = use_downloads_folder("Downloads");
    fs::create_directories(home() / "cwd");
    ASSERT_EQ(::chdir((home() / "cwd").c_str()), 0);
    use_recording_browser({"application/pdf"});
    ASSERT_NO_FATAL_FAILURE(
        open_inbox({}, {message_with_attachment("Thu, 31 Dec 2026 10:00:00 +0000")}));
    ASSERT_TRUE(stored_id("report", 120s));
    ASSERT_TRUE(wait_for(row("report")));
    ASSERT_TRUE(click(row("report")));
    ASSERT_TRUE(wait_for(role("button", "Save report.pdf")));

    auto name_in = [](GtkWindow* dialog) {
        gchar* n = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        std::string out = n ? n : "";
        g_free(n);
        return out;
    };
    auto folder_of = [](GtkWindow* dialog) {
        gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        std::string out = f ? f : "";
        g_free(f);
        return out;
    };
    ASSERT_TRUE(click(role("button", "Save report.pdf")));
    GtkWindow* dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(folder_of(dialog), downloads.string());
    focus(dialog);
    type("minutes.pdf");  // over the selected "report"
    screenshot_screen("save-dialog-name-typed-with-extension");
    type("\n");
    ASSERT_TRUE(eventually([&] { return fs::exists(downloads / "minutes.pdf"); }, 30s))
        << "minutes.pdf was not written";
    EXPECT_EQ(testing::read_file(downloads / "minutes.pdf"), attachment_bytes());
    EXPECT_FALSE(fs::exists(downloads / "minutes.pdf.pdf"));
    EXPECT_FALSE(fs::exists(home() / "cwd" / "minutes.pdf"));

    // The same name again: the dialog asks with that name, so replacing it is the user's call.
    ASSERT_TRUE(eventually([&] { return !file_dialog_open(); }, 10s));
    ASSERT_TRUE(click(role("button", "Save report.pdf")));
    dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog);
    focus(dialog);
    type("minutes.pdf\n");
    ASSERT_TRUE(testing::pump_until(
        [&] {
            GtkWindow* now = wait_for_file_dialog(100ms);
            return now && name_in(now) == "minutes.pdf";
        },
        10s))
        << "the dialog did not ask again with the name that is taken";
    screenshot_screen("save-dialog-asks-again");
    focus(wait_for_file_dialog());
    press({XK_Escape});
    EXPECT_TRUE(eventually([&] { return !file_dialog_open(); }, 10s));
    EXPECT_FALSE(fs::exists(downloads / "minutes.pdf.pdf"));
}

// A forward being written at 1000×800 with an 18 px font: the message has room beside the
// sidebar and the list (both narrower while it is written, both still there to click), its text
// is in view without scrolling, and Send is free.
TEST_F(Everyday, TheComposerHasRoomAtASmallWindowWithALargeFont) {
    change_settings([](AppSettings& s) { s.font_size = 18; });
    SeedMail note{.id = "note", .subject = "The plan for Friday", .text = "Shall we meet at nine?",
                  .date = "Thu, 31 Dec 2026 08:00:00 +0000"};
    ASSERT_NO_FATAL_FAILURE(open_inbox({note}));
    ASSERT_TRUE(click(row("note")));
    ASSERT_TRUE(wait_for_text("Shall we meet at nine?"));
    focus_window();
    press({XK_f});
    ASSERT_TRUE(wait_for(role("textbox", "Message")));
    const std::string room = R"((() => {
        const body = document.querySelector('#compose-body');
        const b = body.getBoundingClientRect();
        const send = [...document.querySelectorAll('.compose .actions button')].pop();
        const s = send.getBoundingClientRect();
        const list = document.querySelector('.message-list').getBoundingClientRect();
        return JSON.stringify({width: Math.round(b.width), top: Math.round(b.top),
          bottom: Math.round(Math.min(b.bottom, s.top)), inner: innerHeight,
          send: s.bottom <= innerHeight &&
            document.elementFromPoint(s.left + s.width / 2, s.top + s.height / 2) === send,
          list: Math.round(list.width)});
      })())";
    struct Want {
        WindowSize size;
        int min_width;
        bool list_beside;
    };
    for (const Want want : {Want{{1000, 800}, 520, true}, Want{{1400, 900}, 700, true}}) {
        ASSERT_TRUE(resize(want.size));
        idle(300ms);
        const auto got = nlohmann::json::parse(js("return " + room + ";"), nullptr, false);
        ASSERT_FALSE(got.is_discarded());
        const auto r = nlohmann::json::parse(got.get<std::string>(), nullptr, false);
        SCOPED_TRACE(r.dump());
        EXPECT_GE(r["width"].get<int>(), want.min_width) << "the message is a sliver";
        // Its first lines show without scrolling: some 120 px of it above the footer.
        EXPECT_GE(r["bottom"].get<int>() - r["top"].get<int>(), 120);
        EXPECT_TRUE(r["send"].get<bool>()) << "Send is covered or out of view";
        EXPECT_EQ(r["list"].get<int>() >= 200, want.list_beside);
    }
    pictures("composer-room");
    // Another message clicked leaves the composer (its draft kept), and the list has its width.
    ASSERT_TRUE(resize({1000, 800}));
    ASSERT_TRUE(mouse_click(row("note")));
    ASSERT_TRUE(wait_for("!document.querySelector('form.compose')", 10s));
    EXPECT_TRUE(wait_for("document.querySelector('.message-list').getBoundingClientRect().width > 290", 5s));
}

// The account form's check fails on the password: the field to change has the focus, and "Save
// anyway" is in view where it appears, at both window sizes.
TEST_F(Everyday, TheAccountFormsSaveAnywayIsInViewWhenItAppears) {
    change_settings([](AppSettings& s) { s.font_size = 18; });
    start_window();
    ASSERT_TRUE(resize({1000, 800}));
    focus_window();
    ASSERT_TRUE(wait_for(role("button", "Add account")));
    ASSERT_TRUE(mouse_click(role("button", "Add account")));
    ASSERT_TRUE(wait_for(role("textbox", "E-mail address")));
    ASSERT_NO_FATAL_FAILURE(type_account_form("not-the-password"));
    ASSERT_TRUE(mouse_click(role("button", "Add")));
    ASSERT_TRUE(wait_for(role("button", "Save anyway"), 30s));
    EXPECT_TRUE(wait_for("document.activeElement?.id === 'account-password'", 5s));
    const std::string in_view =
        "(() => { const b = " + role("button", "Save anyway").js +
        "; const d = b.closest('.dialog').getBoundingClientRect(); const r = "
        "b.getBoundingClientRect(); return r.top >= d.top && r.bottom <= d.bottom && r.bottom <= "
        "innerHeight && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) "
        "=== b; })()";
    for (const WindowSize size : {WindowSize{1000, 800}, WindowSize{1400, 900}}) {
        ASSERT_TRUE(resize(size));
        idle(300ms);
        EXPECT_TRUE(wait_for(in_view, 5s)) << "Save anyway is out of view at " << size.width;
    }
    pictures("account-save-anyway", in_view);
    ASSERT_TRUE(mouse_click(role("button", "Save anyway")));
    EXPECT_TRUE(wait_for_text(std::string(kEmail) + " was added."));
}

// A failure is shown once, in plain words, with the server's own text behind Details: a sync of
// an account whose server is away, and a folder the server refuses to create (the dialog keeps
// its width whatever the server says).
TEST_F(Everyday, AFailureIsShownOnceInPlainWordsWithTheServersTextBehindDetails) {
    add_account();
    start_window();
    ASSERT_TRUE(eventually([&] { return folder_id("INBOX").has_value(); }, 120s));
    ASSERT_TRUE(wait_for_text("Last synced ", 60s));
    const std::string account = std::string("Account actions for ") + kEmail;

    dovecot().stop();
    ASSERT_TRUE(click(role("button", account)));
    ASSERT_TRUE(click(role("menuitem", "Sync this account")));
    ASSERT_TRUE(wait_for(css(".failure-banner details"), 60s));
    const std::string banner = text_of(css(".failure-banner .failure-words"));
    EXPECT_EQ(banner, "That did not work: The server could not be reached.") << banner;
    const std::string details =
        js("return document.querySelector('.failure-banner details code').textContent;");
    EXPECT_NE(details.find("IMAP"), std::string::npos) << details;
    // The server's text is in the page once: behind Details, not in the status bar as well.
    const std::string raw = details.substr(1, details.size() - 2);
    EXPECT_EQ(js("return document.body.innerText.split(" + js_string_literal(raw.substr(0, 30)) +
                 ").length - 1;"),
              "0")  // Details is closed: its text is not shown
        << "the server's text shows outside Details";
    EXPECT_EQ(text_of(css(".statusbar")).find(raw.substr(0, 20)), std::string::npos)
        << text_of(css(".statusbar"));
    pictures("failure-in-plain-words");
    ASSERT_TRUE(click(css(".failure-banner summary")));
    EXPECT_TRUE(wait_for("document.querySelector('.failure-banner details').open"));
    screenshot("failure-details-open");
    ASSERT_TRUE(click(role("button", "Dismiss")));

    // A folder the server refuses: in its own layout a name holds no "/" (one that is there
    // already is no refusal: what was asked for is so).
    dovecot().restart();
    ASSERT_TRUE(click(role("button", std::string("New folder in ") + kEmail)));
    ASSERT_TRUE(wait_for(role("textbox", "Folder name")));
    ASSERT_TRUE(fill(role("textbox", "Folder name"), "Plans/2027"));
    ASSERT_TRUE(click(role("button", "Create")));
    ASSERT_TRUE(wait_for(css(".dialog [role=alert]"), 60s));
    const std::string said = text_of(css(".dialog [role=alert] .failure-words"));
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(said.find("IMAP:"), std::string::npos) << said;
    EXPECT_LE(std::stoi(js("return Math.round(document.querySelector('.dialog').getBoundingClientRect().width);")),
              640);
    pictures("folder-dialog-failure");
}

// Mail arriving while the window is hidden in the tray: one notification for the batch, with
// its senders and subjects and a count beyond five, none for a newsletter the shield sorts out;
// a click shows the window with the newest message open.
TEST_F(Everyday, NewMailIsAnnouncedOnceAndAClickOpensIt) {
    testing::NotificationServer daemon(WF_PYTHON);
    ASSERT_TRUE(daemon.ready()) << "python-dbusmock's notification daemon did not start";
    change_settings([](AppSettings& s) { s.close_to_tray = true; });
    ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 53));
    create_mailbox("Staging");
    add_account();
    start_window();
    ASSERT_TRUE(eventually([&] { return folder_id("INBOX").has_value(); }, 120s));
    // The first sync has ended once its counts are in the status bar; the engine had started
    // before it.
    ASSERT_TRUE(wait_for_text("Last synced ", 120s));
    const auto engine_started_before = std::chrono::steady_clock::now();
    gtk_window_close(shell().main_window());
    ASSERT_TRUE(eventually([&] { return !window_visible(); }, 5s)) << "not hidden to the tray";

    // The engine passes over pushes of its first 30 s; after them IDLE brings new mail at once.
    const auto quiet_until = engine_started_before + 32s;
    if (std::chrono::steady_clock::now() < quiet_until)
        idle(std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until -
                                                                    std::chrono::steady_clock::now()));
    const std::size_t before = daemon.calls().size();

    // A newsletter alone: sorted out by the shield, so nothing to announce.
    seed({.id = "digest",
          .subject = "Weekly digest",
          .from = "Garden Club <newsletter@garden.example>",
          .date = "Thu, 31 Dec 2026 09:00:00 +0000"});
    ASSERT_TRUE(stored_id("digest", 60s)) << "the push never brought the newsletter";
    idle(3s);
    EXPECT_EQ(daemon.calls().size(), before) << daemon.calls().back().summary;

    // Six messages at once (moved in together, as a delivery of several does).
    for (int i = 1; i <= 6; ++i)
        seed({.id = "news-" + std::to_string(i),
              .subject = "Update " + std::to_string(i),
              .from = "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.net>",
              .date = "Thu, 31 Dec 2026 1" + std::to_string(i) + ":00:00 +0000"},
             "Staging");
    ASSERT_EQ(dovecot().doveadm({"move", "-u", kUser, "INBOX", "mailbox", "Staging", "all"}).status,
              0);
    ASSERT_TRUE(stored_id("news-6", 60s)) << "the push never brought the six";
    ASSERT_TRUE(eventually([&] { return daemon.calls().size() > before; }, 30s))
        << "no notification of the new mail";
    idle(3s);
    const auto shown = daemon.calls();
    ASSERT_EQ(shown.size(), before + 1) << "more than one notification for one batch";
    const auto& notice = shown.back();
    EXPECT_EQ(notice.summary, "6 new messages");
    EXPECT_NE(notice.body.find("Person 6: Update 6"), std::string::npos) << notice.body;
    EXPECT_NE(notice.body.find("and 1 more"), std::string::npos) << notice.body;
    EXPECT_EQ(notice.body.find("digest"), std::string::npos) << notice.body;
    EXPECT_EQ(notice.actions, 2u);  // the default action: a click opens it

    // Clicked: the window comes back with the newest of them open.
    ASSERT_TRUE(daemon.click(static_cast<std::uint32_t>(shown.size())));
    ASSERT_TRUE(eventually([&] { return window_visible(); }, 10s)) << "the window stayed hidden";
    const std::string newest = stored_id("news-6", 0ms).value_or("?");
    EXPECT_TRUE(wait_for("document.querySelector('article[data-email-id=\"" + newest + "\"]')",
                         20s))
        << "the clicked message did not open";
    idle(500ms);
    pictures("notification-clicked-opens");
}

}  // namespace
}  // namespace wf::e2e
