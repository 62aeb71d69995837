// A person's day with the mail client, in the real window, against the private Dovecot (a
// generated inbox of 3,000 messages beside the few the day works on), the SMTP test server and
// Radicale. Every step is typed with XTest keys or clicked with the XTest pointer, and each one
// looks at what the servers or the store hold afterwards, not only at the screen: the account
// typed into the form, the first sync and the end of the list, plain, HTML and attachment mail
// (the attachment saved through the native save dialog), search as the user types, a reply, a
// star, an archive and a delete by keys, a change made while the server is away, a draft left,
// continued and sent, a rule acting on mail delivered later, an event on the calendar server, a
// contact, and the dark theme. The day runs once per window size; the main screens are kept as
// pictures in both themes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/program/settings_file.h"
#include "calendar/radicale.h"
#include "e2e_fixture.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shell_rules.h"
#include "search/index.h"
#include "storage/database.h"
#include "storage/repo_contact.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

// Xlib last: its macros clash with ordinary names.
#include <X11/keysym.h>

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;
using platform::shell::js_string_literal;

// Two steps check what the product does not do yet. Their checks run every time and print what
// they found ("[ waiting  ]"); set to true, a failed check fails the day as any other step does.
// - Search covers every stored message, not only those whose bodies were fetched: the rows shown
//   for a word of an old subject are exactly the stored messages whose subjects hold it.
constexpr bool kSearchCoversEveryStoredMessage = true;
// - The end of a folder's list tells how many older messages stay on the server (the server's
//   count less the stored one).
constexpr bool kListEndTellsOfOlderMail = true;

constexpr int kCorpus = 3000;
// The newest messages of a folder its first sync stores.
constexpr std::uint32_t kFirstSyncLimit = 2000;
// The list leaves these out of an inbox (the inbox shield), as the window asks for it.
const std::vector<std::string> kShielded = {"newsletter", "marketing"};

std::string name_of(WindowSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// A date `minutes` after the later of the corpus's end and now: later than every generated
// message, so the day's own messages are the first rows whatever the day it runs on.
std::string minutes_from_now(int minutes) {
    return newer_than_corpus(minutes);
}

// The last `n` lines of a text, joined by " | ".
std::string last_lines(const std::string& text, std::size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::string out;
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : " | ") + lines[i];
    return out;
}

// The lower-cased runs of ASCII letters and digits of a text; any other byte (a space, a
// punctuation mark, a byte of a non-ASCII letter) ends a run. For the day's words, which are
// ASCII, a run is exactly a word as the search reads it.
std::vector<std::string> ascii_words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            word += static_cast<char>(std::tolower(u));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

bool has_word(std::string_view text, const std::string& word) {
    const auto words = ascii_words(text);
    return std::find(words.begin(), words.end(), word) != words.end();
}

class ADay : public E2eTest, public ::testing::WithParamInterface<WindowSize> {
  protected:
    void TearDown() override {
        if (!chdir_back_.empty()) (void)::chdir(chdir_back_.c_str());
        E2eTest::TearDown();
    }

    // ----- pictures

    // WF_TEST_OUTPUT_DIR/e2e/day-SIZE-NN-NAME.png, numbered in the order of the day.
    void shot(const std::string& name) {
        char n[8];
        std::snprintf(n, sizeof n, "%02d", ++shots_);
        screenshot("day-" + name_of(GetParam()) + "-" + n + "-" + name);
    }
    // The screen as it is now in both themes (…-light, …-dark); the window keeps its own after.
    void both_themes(const std::string& name) {
        const std::string before = js("return document.documentElement.dataset.theme || 'light';");
        for (const char* theme : {"light", "dark"}) {
            js(std::string("document.documentElement.dataset.theme = '") + theme +
               "'; return true;");
            idle(250ms);
            shot(name + "-" + theme);
        }
        js("document.documentElement.dataset.theme = " + before + "; return true;");
        idle(100ms);
    }

    // ----- keys and pointer

