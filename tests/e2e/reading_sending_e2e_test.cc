// Reading, answering and drafts in the window, against a mailbox a user has: 3,000 generated
// messages in the inbox beside the few the flows work on. A plain-text mail reads with its own
// line breaks, a reply marks the original answered on the server, a draft left by clicking
// elsewhere lands in the server's Drafts, opens again in the composer, and goes when it is sent,
// and a draft left while the server is away waits in the server queue and lands once it is back.
// Ending the program with the composer open (the tray's Quit, SIGTERM) keeps the draft with the
// last keys typed; its server copy lands at once, or at the next start of the real program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "platform/shell/shell_config.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shell_rules.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_operations.h"
#include "support/eventually.h"
#include "support/process.h"
#include "util/log.h"
#include "util/uuid.h"

namespace wf::e2e {
namespace {

constexpr int kCorpus = 3000;

class ReadingAndSending : public E2eTest {
  protected:
    // The generated inbox, then the messages of the flow (dated after it, so the newest and on the
    // first page), the account, the window, and the inbox synced and shown.
    void open_full_inbox(const std::vector<SeedMail>& mails) {
        ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 47));
        for (const auto& m : mails) ASSERT_NO_FATAL_FAILURE(seed(m));
        add_account();
        start_window();
        ASSERT_TRUE(wait_for(role("button", "Sync now")));
        ASSERT_TRUE(click(role("button", "Sync now")));
        for (const auto& m : mails) ASSERT_TRUE(stored_id(m.id, 90s)) << m.id << " never synced";
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(click(folder("INBOX")));
        for (const auto& m : mails) ASSERT_TRUE(wait_for(row(m.id))) << m.id;
    }
};

TEST_F(ReadingAndSending, APlainTextMailReadsWithItsOwnBreaksAndAReplyMarksItAnswered) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    SeedMail letter{.id = "paragraphs",
                    .subject = "Thursday",
                    .text =
                        "Dear Ann,\r\n\r\nThe plan holds for Thursday.\r\nWe meet at the "
                        "station at nine.\r\n\r\nBest,\r\nBob",
                    .from = "Bob Baker <bob@example.net>",
                    .date = newer_than_corpus(10)};
    ASSERT_NO_FATAL_FAILURE(open_full_inbox({letter}));
    screenshot("reading-inbox-3000");

    ASSERT_TRUE(click(row("paragraphs")));
    // A plain-text letter reads as the text it is (in the theme's colours, not in the mail frame).
    ASSERT_TRUE(wait_for("document.querySelector('article .mail-text')"));
    const std::string shown =
        js("return document.querySelector('article .mail-text').textContent;");
    // One break per line end, a blank line between paragraphs, no carriage return left.
    EXPECT_NE(shown.find(R"(Dear Ann,\n\nThe plan holds for Thursday.\nWe meet)"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find(R"(\r)"), std::string::npos) << shown;
    EXPECT_FALSE(exists(css("main iframe")));
    idle(500ms);  // painted
    screenshot("reading-plain-text-paragraphs");

    ASSERT_TRUE(click(role("button", "Reply")));
    ASSERT_TRUE(wait_for(role("textbox", "Message")));
    ASSERT_TRUE(fill(role("textbox", "Message"), "Nine suits me."));
    screenshot("reading-reply-composer");
    ASSERT_TRUE(click(role("button", "Send")));

    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(eventually([&] { return (got = sent_with("Re: Thursday")).has_value(); }, 40s))
        << "the SMTP server received no reply";
    // The quote is the letter's lines behind "> ", nothing added in front of them.
    for (const char* line : {"\r\n> Dear Ann,\r\n", "\r\n> The plan holds for Thursday.\r\n",
                             "\r\n> We meet at the station at nine.\r\n", "\r\n> Bob"})
        EXPECT_NE(got->data.find(line), std::string::npos) << line << "\n" << got->data;
    EXPECT_EQ(got->data.find(">  "), std::string::npos) << got->data;

    // The original is marked answered on the server, not only in the window.
    EXPECT_TRUE(eventually([&] { return server("INBOX")["paragraphs"].answered; }, 30s))
        << "no \\Answered on the server's original";
    EXPECT_FALSE(server("INBOX")["paragraphs"].flagged);
    screenshot("reading-after-reply");
}

