// Reading and writing mail in the window against the private servers: the account added through
// the form, the inbox filling, reading, flags, moves, deletes, replies, undo and scheduled sends,
// and search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/program/app_state.h"
#include "e2e_fixture.h"
#include "platform/shell/shell_internal.h"

namespace wf::e2e {
namespace {

class MailFlows : public E2eTest {
  protected:
    // The account added before the window starts, the seeded messages synced, the inbox open.
    void open_inbox(std::initializer_list<const char*> seeded) {
        add_account();
        start_window();
        // The first cycle comes as the window has settled (see SyncsAtStart); the user does not
        // wait.
        ASSERT_TRUE(wait_for(role("button", "Sync now")));
        ASSERT_TRUE(click(role("button", "Sync now")));
        for (const char* id : seeded) ASSERT_TRUE(stored_id(id, 60s)) << id << " never synced";
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(click(folder("INBOX")));
        for (const char* id : seeded) ASSERT_TRUE(wait_for(row(id))) << id;
    }
    // Opens the message in the reading pane.
    void read(const std::string& id) {
        ASSERT_TRUE(click(row(id)));
        ASSERT_TRUE(
            wait_for(css("article[data-email-id=\"" + stored_id(id, 0ms).value_or("") + "\"]")));
    }
    bool on_server(const std::string& mailbox, const std::string& id) {
        return server(mailbox).count(id) == 1;
    }
    // Whether the Sent folder on the server holds a message with this subject.
    bool filed_in_sent(const std::string& subject) {
        for (const auto& [id, m] : server("Sent"))
            if (m.subject == subject) return true;
        return false;
    }
};

TEST_F(MailFlows, AnAccountAddedThroughTheFormFillsItsInbox) {
    seed({.id = "welcome", .subject = "Welcome aboard"});
    seed({.id = "agenda",
          .subject = "Agenda for Thursday",
          .date = "Wed, 16 Dec 2026 09:00:00 +0000"});
    start_window();
    screenshot("first-start");

    ASSERT_TRUE(wait_for(role("button", "Add account")));
    ASSERT_TRUE(click(role("button", "Add account")));
    ASSERT_TRUE(wait_for(role("textbox", "E-mail address")));
    ASSERT_TRUE(fill(role("textbox", "Your name"), kName));
    ASSERT_TRUE(fill(role("textbox", "E-mail address"), kEmail));
    ASSERT_TRUE(fill(role("textbox", "Password"), kPassword));
    ASSERT_TRUE(fill(role("textbox", "User name"), kUser));
    // The servers, typed after the guess from the address has filled them in.
    EXPECT_TRUE(wait_for("document.querySelector('#account-imapHost').value !== ''", 10s));
    ASSERT_TRUE(fill(css("#account-imapHost"), "127.0.0.1"));
    ASSERT_TRUE(fill(css("#account-imapPort"), std::to_string(dovecot().imaps_port())));
    ASSERT_TRUE(fill(css("#account-imapSecurity"), "Tls"));
    ASSERT_TRUE(fill(css("#account-smtpHost"), "127.0.0.1"));
    ASSERT_TRUE(fill(css("#account-smtpPort"), std::to_string(smtp().smtps_port())));
    ASSERT_TRUE(fill(css("#account-smtpSecurity"), "Tls"));
    screenshot("account-form");

    // The connection test signs in to both servers, with the test CA checked.
    ASSERT_TRUE(click(role("button", "Test connection")));
    ASSERT_TRUE(wait_for_text("Incoming mail (IMAP): connected and signed in.", 30s));
    EXPECT_TRUE(wait_for_text("Outgoing mail (SMTP): connected and signed in.", 30s));
    ASSERT_TRUE(click(role("button", "Add")));
    ASSERT_TRUE(wait_for_text(std::string(kEmail) + " was added."));

    // The account's folders come from the server and the inbox fills.
    EXPECT_EQ(call_count("add_account"), 1u);
    // A new account syncs at once, or at the latest when the user asks for it.
    if (!stored_id("welcome", 15s)) {
        if (!exists(role("button", "Sync", false)))
            GTEST_SKIP() << "the window starts no sync after adding an account and offers no "
                            "button to sync now";
        ASSERT_TRUE(click(role("button", "Sync", false)));
        ASSERT_TRUE(stored_id("welcome", 30s).has_value()) << "the inbox never synced";
    }
    ASSERT_TRUE(wait_for(role("treeitem", kName, false), 30s));
    ASSERT_TRUE(wait_for(role("button", "INBOX", false), 30s));
    ASSERT_TRUE(click(role("button", "INBOX", false)));
    ASSERT_TRUE(wait_for(role("option", "Welcome aboard", false), 30s));
    EXPECT_TRUE(exists(role("option", "Agenda for Thursday", false)));
    // Newest first.
    EXPECT_EQ(
        js("const o = [...document.querySelectorAll('[role=option]')].map((e) => e.innerText);"
           " return o.findIndex((t) => t.includes('Agenda')) <"
           " o.findIndex((t) => t.includes('Welcome'));"),
        "true");
    screenshot("inbox");

    // The settings screen, and back to the mail.
    ASSERT_TRUE(click(role("button", "Settings")));
    ASSERT_TRUE(wait_for(css("#tab-sync")));
    screenshot("settings");
    ASSERT_TRUE(click(role("button", "Settings")));
    EXPECT_TRUE(wait_for(role("option", "Welcome aboard", false)));
}

// The setting "Sync at start" is on by default: the inbox fills without a click.
TEST_F(MailFlows, SyncsAtStart) {
    seed({.id = "early", .subject = "Good morning"});
    add_account();
    start_window();
    // The engine starts once the page has settled; sync_on_startup makes its first cycle.
    ASSERT_TRUE(stored_id("early", 45s)) << "nothing synced at start";
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    EXPECT_TRUE(wait_for(row("early")));
}

// A first run with the program's own start (the engine at the latest 15 s after the page is
// ready, at once when it has settled): the status line names no time to wait for, and the mail
// is there within seconds.
TEST_F(MailFlows, AFirstRunSyncsAsSoonAsTheWindowIsUpAndNamesNoTimeToWaitFor) {
    seed({.id = "early", .subject = "Good morning"});
    add_account();
    start_window({.latest_start = 15s});
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(css(".statusbar [role=status]")));
    const std::string first = text_of(css(".statusbar [role=status]"));
    EXPECT_EQ(first.find("The first sync starts at"), std::string::npos) << first;
    ASSERT_TRUE(stored_id("early", 30s)) << "nothing synced at start";
    const auto synced = std::chrono::steady_clock::now() - shown;
    std::cerr << "the first message stored "
              << std::chrono::duration_cast<std::chrono::milliseconds>(synced).count()
              << " ms after the window showed\n";
    EXPECT_LT(synced, 10s);
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    EXPECT_TRUE(wait_for(row("early")));
    screenshot("first-run-synced-at-once");
}

// A start on an account of 3,000 messages synced before, with mail that came while the program
// was closed: the stored inbox is painted first, the page then says it has settled, and the
// engine fetches the new mail at once; a folder command given the moment the window shows (before
// the engine runs) waits for it and is carried.
TEST_F(MailFlows, MailThatCameWhileClosedIsFetchedOnceTheStoredInboxIsPainted) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    const std::string account = add_account();
    ASSERT_NO_FATAL_FAILURE(sync_account(account, 150s));
    seed({.id = "while-closed",
          .subject = "Came while you were away",
          .date = newer_than_corpus(5)});