    // Clicks into the composer's text and types at its end, or at its start (a reply's first
    // line, above the quote).
    void type_in_text(const Locator& field, const std::string& text, bool at_start = false) {
        ASSERT_TRUE(pointer_click(field));
        ASSERT_TRUE(eventually([&] { return focused(field); }, 5s)) << field.what;
        const unsigned long to = at_start ? XK_Home : XK_End;
        press({XK_Control_L, to});
        type(text);
    }
    bool show_view(const std::string& label) {
        return wait_for(role("button", label)) && pointer_click(role("button", label));
    }
    bool show_tab(const std::string& label) {
        return wait_for(role("tab", label)) && pointer_click(role("tab", label));
    }
    // The inbox in the list, scrolled to its top, with the row of the seeded message there.
    void back_to_inbox(const std::string& row_of) {
        ASSERT_TRUE(wait_for(folder("INBOX")));
        ASSERT_TRUE(pointer_click(folder("INBOX")));
        js("const b = document.querySelector('.message-list .scroller'); if (b) b.scrollTop = 0;"
           " return true;");
        ASSERT_TRUE(wait_for(row(row_of), 20s));
    }
    // Opens a message with a pointer click on its row and waits for the reader to show it.
    void open(const std::string& id) {
        ASSERT_TRUE(pointer_click(row(id)));
        ASSERT_TRUE(wait_for(
            css("main article[data-email-id=\"" + stored_id(id, 0ms).value_or("?") + "\"]")))
            << "the reader never showed " << id;
    }
    // Whether the document the mail frame was given (the page cannot look into the frame) holds
    // the text.
    bool frame_has(const std::string& text) {
        return js("const f = document.querySelector('main iframe');"
                  " return !!f && (f.srcdoc || '').includes(" +
                  js_string_literal(text) + ");") == "true";
    }

    // ----- servers and store

    // How many messages the server's mailbox holds; -1 when doveadm cannot say.
    long server_count(const std::string& mailbox) {
        auto r = dovecot().doveadm({"mailbox", "status", "-u", kUser, "messages", mailbox});
        const auto at = r.out.find("messages=");
        return r.status == 0 && at != std::string::npos ? std::stol(r.out.substr(at + 9)) : -1;
    }
    Uuid folder_uuid(const std::string& path) {
        auto id = folder_id(path);
        return id ? Uuid::parse(*id).value_or(Uuid{}) : Uuid{};
    }
    // How many messages of the folder the store holds, all of them or those the list shows.
    long stored_count(const std::string& path, bool as_listed = false) {
        auto db = storage::open_database(database());
        if (!db) return -1;
        const std::vector<std::string> none;
        auto n = storage::count_folder_emails(*db, folder_uuid(path), as_listed ? kShielded : none);
        return n ? static_cast<long>(*n) : -1;
    }
    std::vector<Email> stored_in(const std::string& path) {
        auto db = storage::open_database(database());
        if (!db) return {};
        const std::vector<std::string> none;
        auto all = storage::list_folder_emails(*db, folder_uuid(path), 100000, 0, false, none);
        return all ? *all : std::vector<Email>{};
    }
    std::optional<Email> stored_email(const std::string& message_id) {
        auto db = storage::open_database(database());
        if (!db) return std::nullopt;
        auto e = storage::get_email_by_message_id(*db, "<" + message_id + "@example.net>");
        return e && *e ? std::optional<Email>(**e) : std::nullopt;
    }
    // The account's waiting server changes that star or unstar the message.
    int queued_stars(const std::string& message_id) {
        auto db = storage::open_database(database());
        auto account = Uuid::parse(adopt_stored_account());
        if (!db || !account) return -1;
        auto open = storage::list_open_operations(*db, *account);
        if (!open) return -1;
        int n = 0;
        for (const auto& op : open->readable)
            if (const auto* flag = std::get_if<storage::FlagChangeOp>(&op.payload.value))
                n += flag->message_id == "<" + message_id + "@example.net>" &&
                     flag->starred.has_value();
        return n;
    }

    // Whether the search index (read as another reader of it would) finds the message by the word.
    bool index_holds(const std::string& word, const std::string& email_id) {
        auto index = search::open_index_read_only(data_dir() / "search_index");
        if (!index) return false;
        auto hits = search::search_free_text(*index, word, 100);
        if (!hits) return false;
        return std::any_of(hits->begin(), hits->end(), [&](const search::SearchHit& h) {
            return h.email_id.to_string() == email_id;
        });
    }

    // A word of the subjects of stored messages whose bodies were not fetched (old mail, the
    // ones the search index lacks until it covers every stored message), found in nothing else
    // of the generated mailbox: no body, no other header. Of those, the one in the most such
    // subjects, at most a dozen (so the whole result is read back). "" when there is none.
    std::string word_of_old_subjects(const std::vector<Email>& stored) {
        std::set<std::string> elsewhere;
        const fs::path cur = dovecot().dir() / "home" / kUser / "Maildir" / "cur";
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(cur, ec)) {
            std::istringstream lines(testing::read_file(f.path()));
            bool in_subject = false;
            for (std::string line; std::getline(lines, line);) {
                // A folded header line goes on with a space or tab.
                const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
                if (!folded) in_subject = line.rfind("Subject:", 0) == 0;
                if (in_subject) continue;
                // The lines of base64 attachments hold no words.
                if (line.size() > 60 && line.find(' ') == std::string::npos) continue;
                for (auto& w : ascii_words(line)) elsewhere.insert(std::move(w));
            }
        }
        std::map<std::string, int> old_subjects;  // word → stored messages not fetched
        for (const Email& e : stored) {
            if (e.body_fetched) continue;
            std::set<std::string> words;
            for (auto& w : ascii_words(e.subject))
                if (w.size() >= 4 && !elsewhere.count(w)) words.insert(w);
            for (const auto& w : words) ++old_subjects[w];
        }
        std::string best;
        std::size_t best_count = 0;
        for (const auto& [word, n] : old_subjects) {
            std::size_t all = 0;
            for (const Email& e : stored) all += has_word(e.subject, word);
            if (n >= 2 && all <= 12 && all > best_count) {
                best = word;
                best_count = all;
            }
        }
        return best;
    }

    // A step whose feature is not in the product yet: with `enforced` false its failure is
    // printed, not counted.
    void check_waiting(bool enforced, const std::string& step, const std::string& failure) {
        if (failure.empty()) {
            std::printf("[ waiting  ] %s: holds%s\n", step.c_str(),
                        enforced ? "" : " already; it can be switched on");
            return;
        }
        if (enforced)
            ADD_FAILURE() << step << ": " << failure;
        else
            std::printf("[ waiting  ] %s: not yet: %s\n", step.c_str(), failure.c_str());
    }

    std::string chdir_back_;
    int shots_ = 0;
};