TEST_F(ReadingAndSending, ADraftLeftByClickingElsewhereReachesDraftsAndOpensAgainToBeSent) {
    change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; });
    ASSERT_NO_FATAL_FAILURE(open_full_inbox(
        {{.id = "elsewhere", .subject = "Something else", .date = newer_than_corpus(10)}}));
    const std::string subject = "Half-written plan";

    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    ASSERT_TRUE(fill(role("combobox", "To"), "carol@example.com"));
    ASSERT_TRUE(fill(role("textbox", "Subject"), subject));
    ASSERT_TRUE(fill(role("textbox", "Message"), "First thoughts."));
    // A file dropped on the composer, as from the file manager.
    ASSERT_EQ(js("const dt = new DataTransfer();"
                 " dt.items.add(new File(['Z\\u00fcrich, 3 \\u20ac\\n'], 'notes.txt',"
                 " {type: 'text/plain'}));"
                 " const form = document.querySelector('form.compose');"
                 " form.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true,"
                 " cancelable: true})); return dt.files.length;"),
              "1");
    ASSERT_TRUE(wait_for_text("notes.txt"));
    screenshot("draft-composer");

    // Clicking another message leaves the composer; what was written goes to the server.
    ASSERT_TRUE(mouse_click(row("elsewhere")));
    ASSERT_TRUE(wait_for(
        css("article[data-email-id=\"" + stored_id("elsewhere", 0ms).value_or("") + "\"]")));
    EXPECT_TRUE(eventually([&] { return drafts_on_server(subject) == 1; }, 30s))
        << "the draft never reached the server's Drafts";

    // Opened from Drafts, it continues in the composer with what it had.
    ASSERT_TRUE(wait_for(folder("Drafts")));
    ASSERT_TRUE(mouse_click(folder("Drafts")));
    ASSERT_TRUE(wait_for(role("option", subject, false)));
    ASSERT_TRUE(mouse_click(role("option", subject, false)));
    ASSERT_TRUE(wait_for("window.__e2e.role('textbox', 'Subject', true)?.value === " +
                         platform::shell::js_string_literal(subject)));
    EXPECT_FALSE(exists(role("button", "Reply"))) << "the draft opened in the reader";
    EXPECT_TRUE(wait_for_text("carol@example.com"));
    EXPECT_TRUE(wait_for_text("notes.txt"));
    EXPECT_NE(text_of(role("textbox", "Message")).find("First thoughts."), std::string::npos);
    screenshot("draft-continued");

    ASSERT_TRUE(fill(role("textbox", "Message"), "Second thoughts. "));
    ASSERT_TRUE(click(role("button", "Send")));
    std::optional<testing::ReceivedMessage> got;
    ASSERT_TRUE(eventually([&] { return (got = sent_with(subject)).has_value(); }, 40s))
        << "the continued draft was never delivered";
    EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"carol@example.com"});
    EXPECT_NE(got->data.find("First thoughts."), std::string::npos) << got->data;
    EXPECT_NE(got->data.find("Second thoughts."), std::string::npos) << got->data;
    // The file came back from the server copy and leaves saying its charset.
    const std::size_t file = got->data.find("name=\"notes.txt\"");
    ASSERT_NE(file, std::string::npos) << got->data;
    const std::size_t header = got->data.rfind("Content-Type:", file);
    ASSERT_NE(header, std::string::npos);
    const std::string type = got->data.substr(header, file - header);
    EXPECT_EQ(type.rfind("Content-Type: text/plain; charset=utf-8", 0), 0u) << type;

    // Sent, the draft goes from the server and from the store.
    EXPECT_TRUE(eventually([&] { return drafts_on_server(subject) == 0; }, 30s))
        << "the sent draft stayed in the server's Drafts";
    const auto drafts = folder_id("Drafts");
    ASSERT_TRUE(drafts);
    EXPECT_TRUE(eventually(
        [&] {
            auto db = storage::open_database(database());
            if (!db) return false;
            auto ids = storage::list_folder_email_ids_by_date(*db, *Uuid::parse(*drafts));
            if (!ids) return false;
            for (const Uuid& id : *ids)
                if (auto e = storage::get_email_by_id(*db, id); e && e->subject == subject)
                    return false;
            return true;
        },
        10s))
        << "the sent draft stayed in the local Drafts";
    // The composer has closed and the Drafts list no longer shows it.
    EXPECT_TRUE(wait_for("!document.querySelector('form.compose')"));
    EXPECT_TRUE(wait_for("!(" + role("option", subject, false).js + ")"))
        << "the Drafts list still shows the sent draft";
    screenshot("draft-sent");
}