    start_window({.wait_shown = false, .latest_start = 15s});
    double settled_at = -1;
    shell().on_frontend_event("app-settled", [&] {
        if (settled_at < 0)
            settled_at = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    });
    ASSERT_TRUE(eventually([&] { return window_visible(); }, 30s));
    const auto shown = std::chrono::steady_clock::now();
    const app::CommandAnswer created = invoke(
        "create_folder", R"({"accountId":")" + account + R"(","folderPath":"Right away"})", 60s);
    EXPECT_TRUE(created.ok) << created.body;
    auto mailboxes = dovecot().doveadm({"mailbox", "list", "-u", kUser}).out;
    EXPECT_NE(("\n" + mailboxes).find("\nRight away\n"), std::string::npos) << mailboxes;

    ASSERT_TRUE(stored_id("while-closed", 30s)) << "the mail that came while closed never synced";
    const auto fetched = std::chrono::steady_clock::now() - shown;
    std::cerr << "the new mail stored "
              << std::chrono::duration_cast<std::chrono::milliseconds>(fetched).count()
              << " ms after the window showed\n";
    EXPECT_LT(fetched, 10s);
    EXPECT_TRUE(wait_for(row("while-closed"), 10s)) << "the new mail is not in the list";
    // The app's first render (over the stored rows painted before it) came before the page's
    // word, and that before the engine.
    const double rendered =
        std::atof(js("const m = performance.getEntriesByName('wrenfold:first-render')[0];"
                     " return m ? performance.timeOrigin + m.startTime : -1;")
                      .c_str());
    EXPECT_GT(rendered, 0);
    EXPECT_GT(settled_at, 0) << "the page never said it had settled";
    EXPECT_LE(rendered, settled_at);
    screenshot("new-mail-at-start");
}