TEST_P(ADay, FromTheFirstSyncToTheDarkTheme) {
    const auto day_began = std::chrono::steady_clock::now();
    auto step_times = std::vector<std::pair<std::string, double>>{};
    auto step_done = [&, last = day_began](const std::string& step) mutable {
        const auto now = std::chrono::steady_clock::now();
        step_times.emplace_back(step, std::chrono::duration<double>(now - last).count());
        last = now;
    };

    // The pictures of an earlier run at this size go: what is kept is this day's.
    {
        std::error_code ec;
        const std::string prefix = "day-" + name_of(GetParam()) + "-";
        for (const auto& f : fs::directory_iterator(fs::path(WF_TEST_OUTPUT_DIR) / "e2e", ec))
            if (f.path().filename().string().rfind(prefix, 0) == 0) fs::remove(f.path(), ec);
    }

    // ----- the mailbox, the calendar server and the desktop, before the window starts
    ASSERT_NO_FATAL_FAILURE(generate_inbox(kCorpus, 29));
    // The day's own mail, newest first in the list.
    ASSERT_NO_FATAL_FAILURE(seed({.id = "plain",
                                  .subject = "Thursday",
                                  .text = "Dear Alice,\r\n\r\nThe plan holds for Thursday.\r\n"
                                          "We meet at the station at nine.\r\n\r\nBob",
                                  .from = "Bob Baker <bob@example.net>",
                                  .date = minutes_from_now(10)}));
    ASSERT_NO_FATAL_FAILURE(seed({.id = "html",
                                  .subject = "Marmalade fair on Saturday",
                                  .html = "<h1>Marmalade fair</h1><p>Stalls open at <b>ten</b>.</p>"
                                          "<table><tr><td>Orange</td><td>3 &euro;</td></tr></table>"
                                          "<script>document.title = 'ran'</script>",
                                  .from = "Village Hall <hall@example.net>",
                                  .date = minutes_from_now(9)}));
    ASSERT_NO_FATAL_FAILURE(seed_raw(message_with_attachment(minutes_from_now(8))));
    ASSERT_NO_FATAL_FAILURE(
        seed({.id = "starme", .subject = "Keep this one", .date = minutes_from_now(7)}));
    ASSERT_NO_FATAL_FAILURE(seed({.id = "archiveme",
                                  .subject = "Marmalade recipe, done with",
                                  .text = "Oranges, sugar, patience.",
                                  .date = minutes_from_now(6)}));
    ASSERT_NO_FATAL_FAILURE(
        seed({.id = "deleteme", .subject = "Spam of the day", .date = minutes_from_now(5)}));
    ASSERT_NO_FATAL_FAILURE(
        seed({.id = "offline", .subject = "Star me on the train", .date = minutes_from_now(4)}));
    const int seeded = 7;
    create_mailbox("Receipts");

    testing::Radicale radicale({}, kEmail);
    ASSERT_TRUE(radicale.make_calendar("team"));
    // Both test CAs are trusted: the mail servers' and the calendar server's.
    const fs::path bundle = home() / "ca-bundle.pem";
    {
        std::ofstream out(bundle);
        out << testing::read_file(dovecot().ca_file()) << "\n"
            << testing::read_file(radicale.ca_file()) << "\n";
    }
    testing::ScopedEnv ca("SSL_CERT_FILE", bundle.c_str());

    ASSERT_NO_FATAL_FAILURE(change_settings([](AppSettings& s) { s.undo_send_delay_seconds = 1; }));
    // The save dialog opens in the current folder: the user's downloads here. Opening the saved
    // file goes to a recorder, not to a PDF viewer of the machine.
    const fs::path downloads = use_downloads_folder();
    chdir_back_ = fs::current_path().string();
    ASSERT_EQ(::chdir(downloads.c_str()), 0);
    use_recording_browser({"application/pdf"});

    start_window();
    ASSERT_TRUE(resize(GetParam()));
    focus_window();
    step_done("servers and window");

    // ----- the account, typed into the form
    ASSERT_TRUE(wait_for(role("button", "Add account")));
    ASSERT_TRUE(pointer_click(role("button", "Add account")));
    ASSERT_TRUE(wait_for(role("textbox", "E-mail address")));
    ASSERT_NO_FATAL_FAILURE(type_account_form(kPassword));
    both_themes("account-form");
    ASSERT_TRUE(pointer_click(role("button", "Add")));
    ASSERT_TRUE(wait_for_text(std::string(kEmail) + " was added.", 60s));
    const std::string account = adopt_stored_account();
    ASSERT_FALSE(account.empty()) << "the store holds no single account";
    {
        auto listed = invoke("list_accounts");
        ASSERT_TRUE(listed.ok) << listed.body;
        const auto accounts = nlohmann::json::parse(listed.body);
        ASSERT_EQ(accounts.size(), 1u);
        EXPECT_EQ(accounts[0].at("email"), kEmail);
        EXPECT_EQ(accounts[0].at("name"), kName);
        EXPECT_EQ(listed.body.find(kPassword), std::string::npos)
            << "the password is in the answer";
        // The password went to the keyring: no file of the store holds it.
        for (const char* file : {"wrenfold.db", "wrenfold.db-wal"})
            if (fs::exists(data_dir() / file))
                EXPECT_EQ(testing::read_file(data_dir() / file).find(kPassword), std::string::npos)
                    << file << " holds the password";
    }
    step_done("account typed");

    // ----- the first sync: the newest 2,000 of the inbox stored, the day's mail among them
    ASSERT_TRUE(stored_id("offline", 120s)) << "the first sync never stored the inbox";
    const long on_server = server_count("INBOX");
    ASSERT_EQ(on_server, kCorpus + seeded);
    EXPECT_TRUE(eventually([&] { return stored_count("INBOX") == long{kFirstSyncLimit}; }, 60s))
        << "the store holds " << stored_count("INBOX") << " of the inbox's " << on_server;
    for (const char* id : {"plain", "html", "report", "starme", "archiveme", "deleteme"})
        EXPECT_TRUE(stored_id(id, 0ms)) << id << " was not stored";
    ASSERT_NO_FATAL_FAILURE(back_to_inbox("plain"));
    for (const char* id : {"html", "report", "starme", "archiveme", "deleteme", "offline"})
        EXPECT_TRUE(wait_for(row(id))) << id;
    both_themes("inbox");
    step_done("first sync");

    // ----- the end of the list: the oldest stored message of those listed, and what stays behind
    {
        const long listed = stored_count("INBOX", true);
        std::string oldest;
        {
            auto db = storage::open_database(database());
            ASSERT_TRUE(db);
            auto first =
                storage::list_folder_emails(*db, folder_uuid("INBOX"), 1, 0, true, kShielded);
            ASSERT_TRUE(first && first->size() == 1);
            oldest = first->front().id.to_string();
        }
        js("const b = document.querySelector('.message-list .scroller');"
           " b.scrollTop = b.scrollHeight; return true;");
        const Locator last = css("[role=listbox] [data-email-id=\"" + oldest + "\"]");
        ASSERT_TRUE(wait_for(last, 20s)) << "scrolled to the end, the oldest message never showed";
        EXPECT_EQ(js("return (" + last.js + ").getAttribute('aria-posinset');"),
                  "\"" + std::to_string(listed) + "\"");
        EXPECT_EQ(js("return (" + last.js + ").getAttribute('aria-setsize');"),
                  "\"" + std::to_string(listed) + "\"");
        idle(300ms);
        both_themes("list-end");
        // The number of messages left on the server, in the words at the list's end (a
        // thousands separator allowed).
        const long left = on_server - stored_count("INBOX");
        const std::string says =
            "document.querySelector('.message-list').innerText"
            ".replace(/(\\d)[,.\\s\\u00a0\\u202f](?=\\d{3}\\b)/g, '$1')"
            ".match(/\\d+/g)?.includes('" +
            std::to_string(left) + "')";
        const bool told = wait_for(says, 5s);
        check_waiting(kListEndTellsOfOlderMail, "older-mail notice at the end of the list",
                      told ? ""
                           : "the list's end does not say that " + std::to_string(left) +
                                 " older messages stay on the server; its last rows read: " +
                                 last_lines(text_of(css(".message-list")), 6));
    }
    step_done("end of the list");

    // ----- reading: plain text, HTML, and an attachment saved through the native dialog
    ASSERT_NO_FATAL_FAILURE(back_to_inbox("plain"));
    ASSERT_NO_FATAL_FAILURE(open("plain"));
    EXPECT_TRUE(
        wait_for("(document.querySelector('article .mail-text')?.textContent || '')"
                 ".includes('The plan holds for Thursday.')"))
        << "the reader does not show the plain text as text";
    EXPECT_TRUE(eventually([&] { return server("INBOX")["plain"].seen; }, 20s))
        << "reading did not mark the message read on the server";
    idle(300ms);
    both_themes("reader-plain");

    ASSERT_NO_FATAL_FAILURE(open("html"));
    EXPECT_TRUE(wait_for(
        "(document.querySelector('main iframe')?.srcdoc || '').includes('Marmalade fair')"))
        << "the reader does not show the HTML";
    EXPECT_TRUE(frame_has("<b>ten</b>"));
    EXPECT_TRUE(frame_has("<table"));
    EXPECT_FALSE(frame_has("<script")) << "the mail's script reached the frame";
    EXPECT_TRUE(eventually([&] { return server("INBOX")["html"].seen; }, 20s));
    idle(500ms);
    both_themes("reader-html");

    ASSERT_NO_FATAL_FAILURE(open("report"));
    ASSERT_TRUE(wait_for(role("button", "Save report.pdf")));
    both_themes("reader-attachment");
    ASSERT_TRUE(pointer_click(role("button", "Save report.pdf")));
    {
        GtkWindow* dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        focus(dialog);
        press({XK_Control_L, XK_a});
        type("Day report.pdf");
        screenshot_screen("day-" + name_of(GetParam()) + "-save-dialog-typed");
        type("\n");
    }
    const fs::path saved = downloads / "Day report.pdf";
    ASSERT_TRUE(eventually([&] { return fs::exists(saved); }, 30s))
        << saved << " was never written; the page says: " << text_of(css("article [role=alert]"));
    EXPECT_TRUE(eventually([&] { return testing::read_file(saved) == attachment_bytes(); }, 5s));
    EXPECT_TRUE(wait_for_text("report.pdf was saved."));
    EXPECT_FALSE(file_dialog_open());
    EXPECT_TRUE(eventually([&] { return opened_in_browser().size() == 1; }, 10s))
        << ::testing::PrintToString(opened_in_browser());
    step_done("reading and saving");

    // ----- search as the user types: the day's word, then a word of old subjects
    focus_window();
    const Locator search_box = role("searchbox", "Search mail");
    press({XK_slash});
    ASSERT_TRUE(eventually([&] { return focused(search_box); }, 5s)) << "/ did not go to search";
    type("marmalade");
    {
        const std::set<std::string> expected = {*stored_id("html", 0ms),
                                                *stored_id("archiveme", 0ms)};
        std::set<std::string> shown;
        EXPECT_TRUE(eventually([&] { return (shown = listed_ids()) == expected; }, 20s))
            << "the search shows " << ::testing::PrintToString(shown);
        both_themes("search-new-mail");
    }
    {
        // A word that only old subjects hold, and a new message with it in its subject: the index
        // holds the new one (its body was fetched with it), so the index answers the search, and
        // it must answer with the old ones too.
        const std::string word = word_of_old_subjects(stored_in("INBOX"));
        ASSERT_FALSE(word.empty()) << "the generated inbox has no word of old subjects alone";
        ASSERT_NO_FATAL_FAILURE(seed({.id = "followup",
                                      .subject = "Follow-up on " + word,
                                      .text = "As discussed this morning.",
                                      .date = minutes_from_now(3)}));
        ASSERT_TRUE(pointer_click(role("button", "Sync now")));
        const auto followup = stored_id("followup", 60s);
        ASSERT_TRUE(followup) << "the new message never synced";
        EXPECT_TRUE(eventually([&] { return index_holds(word, *followup); }, 30s))
            << "the search index never took the new message";
        std::set<std::string> expected;
        for (const Email& e : stored_in("INBOX"))
            if (has_word(e.subject, word)) expected.insert(e.id.to_string());
        ASSERT_GE(expected.size(), 3u);
        ASSERT_TRUE(pointer_click(search_box));
        press({XK_Control_L, XK_a});
        type(word);
        std::set<std::string> shown;
        EXPECT_TRUE(eventually([&] { return (shown = listed_ids()).count(*followup) == 1; }, 20s))
            << "the search does not show the new message; it shows "
            << ::testing::PrintToString(shown);
        // On a loaded machine the index writer may have fallen behind the first sync and set
        // part of its documents aside for a redo a few seconds later: the search then shows
        // them once they are in.
        bool all = false;
        for (int attempt = 0; attempt < 6 && !all; ++attempt) {
            if (attempt > 0) {  // typed again, the search asks the index again
                press({XK_Control_L, XK_a});
                type(word);
            }
            all = eventually([&] { return (shown = listed_ids()) == expected; }, 5s);
        }
        shot("search-old-mail");
        std::string missing;
        for (const auto& id : expected)
            if (!shown.count(id)) missing += " " + id;
        check_waiting(kSearchCoversEveryStoredMessage,
                      "search finds every stored subject with \"" + word + "\"",
                      all ? ""
                          : std::to_string(shown.size()) + " rows shown for the " +
                                std::to_string(expected.size()) +
                                " stored subjects; missing:" + missing);
    }
    press({XK_Escape});
    step_done("search");

    // ----- a reply, typed and sent with keys
    ASSERT_NO_FATAL_FAILURE(back_to_inbox("plain"));
    ASSERT_NO_FATAL_FAILURE(open("plain"));
    press({XK_r});
    const Locator message_box = role("textbox", "Message");
    ASSERT_TRUE(wait_for(message_box)) << "r opened no reply";
    ASSERT_NO_FATAL_FAILURE(type_in_text(message_box, "Nine suits me.", /*at_start=*/true));
    both_themes("reply");
    press({XK_Control_L, XK_Return});
    {
        std::optional<testing::ReceivedMessage> got;
        ASSERT_TRUE(eventually([&] { return (got = sent_with("Re: Thursday")).has_value(); }, 40s))
            << "the SMTP server received no reply";
        EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"bob@example.net"});
        EXPECT_TRUE(got->tls);
        // The answer stands on a line of its own above the quote, not inside it.
        const std::size_t typed = got->data.find("Nine suits me.");
        ASSERT_NE(typed, std::string::npos) << got->data;
        const std::size_t line = got->data.rfind("\n", typed);
        EXPECT_NE(got->data.substr(line + 1, typed - line - 1).find('>'), 0u) << got->data;
        EXPECT_LT(typed, got->data.find("> The plan holds")) << got->data;
        EXPECT_NE(got->data.find("In-Reply-To: <plain@example.net>"), std::string::npos)
            << got->data;
        EXPECT_NE(got->data.find("\r\n> The plan holds for Thursday.\r\n"), std::string::npos)
            << got->data;
    }
    EXPECT_TRUE(eventually([&] { return server("INBOX")["plain"].answered; }, 30s))
        << "no \\Answered on the server's original";
    EXPECT_TRUE(wait_for("!(" + message_box.js + ")")) << "the composer stayed open after sending";
    step_done("reply");

    // ----- star, archive and delete, each with its key
    ASSERT_NO_FATAL_FAILURE(open("starme"));
    press({XK_s});
    EXPECT_TRUE(eventually([&] { return server("INBOX")["starme"].flagged; }, 20s))
        << "s did not star the message on the server";
    EXPECT_TRUE(stored_email("starme") && stored_email("starme")->flags.starred);

    ASSERT_NO_FATAL_FAILURE(open("archiveme"));
    press({XK_e});
    EXPECT_TRUE(eventually(
        [&] { return in_archive("archiveme") && server("INBOX").count("archiveme") == 0; }, 30s))
        << "e did not archive the message on the server";
    EXPECT_TRUE(wait_for("!(" + row("archiveme").js + ")")) << "the archived row stayed";

    ASSERT_NO_FATAL_FAILURE(open("deleteme"));
    type("#");
    EXPECT_TRUE(eventually(
        [&] {
            return server("Trash").count("deleteme") == 1 && server("INBOX").count("deleteme") == 0;
        },
        30s))
        << "# did not move the message to Trash on the server";
    EXPECT_TRUE(wait_for("!(" + row("deleteme").js + ")")) << "the deleted row stayed";
    EXPECT_EQ(stored_email("deleteme").value_or(Email{}).folder_id, folder_uuid("Trash"));
    shot("after-star-archive-delete");
    step_done("star, archive, delete");

    // ----- the server goes away: a star waits in the queue and arrives once it is back
    dovecot().stop();
    ASSERT_NO_FATAL_FAILURE(open("offline"));
    press({XK_s});
    EXPECT_TRUE(
        eventually([&] { return stored_email("offline").value_or(Email{}).flags.starred; }, 10s))
        << "the star was not kept in the store";
    EXPECT_TRUE(eventually([&] { return queued_stars("offline") == 1; }, 10s))
        << "the star is not waiting for the server (" << queued_stars("offline") << " queued)";
    idle(3s);  // the worker tries and fails meanwhile: the change must stay
    EXPECT_EQ(queued_stars("offline"), 1) << "the waiting star was dropped";
    both_themes("offline");
    dovecot().restart();
    EXPECT_TRUE(eventually([&] { return server("INBOX")["offline"].flagged; }, 120s))
        << "the star never reached the server once it was back";
    EXPECT_TRUE(eventually([&] { return queued_stars("offline") == 0; }, 20s));
    step_done("offline and back");

    // ----- a draft left for another message, continued from Drafts and sent
    const std::string draft = "Half-written plan";
    press({XK_c});
    const Locator to_field = role("combobox", "To");
    ASSERT_TRUE(wait_for(to_field)) << "c opened no composer";
    ASSERT_NO_FATAL_FAILURE(type_into(to_field, "carol@example.com"));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Subject"), draft));
    ASSERT_NO_FATAL_FAILURE(type_in_text(message_box, "First thoughts."));
    both_themes("draft-composer");
    ASSERT_NO_FATAL_FAILURE(open("starme"));
    EXPECT_TRUE(eventually([&] { return drafts_on_server(draft) == 1; }, 30s))
        << "the draft left never reached the server's Drafts";
    ASSERT_TRUE(wait_for(folder("Drafts")));
    ASSERT_TRUE(pointer_click(folder("Drafts")));
    ASSERT_TRUE(wait_for(role("option", draft, false)));
    ASSERT_TRUE(pointer_click(role("option", draft, false)));
    ASSERT_TRUE(wait_for("window.__e2e.role('textbox', 'Subject', true)?.value === " +
                         js_string_literal(draft)))
        << "the draft did not open in the composer";
    EXPECT_NE(text_of(message_box).find("First thoughts."), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(type_in_text(message_box, " Second thoughts."));
    shot("draft-continued");
    press({XK_Control_L, XK_Return});
    {
        std::optional<testing::ReceivedMessage> got;
        ASSERT_TRUE(eventually([&] { return (got = sent_with(draft)).has_value(); }, 40s))
            << "the continued draft was never delivered";
        EXPECT_EQ(got->rcpt_tos, std::vector<std::string>{"carol@example.com"});
        EXPECT_NE(got->data.find("First thoughts."), std::string::npos) << got->data;
        EXPECT_NE(got->data.find("Second thoughts."), std::string::npos) << got->data;
    }
    EXPECT_TRUE(eventually([&] { return drafts_on_server(draft) == 0; }, 30s))
        << "the sent draft stayed in the server's Drafts";
    EXPECT_TRUE(eventually(
        [&] {
            for (const Email& e : stored_in("Drafts"))
                if (e.subject == draft) return false;
            return true;
        },
        10s))
        << "the sent draft stayed in the local Drafts";
    step_done("draft");

    // ----- a rule made in the editor acts on mail delivered afterwards
    ASSERT_TRUE(show_view("Triage"));
    ASSERT_TRUE(show_tab("Rules"));
    ASSERT_TRUE(wait_for(role("button", "New rule")));
    ASSERT_TRUE(pointer_click(role("button", "New rule")));
    ASSERT_TRUE(wait_for(css("#tri-rule-name")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#tri-rule-name"), "Receipts"));
    ASSERT_NO_FATAL_FAILURE(
        type_into(role("textbox", "Text of condition 1"), "billing@shop.example"));
    const auto receipts = folder_id("Receipts");
    ASSERT_TRUE(receipts);
    ASSERT_TRUE(fill(role("combobox", "Folder of action 1"), *receipts));
    ASSERT_TRUE(pointer_click(role("button", "Add an action")));
    ASSERT_TRUE(fill(role("combobox", "Action 2"), "MarkRead"));
    both_themes("rule-editor");
    ASSERT_TRUE(pointer_click(role("button", "Save rule")));
    ASSERT_TRUE(wait_for_text("The rule Receipts was saved."));
    ASSERT_NO_FATAL_FAILURE(seed({.id = "invoice",
                                  .subject = "Your invoice 1041",
                                  .from = "Shop <billing@shop.example>",
                                  .date = minutes_from_now(11)}));
    ASSERT_TRUE(pointer_click(role("button", "Sync now")));
    EXPECT_TRUE(eventually(
        [&] {
            return server("Receipts").count("invoice") == 1 &&
                   server("INBOX").count("invoice") == 0;
        },
        60s))
        << "the rule did not move the delivered message on the server";
    EXPECT_TRUE(server("Receipts")["invoice"].seen) << "the rule did not mark it read";
    EXPECT_TRUE(eventually(
        [&] {
            auto e = stored_email("invoice");
            return e && e->folder_id == folder_uuid("Receipts");
        },
        20s))
        << "the store does not hold the message in Receipts";
    ASSERT_TRUE(wait_for(folder("Receipts")));
    ASSERT_TRUE(pointer_click(folder("Receipts")));
    EXPECT_TRUE(wait_for(row("invoice"), 20s)) << "the Receipts folder does not list the message";
    shot("rule-acted");
    step_done("rule");

    // ----- an event made in the week view lands on the calendar server
    ASSERT_TRUE(show_view("Calendar"));
    // The button moves down once the (empty) list of calendars has arrived.
    ASSERT_TRUE(wait_for_text("No calendars yet."));
    ASSERT_TRUE(wait_for(role("button", "Calendar services")));
    ASSERT_TRUE(pointer_click(role("button", "Calendar services")));
    ASSERT_TRUE(wait_for(css(".cal-service select")));
    ASSERT_TRUE(fill(css(".cal-service select"), "CalDav"));
    ASSERT_TRUE(wait_for(role("textbox", "CalDAV address")));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "CalDAV address"),
                                      radicale.url("/" + std::string(kEmail) + "/")));
    ASSERT_TRUE(pointer_click(css(".cal-service button[type=submit]")));
    ASSERT_TRUE(wait_for_text("Saved. Sync to fetch the calendars."));
    ASSERT_TRUE(pointer_click(css("#cal-sync")));
    ASSERT_TRUE(wait_for_text("Calendars are up to date.", 30s));
    ASSERT_TRUE(wait_for(css(".cal-cals li")));
    ASSERT_TRUE(pointer_click(css(".cal-daycol .cal-slot[data-slot$='T10']")));
    ASSERT_TRUE(wait_for(css("#cal-ev-title")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#cal-ev-title"), "Planning meeting"));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#cal-ev-where"), "Room 4"));
    shot("calendar-event-form");
    ASSERT_TRUE(pointer_click(css(".cal-form button[type=submit]")));
    ASSERT_TRUE(wait_for_text("“Planning meeting” was added to the calendar.", 30s));
    ASSERT_TRUE(wait_for(css(".cal-event")));
    both_themes("calendar-week");
    {
        std::string held;
        EXPECT_TRUE(eventually(
            [&] {
                std::error_code ec;
                for (const auto& f : fs::directory_iterator(radicale.calendar_dir("team"), ec)) {
                    const std::string text = testing::read_file(f.path());
                    if (text.find("SUMMARY:Planning meeting") != std::string::npos) held = text;
                }
                return !held.empty();
            },
            20s))
            << "the event never reached the calendar server";
        EXPECT_NE(held.find("LOCATION:Room 4"), std::string::npos) << held;
    }
    step_done("calendar");

    // ----- a contact written by hand
    ASSERT_TRUE(show_view("Contacts"));
    ASSERT_TRUE(wait_for(role("button", "New contact")));
    ASSERT_TRUE(pointer_click(role("button", "New contact")));
    ASSERT_TRUE(wait_for(css("#con-new-name")));
    ASSERT_TRUE(eventually([&] { return focused(css("#con-new-name")); }, 5s));
    type("Dana Day");
    press({XK_Tab});
    ASSERT_TRUE(eventually([&] { return focused(css("#con-new-email")); }, 5s));
    type("dana@example.com\n");
    ASSERT_TRUE(wait_for_text("Dana Day was added to your contacts."));
    {
        auto db = storage::open_database(database());
        ASSERT_TRUE(db);
        auto kept = storage::get_contact_by_email(*db, "dana@example.com");
        ASSERT_TRUE(kept && *kept) << "the store holds no contact for the address";
        EXPECT_EQ((*kept)->name, "Dana Day");
    }
    ASSERT_TRUE(wait_for(css(".con-card")));
    both_themes("contacts");
    step_done("contact");

    // ----- the dark theme, chosen in the settings
    ASSERT_TRUE(show_view("Settings"));
    ASSERT_TRUE(wait_for(css("#tab-appearance"), 30s));
    ASSERT_TRUE(pointer_click(css("#tab-appearance")));
    ASSERT_TRUE(wait_for(css("#setting-theme")));
    ASSERT_TRUE(fill(css("#setting-theme"), "Dark"));
    ASSERT_TRUE(pointer_click(role("button", "Save")));
    ASSERT_TRUE(wait_for_text("Settings saved."));
    EXPECT_TRUE(wait_for("document.documentElement.dataset.theme === 'dark'", 5s));
    EXPECT_EQ(app::load_settings_json(data_dir()).theme, ThemeMode::Dark)
        << "the settings file does not keep the dark theme";
    shot("settings-dark");
    press({XK_Escape});
    ASSERT_NO_FATAL_FAILURE(back_to_inbox("plain"));
    ASSERT_NO_FATAL_FAILURE(open("plain"));
    idle(500ms);
    shot("reader-plain-dark-chosen");
    ASSERT_NO_FATAL_FAILURE(open("html"));
    idle(500ms);
    shot("reader-html-dark-chosen");
    step_done("dark theme");

    std::string times;
    for (const auto& [step, s] : step_times) {
        char line[96];
        std::snprintf(line, sizeof line, " %s %.1f s;", step.c_str(), s);
        times += line;
    }
    std::printf("[ day      ] %s: the day took %.0f s:%s\n", name_of(GetParam()).c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - day_began).count(),
                times.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ADay,
                         ::testing::Values(WindowSize{1400, 900}, WindowSize{1000, 800}),
                         [](const ::testing::TestParamInfo<WindowSize>& p) {
                             return name_of(p.param);
                         });

}  // namespace
}  // namespace wf::e2e