// The server goes away while a message is being written; leaving the composer keeps the draft,
// the server queue says its copy is waiting, and once the server is back the copy lands there
// once, with the draft's own row on it.
TEST_F(ReadingAndSending, ADraftLeftWhileTheServerIsAwayLandsOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(open_full_inbox(
        {{.id = "elsewhere", .subject = "Something else", .date = newer_than_corpus(10)}}));
    const std::string subject = "Written offline";
    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    ASSERT_TRUE(fill(role("combobox", "To"), "dave@example.com"));
    ASSERT_TRUE(fill(role("textbox", "Subject"), subject));
    ASSERT_TRUE(fill(role("textbox", "Message"), "Typed on the train."));

    dovecot().stop();
    ASSERT_TRUE(mouse_click(row("elsewhere")));
    const auto drafts = folder_id("Drafts");
    ASSERT_TRUE(drafts);
    auto kept = [&]() -> std::optional<Email> {
        auto db = storage::open_database(database());
        if (!db) return std::nullopt;
        auto ids = storage::list_folder_email_ids_by_date(*db, *Uuid::parse(*drafts));
        if (!ids) return std::nullopt;
        for (const Uuid& id : *ids)
            if (auto e = storage::get_email_by_id(*db, id); e && e->subject == subject) return *e;
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return kept().has_value(); }, 20s)) << "the draft was not kept";
    // Saved, not failed: the status line tells of no failed draft.
    idle(1s);
    EXPECT_EQ(js("return document.body.innerText.includes('The draft could not be saved');"),
              "false");

    // The queue says, in its own words, that the draft waits for the server.
    ASSERT_TRUE(click(role("button", "Server queue")));
    ASSERT_TRUE(wait_for_text("Save draft · Drafts", 30s)) << "the queue does not show the draft";
    screenshot("draft-offline-queued");

    dovecot().restart();
    EXPECT_TRUE(eventually([&] { return drafts_on_server(subject) == 1; }, 120s))
        << "the draft never reached the server once it was back";
    auto on_server = server("Drafts");
    int copies = 0;
    for (const auto& [id, m] : on_server) copies += m.subject == subject;
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(eventually([&] { return kept() && kept()->imap_uid.has_value(); }, 20s))
        << "the landed copy is not the draft's row";
    // Neither waiting nor under way any more (a passing failure before stays in the list of
    // recent ones).
    EXPECT_TRUE(
        wait_for("(() => { const p = document.querySelector('#queue-panel');"
                 " return !!p && !p.innerText.includes('Now: Save draft') &&"
                 " ![...p.querySelectorAll('li li')].some("
                 "(li) => li.innerText.trim() === 'Save draft · Drafts'); })()",
                 30s))
        << "the queue still shows the draft waiting";
    screenshot("draft-offline-landed");
}

// The program ended while a message is being written: the keys typed last, not yet saved by the
// pause after typing, are in the kept draft.
class EndingWithTheComposerOpen : public E2eTest {
  protected:
    // The account synced far enough to know its Drafts folder, and the composer open with a
    // recipient and a subject.
    void open_composer(const std::string& subject) {
        account_ = add_account();
        start_window();
        ASSERT_TRUE(eventually([&] { return folder_id("Drafts").has_value(); }, 60s))
            << "the account's folders never synced";
        ASSERT_TRUE(click(role("button", "Compose")));
        ASSERT_TRUE(wait_for(role("combobox", "To")));
        ASSERT_TRUE(fill(role("combobox", "To"), "erin@example.com"));
        ASSERT_TRUE(fill(role("textbox", "Subject"), subject));
    }

    // Keys typed into the message as a person types them.
    // Types into the message and waits until the page has the keys (they come through the X
    // server, while a quit or a signal comes by another way and could overtake them): what is
    // then kept is what the user saw written, not yet saved by the composer's own pause.
    void type_into_message(const std::string& text) {
        focus_window();
        const Locator message = role("textbox", "Message");
        ASSERT_TRUE(mouse_click(message));
        type(text);
        ASSERT_TRUE(wait_for("((" + message.js + ")?.innerText || (" + message.js +
                                 ")?.value || '').includes(" +
                                 platform::shell::js_string_literal(text) + ")",
                             10s))
            << "the page never showed the typed text";
    }

    std::optional<Email> stored_draft(const std::string& subject) {
        const auto drafts = folder_id("Drafts");
        auto db = storage::open_database(database());
        if (!drafts || !db) return std::nullopt;
        auto ids = storage::list_folder_email_ids_by_date(*db, *Uuid::parse(*drafts));
        if (!ids) return std::nullopt;
        for (const Uuid& id : *ids)
            if (auto e = storage::get_email_by_id(*db, id); e && e->subject == subject) return *e;
        return std::nullopt;
    }

    // The server copies of the account's drafts, whole.
    std::string server_drafts() {
        return dovecot().doveadm({"fetch", "-u", kUser, "text", "mailbox", "Drafts"}).out;
    }