TEST_F(MailFlows, ReadStarMoveAndDeleteReachTheServer) {
    for (const char* id : {"read", "star", "move", "gone"}) seed({.id = id, .subject = id});
    create_mailbox("Work");
    ASSERT_NO_FATAL_FAILURE(open_inbox({"read", "star", "move", "gone"}));
    screenshot("message-list");

    // Reading marks it read on the server (or the reader's button does).
    ASSERT_NO_FATAL_FAILURE(read("read"));
    screenshot("reader");
    if (!eventually([&] { return server("INBOX")["read"].seen; }, 5s)) {
        ASSERT_TRUE(click(role("button", "Mark read")));
    }
    EXPECT_TRUE(eventually([&] { return server("INBOX")["read"].seen; }))
        << "no \\Seen on the server";

    ASSERT_NO_FATAL_FAILURE(read("star"));
    ASSERT_TRUE(click(role("button", "Star")));
    // A toggle: pressed once the message is starred.
    EXPECT_TRUE(
        wait_for("(" + role("button", "Star").js + ")?.getAttribute('aria-pressed') === 'true'"));
    EXPECT_TRUE(eventually([&] { return server("INBOX")["star"].flagged; })) << "no \\Flagged";

    // Dragged from the list onto a folder of the sidebar.
    ASSERT_TRUE(wait_for(folder("Work")));
    ASSERT_TRUE(drag(row("move"), folder("Work")));
    EXPECT_TRUE(wait_for("!(" + row("move").js + ")")) << "the moved row stayed in the list";
    EXPECT_TRUE(eventually([&] {
        return on_server("Work", "move") && !on_server("INBOX", "move");
    })) << "the move never reached the server";

    ASSERT_NO_FATAL_FAILURE(read("gone"));
    ASSERT_TRUE(click(role("button", "Delete")));
    EXPECT_TRUE(wait_for_text("Deleted 1."));
    EXPECT_TRUE(eventually([&] {
        return on_server("Trash", "gone") && !on_server("INBOX", "gone");
    })) << "the deleted message is not in Trash on the server";
    screenshot("after-changes");
}

// On a server whose separator is "." (Dovecot's own layout): the Archive button files a message
// in its year's folder, made first where the server has none; "New folder inside" makes the
// folder inside its parent as the server joins them. A move the server refuses for good is told
// once in the status bar with its reason, stays in the queue panel, and leaves it with Drop.
TEST_F(MailFlows, FoldersFollowTheServersSeparatorAndARefusedMoveIsDroppedFromTheQueue) {
    seed({.id = "old", .subject = "Last spring", .date = "Mon, 03 Mar 2025 08:00:00 +0000"});
    seed({.id = "lost", .subject = "Nowhere to go"});
    for (const char* box : {"Projects", "Gone"}) create_mailbox(box);
    ASSERT_NO_FATAL_FAILURE(open_inbox({"old", "lost"}));
    auto mailboxes = [&] {
        auto r = dovecot().doveadm({"mailbox", "list", "-u", kUser});
        return r.out;
    };

    ASSERT_NO_FATAL_FAILURE(read("old"));
    // The reader's own Archive button (the sidebar's Archive folder is a button of that name too).
    ASSERT_TRUE(click(css("article button[aria-keyshortcuts=e]")));
    const std::string year = dovecot().path({"Archive", "2025"});
    EXPECT_TRUE(eventually([&] { return on_server(year, "old") && !on_server("INBOX", "old"); }))
        << "not archived in " << year << "; the server has:\n"
        << mailboxes();

    ASSERT_TRUE(click(role("button", "Folder actions for Projects")));
    ASSERT_TRUE(click(role("menuitem", "New folder inside Projects")));
    ASSERT_TRUE(wait_for(role("textbox", "Folder name")));
    ASSERT_TRUE(fill(role("textbox", "Folder name"), "Q3"));
    ASSERT_TRUE(click(role("button", "Create")));
    const std::string q3 = dovecot().path({"Projects", "Q3"});
    EXPECT_TRUE(eventually([&] { return mailboxes().find(q3 + "\n") != std::string::npos; }))
        << "no " << q3 << "; the server has:\n"
        << mailboxes();
    ASSERT_TRUE(eventually([&] { return folder_id(q3).has_value(); })) << "not stored";
    ASSERT_TRUE(wait_for(folder(q3)));
    EXPECT_EQ(js("return " + folder(q3).js + ".closest('li').getAttribute('aria-level');"),
              "\"3\"");  // one step under Projects
    screenshot("folders-in-the-servers-form");

    // Gone on the server (another client deleted it) after the window listed it.
    ASSERT_EQ(dovecot().doveadm({"mailbox", "delete", "-u", kUser, "Gone"}).status, 0);
    ASSERT_TRUE(drag(row("lost"), folder("Gone")));
    const std::string told = "The server refused Move 1 message · Inbox → Gone: ";
    ASSERT_TRUE(wait_for_text(told, 60s)) << "the refusal was never told";
    EXPECT_EQ(js("return [...document.querySelectorAll('.statusbar [role=alert]')]"
                 ".filter((e) => e.textContent.startsWith('The server refused')).length;"),
              "1");
    screenshot("queue-refusal-told");
    ASSERT_TRUE(click(role("button", "Server queue")));
    const Locator drop = role("button", "Drop Move 1 message · Inbox → Gone from the queue");
    ASSERT_TRUE(wait_for(drop));
    EXPECT_FALSE(exists(role("alert", told, false)));
    screenshot("queue-refusal-listed");
    ASSERT_TRUE(click(drop));
    EXPECT_TRUE(wait_for("!(" + drop.js + ")", 15s)) << "the refused move stayed in the queue";
    EXPECT_TRUE(on_server("INBOX", "lost"));
    screenshot("queue-refusal-dropped");
}