    std::size_t open_server_operations() {
        auto db = storage::open_database(database());
        auto account = Uuid::parse(account_);
        if (!db || !account) return 0;
        auto open = storage::count_open_operations(*db, *account);
        return open ? *open : 0;
    }

    std::string program_log() {
        log::flush();
        std::string all;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(data_dir() / "logs", ec)) {
            std::ifstream in(f.path());
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    // Runs the main loop until the shell has let the program end; false after `limit`.
    bool ends_within(std::chrono::milliseconds limit) {
        return eventually([&] { return shell().ended(); }, limit);
    }

    std::string account_;
};

// The window's program has ended: its single-instance name goes with its process, which here
// is the test's and stays. The name is given up by hand so that the next start is a first
// instance, not a hand-over to a program that has ended.
bool give_up_instance_name() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", platform::shell::kApplicationId), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 released = 0;
    if (r) {
        g_variant_get(r, "(u)", &released);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    // 1: released; 2: no one had it.
    return released == 1 || released == 2;
}

// Waits for a child to exit within `limit`; its wait status, or nothing (then it is killed).
std::optional<int> exit_of(pid_t child, std::chrono::milliseconds limit) {
    int status = 0;
    if (wf::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit,
                                50ms))
        return status;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return std::nullopt;
}

// Quit from the tray, with the window hidden there and the server away: the draft is kept with
// its last keys, its server copy waits in the queue, and the real program's next start carries
// it to the server's Drafts; a SIGTERM then ends that program as Quit does.
TEST_F(EndingWithTheComposerOpen, QuitFromTheTrayKeepsTheLastKeysAndTheNextStartCarriesThem) {
    change_settings([](AppSettings& s) { s.close_to_tray = true; });
    const std::string subject = "Written before quitting";
    ASSERT_NO_FATAL_FAILURE(open_composer(subject));
    dovecot().stop();
    ASSERT_NO_FATAL_FAILURE(type_into_message("Last words"));
    gtk_window_close(shell().main_window());
    ASSERT_TRUE(eventually([&] { return !window_visible(); }, 5s)) << "not hidden to the tray";
    shell().handle_tray_menu_event(platform::shell::kTrayQuitId);
    ASSERT_TRUE(ends_within(platform::shell::kKeepDraftsWait + 5s));
    EXPECT_NE(program_log().find("The page has kept its drafts"), std::string::npos)
        << "the end did not wait for the page's answer";

    const auto kept = stored_draft(subject);
    ASSERT_TRUE(kept) << "no draft was kept";
    EXPECT_NE(kept->body_text.value_or("").find("Last words"), std::string::npos)
        << kept->body_text.value_or("");
    EXPECT_EQ(open_server_operations(), 1u) << "the server copy does not wait in the queue";
    end_window();

    // The next start: the real program, on the same data, with the server back.
    dovecot().restart();
    ASSERT_TRUE(give_up_instance_name());
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(WF_DESKTOP_PATH, WF_DESKTOP_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // Its engine starts once the window has painted its first screen; the queue goes first.
    const bool landed =
        eventually([&] { return server_drafts().find("Last words") != std::string::npos; }, 120s);
    EXPECT_TRUE(eventually([&] { return open_server_operations() == 0; }, 30s))
        << "the server copy is still queued";
    ::kill(child, SIGTERM);
    const auto status = exit_of(child, 20s);
    ASSERT_TRUE(landed) << "the draft never reached the server's Drafts";
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    int copies = 0;
    for (const auto& [id, m] : server("Drafts")) copies += m.subject == subject;
    EXPECT_EQ(copies, 1);
}

// SIGTERM (the session's end, kill) with the server there: the draft with its last keys is on
// the server by the time the program is let go.
TEST_F(EndingWithTheComposerOpen, SigtermKeepsTheLastKeysOnTheServer) {
    const std::string subject = "Written before SIGTERM";
    ASSERT_NO_FATAL_FAILURE(open_composer(subject));
    ASSERT_NO_FATAL_FAILURE(type_into_message("Final line"));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(ends_within(platform::shell::kKeepDraftsWait + 5s));
    EXPECT_FALSE(window_visible());

    const auto kept = stored_draft(subject);
    ASSERT_TRUE(kept) << "no draft was kept";
    EXPECT_NE(kept->body_text.value_or("").find("Final line"), std::string::npos)
        << kept->body_text.value_or("");
    EXPECT_NE(server_drafts().find("Final line"), std::string::npos)
        << "the server's Drafts lacks the last keys";
    EXPECT_EQ(open_server_operations(), 0u);
}

}  // namespace
}  // namespace wf::e2e