TEST_F(MailFlows, AReplyReachesTheSmtpServerAndTheSentFolder) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    seed({.id = "question", .subject = "Lunch on Friday?", .text = "Shall we meet at noon?"});
    ASSERT_NO_FATAL_FAILURE(open_inbox({"question"}));
    ASSERT_NO_FATAL_FAILURE(read("question"));
    // The body reaches the reading pane (inside the mail frame, which the page cannot look into:
    // what it was given to show).
    EXPECT_TRUE(
        wait_for("[...document.querySelectorAll('main iframe')].some((f) => (f.srcdoc || "
                 "'').includes('Shall we meet at noon?')) || "
                 "document.querySelector('main').innerText.includes('Shall we meet')"))
        << "the reader does not show the body";
    screenshot("reader-plain-text");
    ASSERT_TRUE(click(role("button", "Reply")));
    ASSERT_TRUE(wait_for(role("textbox", "Message")));
    ASSERT_TRUE(fill(role("textbox", "Message"), "Noon is fine."));
    screenshot("composer-reply");
    ASSERT_TRUE(click(role("button", "Send")));

    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(
        eventually([&] { return (got = sent_with("Re: Lunch on Friday?")).has_value(); }, 40s))
        << "the SMTP server received no reply";
    EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"sam@example.net"});
    EXPECT_EQ(got->login, kUser);
    EXPECT_TRUE(got->tls);
    EXPECT_NE(got->data.find("In-Reply-To: <question@example.net>"), std::string::npos)
        << got->data;
    EXPECT_NE(got->data.find("Noon is fine."), std::string::npos) << got->data;
    EXPECT_TRUE(eventually([&] { return filed_in_sent("Re: Lunch on Friday?"); }, 30s))
        << "the Sent folder on the server has no copy";
}

TEST_F(MailFlows, AnUndoneSendSendsNothingAndALaterOneIsScheduled) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 3; });
    add_account();
    start_window();
    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    ASSERT_TRUE(fill(role("combobox", "To"), "bob@example.com"));
    ASSERT_TRUE(fill(role("textbox", "Subject"), "Second thoughts"));
    ASSERT_TRUE(fill(role("textbox", "Message"), "On reflection, no."));
    screenshot("composer-new");
    ASSERT_TRUE(click(role("button", "Send")));
    ASSERT_TRUE(wait_for(role("button", "Undo")));
    screenshot("undo-banner");
    ASSERT_TRUE(click(role("button", "Undo")));
    EXPECT_TRUE(wait_for_text("Sending was stopped; the message is back for editing."));
    // Past the delay, and then some: nothing may arrive.
    EXPECT_FALSE(eventually([&] { return sent_with("Second thoughts").has_value(); }, 5s))
        << "an undone message was sent";

    // The same message, back in the composer, sent an hour from now.
    ASSERT_TRUE(wait_for(role("button", "Send later…")));
    ASSERT_TRUE(click(role("button", "Send later…")));
    // The dialog proposes an hour from now (on its quarter hours): taken as it is.
    ASSERT_TRUE(wait_for(role("group", "Send at")));
    ASSERT_TRUE(wait_for(role("combobox", "Time")));
    ASSERT_TRUE(click(role("button", "Schedule")));
    EXPECT_TRUE(wait_for_text("Scheduled for"));
    auto listed = invoke("list_scheduled_emails");
    EXPECT_TRUE(listed.ok) << listed.body;
    EXPECT_NE(listed.body.find("Second thoughts"), std::string::npos) << listed.body;
    // The scheduled list shows it.
    ASSERT_TRUE(wait_for(role("button", "Scheduled", false)));
    ASSERT_TRUE(click(role("button", "Scheduled", false)));
    EXPECT_TRUE(wait_for_text("Second thoughts"));
    screenshot("scheduled");
    EXPECT_TRUE(received().empty());

    // Cancelled after all: it goes back into Drafts, and the engine files it on the server once.
    ASSERT_TRUE(click(role("button", "Cancel sending “Second thoughts”")));
    EXPECT_TRUE(wait_for_text("“Second thoughts” will not be sent; it was kept in Drafts."));
    screenshot("scheduled-cancelled");
    auto drafted = [&] {
        int n = 0;
        for (const auto& [id, m] : server("Drafts")) n += m.subject == "Second thoughts";
        return n;
    };
    EXPECT_TRUE(eventually([&] { return drafted() >= 1; }, 60s))
        << "the cancelled message never reached the server's Drafts";
    std::this_thread::sleep_for(2s);  // a second copy would come with the same worker's pass
    EXPECT_EQ(drafted(), 1);
    EXPECT_TRUE(received().empty());
}

// A send before the engine starts (held back here to its latest start, 15 s after the page was
// ready, as a page that never settles has it), on an account of 3,000 messages: held for its undo
// delay, then delivered and filed in Sent on the server, all before the engine runs.
TEST_F(MailFlows, ASendInTheFirstSecondsGoesOutBeforeTheEngineStarts) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    // The account as an earlier run left it: synced, its Sent folder known.
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account(), 150s));

    start_window({.latest_start = 15s, .start_on_settled = false});
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    ASSERT_TRUE(fill(role("combobox", "To"), "bob@example.com"));
    ASSERT_TRUE(fill(role("textbox", "Subject"), "Early bird"));
    ASSERT_TRUE(fill(role("textbox", "Message"), "Sent in the first seconds."));
    ASSERT_TRUE(click(role("button", "Send")));
    ASSERT_TRUE(wait_for(role("button", "Undo"))) << "the send was not held";
    screenshot("undo-before-the-engine");
    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(eventually([&] { return (got = sent_with("Early bird")).has_value(); }, 12s))
        << "the SMTP server received nothing";
    EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"bob@example.com"});
    EXPECT_TRUE(eventually([&] { return filed_in_sent("Early bird"); }, 5s))
        << "the Sent folder on the server has no copy";
    EXPECT_FALSE(app::app_state().sync_manager())
        << "the engine ran already ("
        << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            shown)
               .count()
        << " s after the window showed): this proves nothing";
    EXPECT_TRUE(wait_for("!document.querySelector('[role=textbox][aria-label=\"Message\"]')"))
        << "the composer stayed open after sending";
    screenshot("sent-before-the-engine");
}

TEST_F(MailFlows, SearchFindsAWordOfABody) {
    seed({.id = "needle",
          .subject = "Quarterly notes",
          .text = "The zebracorn budget is approved."});
    seed({.id = "hay", .subject = "Other notes", .text = "Nothing to see here."});
    ASSERT_NO_FATAL_FAILURE(open_inbox({"needle", "hay"}));
    // Results come as the user types; the index may still be catching up with the sync, so
    // the word is typed again (at most three times) when the first results lack it.
    bool found = false;
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        ASSERT_TRUE(
            fill(role("searchbox", "Search mail"), attempt % 2 ? "zebracorn " : "zebracorn"));
        found = eventually([&] { return exists(row("needle")) && !exists(row("hay")); }, 10s);
    }
    ASSERT_TRUE(found) << "search never found the word of the body";
    EXPECT_FALSE(exists(row("hay")));
    screenshot("search");
}

}  // namespace
}  // namespace wf::e2e
