// The screens beside the mail as people use them every week, in the real window against the real
// back end: address books of other programs imported through the file dialog, SMS numbers as
// people write them, read tracking chosen in the composer and found in the message the SMTP
// server received, settings that do what they say, the reader's Snooze menu at 1400 px,
// certificates in words, the account screens and the small things. Every screen touched is kept
// as pictures at 1400×900 and 1000×800 in both themes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"

// After the fixture: X11 defines names (None, Status) that clash with the project's.
#include <X11/keysym.h>

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;

constexpr WindowSize kWide{1400, 900};
constexpr WindowSize kNarrow{1000, 800};

// A message's text as it travelled: quoted-printable soft breaks and =3D undone (the HTML part
// of a message the composer sends).
std::string unfolded(std::string data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else if (data.compare(i, 3, "=3D") == 0) {
            out += '=';
            i += 2;
        } else {
            out += data[i];
        }
    }
    return out;
}

// A newsletter as list software sends it: a List-Unsubscribe header and nothing in its text
// that says "unsubscribe".
std::string newsletter(const std::string& id, const std::string& subject) {
    return "From: Garden Club <newsletter@garden.example>\r\nTo: alice@example.org\r\n"
           "Subject: " +
           subject + "\r\nMessage-ID: <" + id +
           "@garden.example>\r\nDate: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
           "List-Unsubscribe: <https://garden.example/u/" +
           id +
           ">\r\nPrecedence: bulk\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nThis week in the garden.\r\n";
}

class EverydayScreens : public E2eTest {
  protected:
    // Opens the native file dialog with `button` and gives it `path`, as a person types it.
    void choose_in_dialog(const Locator& button, const fs::path& path) {
        ASSERT_TRUE(pointer_click(button)) << button.what;
        GtkWindow* dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr) << "no file dialog for " << button.what;
        focus(dialog);
        press({XK_Control_L, XK_l});
        idle(200ms);
        press({XK_Control_L, XK_a});
        type(path.string());
        idle(200ms);
        type("\n");
        ASSERT_TRUE(eventually([&] { return !file_dialog_open(); }, 10s)) << path;
    }
    // A copy of one of the address-book files of the contacts tests, at a short ASCII path.
    fs::path fixture_copy(const std::string& name) {
        const fs::path to = home() / name;
        fs::copy_file(fs::path(WF_CONTACT_FIXTURES) / name, to,
                      fs::copy_options::overwrite_existing);
        return to;
    }
    std::string status_text() {
        const std::string t =
            js("return document.querySelector('.tri-screen [role=status]')"
               "?.textContent ?? '';");
        return t.size() >= 2 ? t.substr(1, t.size() - 2) : t;
    }
};

// An address book from Outlook (CSV) and cards from phones (vCard 3.0 and 4.0 with pictures, N
// before FN, a tel: URI) come in through the file dialog; the pictures show in the list; the
// user's own export read back in counts its cards as updated; a new contact opens after Add; a
// search inside a group that matches nobody says so; a contact's face is the same in the list
// and its card.
TEST_F(EverydayScreens, ContactsFromOtherProgramsComeInWithTheirNamesAndPictures) {
    add_account();
    start_window();
    ASSERT_TRUE(show("Contacts"));
    ASSERT_TRUE(wait_for_text("No contacts yet", 30s));

    ASSERT_NO_FATAL_FAILURE(
        choose_in_dialog(role("button", "Import CSV…"), fixture_copy("outlook.csv")));
    ASSERT_TRUE(wait_for_text("2 added, 0 updated, 1 skipped.", 30s)) << status_text();
    EXPECT_TRUE(wait_for_text("Line 4: missing email"));
    ASSERT_NO_FATAL_FAILURE(
        choose_in_dialog(role("button", "Import vCard…"), fixture_copy("photos.vcf")));
    ASSERT_TRUE(wait_for_text("4 added, 0 updated, 0 skipped.", 30s)) << status_text();
    ASSERT_TRUE(wait_for_text("李小龙"));
    ASSERT_TRUE(wait_for_text("蔡媛"));
    EXPECT_TRUE(wait_for_text("Jürgen Müller"));
    // The cards' pictures are the contacts' faces in the list.
    ASSERT_TRUE(wait_for("document.querySelectorAll('.con-list .avatar img').length >= 2", 20s))
        << js("return document.querySelector('.con-list')?.innerHTML");
    pictures("contacts-imported", "document.querySelectorAll('.con-list .avatar img').length >= 2");

    // One face for one person: the list's and the card's.
    ASSERT_TRUE(click(role("option", "Sam Exchange", false)));
    ASSERT_TRUE(wait_for(css(".con-card-head .avatar")));
    const std::string face = R"(
        const f = (el) => el && [getComputedStyle(el).backgroundColor, el.textContent];
        const row = [...document.querySelectorAll('.con-list [role=option]')]
          .find((r) => r.textContent.includes('Sam Exchange'));
        return JSON.stringify(f(row.querySelector('.avatar'))) ===
          JSON.stringify(f(document.querySelector('.con-card-head .avatar')));)";
    EXPECT_EQ(js(face), "true") << "the list and the card draw Sam differently";
    ASSERT_TRUE(click(role("option", "蔡媛", false)));
    ASSERT_TRUE(wait_for(css(".con-card-head img")));
    EXPECT_EQ(js("return document.querySelector('#con-phone')?.value"), "\"+86-10-6552-9988\"");
    pictures("contacts-card-photo", "document.querySelector('.con-card-head img')");

    // The user's own export, read back in: nothing is new.
    const fs::path exported = home() / "mine.vcf";
    ASSERT_TRUE(pointer_click(role("button", "Export vCard…")));
    {
        GtkWindow* dialog = wait_for_file_dialog();
        ASSERT_NE(dialog, nullptr);
        focus(dialog);
        press({XK_Control_L, XK_a});
        type(exported.string());
        type("\n");
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(exported); }, 20s));
    const std::string card_text = testing::read_file(exported);
    EXPECT_NE(card_text.find("N:李;小龙;;;"), std::string::npos) << card_text;
    EXPECT_NE(card_text.find("PHOTO:data:image/jpeg;base64,"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(choose_in_dialog(role("button", "Import vCard…"), exported));
    ASSERT_TRUE(wait_for_text("0 added, 6 updated, 0 skipped.", 30s)) << status_text();

    // A new contact opens after Add.
    ASSERT_TRUE(show("New contact"));
    ASSERT_TRUE(wait_for(css("#con-new-email")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#con-new-name"), "Zed Last"));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#con-new-email"), "zed@example.org"));
    ASSERT_TRUE(click(role("button", "Add contact")));
    ASSERT_TRUE(wait_for(role("heading", "Zed Last"), 20s)) << "the new contact did not open";

    // A group, a search inside it that matches nobody.
    ASSERT_TRUE(fill(css("#con-new-group"), "Family"));
    ASSERT_TRUE(click(role("button", "Create group")));
    ASSERT_TRUE(wait_for_text("The group Family was made."));
    ASSERT_TRUE(click(role("button", "Add this contact to Family")));
    ASSERT_TRUE(wait_for(css(".con-chips .con-chip")));
    ASSERT_TRUE(click(role("button", "Family", false)));
    ASSERT_TRUE(wait_for_text("Zed Last"));
    ASSERT_NO_FATAL_FAILURE(type_into(role("searchbox", "Search contacts"), "nobody"));
    ASSERT_TRUE(wait_for_text("No contact matches.", 10s));
    EXPECT_EQ(js("return document.body.innerText.includes('Nobody is in Family yet')"), "false");
    pictures("contacts-group-search");
}

// Numbers as people write them, in groups with blanks, dashes, dots and brackets, two of them
// apart by a comma and one on its own line: each goes to the gateway whole and normalised.
TEST_F(EverydayScreens, SmsNumbersAsPeopleWriteThemReachTheGateway) {
    testing::HttpFixture gateway;
    testing::ScopedEnv base("WRENFOLD_SMSAPI_BASE_URL", gateway.url("/api").c_str());
    gateway.route("/api/profile",
                  testing::FixtureReply{200, "", {}, R"({"username":"alice","points":9})"});
    gateway.route("/api/sms/sendernames",
                  testing::FixtureReply{200, "", {}, R"({"collection":[{"sender":"ECO"}]})"});
    gateway.route("/api/sms.do",
                  testing::FixtureReply{200, "", {}, R"({"count":3,"list":[{"id":"S1"}]})"});
    change_settings([](AppSettings& s) {
        s.smsapi_enabled = true;
        s.smsapi_default_phone_prefix = "+48";
    });
    ASSERT_TRUE(invoke("smsapi_save_api_key", R"({"apiKey":"sms-token"})").ok);
    start_window();
    ASSERT_TRUE(show("SMS"));
    const Locator to = role("textbox", "To (phone numbers)");
    ASSERT_TRUE(wait_for(to, 30s));
    ASSERT_NO_FATAL_FAILURE(type_into(to, "600 123 456, +48 600 123 457; (+48) 600-123.458"));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Message"), "The parcel is at the door."));
    pictures("sms-written-numbers");
    ASSERT_TRUE(click(role("button", "Send")));
    ASSERT_TRUE(wait_for_text("Sent to 3 recipient(s).", 30s))
        << js("return document.querySelector('[role=alert]')?.textContent");
    ASSERT_EQ(gateway.count("/api/sms.do"), 1u);
    std::string body;
    for (const auto& r : gateway.requests())
        if (r.target.rfind("/api/sms.do", 0) == 0) body = r.body;
    EXPECT_NE(body.find("to=%2B48600123456%2C%2B48600123457%2C%2B48600123458&"), std::string::npos)
        << body;
    ASSERT_TRUE(show_tab("History"));
    ASSERT_TRUE(wait_for_text("600 123 456, +48 600 123 457, (+48) 600-123.458", 20s))
        << "the history keeps the numbers as typed";
    pictures("sms-history-written-numbers");
}

// "Open and click tracking" on with a tracking server: the composer offers it for the message,
// on; the message the SMTP server received carries the pixel and the rewritten link of the
// signature; Read receipts lists it. Unticked for the next one, the next goes out plain.
TEST_F(EverydayScreens, ReadTrackingChosenInTheComposerIsInTheMessageSent) {
    change_settings([](AppSettings& s) {
        s.tracking_enabled = true;
        s.tracking_base_url = "https://track.example/";
        s.undo_send_delay_seconds = 0;
    });
    const std::string account = add_account();
    ASSERT_TRUE(invoke("create_signature",
                       nlohmann::json{{"accountId", account},
                                      {"name", "Work"},
                                      {"contentHtml",
                                       "<p>Alice — <a href=\"https://example.org/report\">the "
                                       "report</a></p>"},
                                      {"isDefault", true}}
                           .dump())
                    .ok);
    start_window();
    ASSERT_TRUE(show("Compose"));
    const Locator track = role("checkbox", "Read tracking");
    ASSERT_TRUE(wait_for(track, 30s)) << "the composer offers no read tracking";
    EXPECT_EQ(js("return " + track.js + ".checked"), "true");
    ASSERT_NO_FATAL_FAILURE(type_into(role("combobox", "To"), "bob@example.net"));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Subject"), "Tracked report"));
    ASSERT_TRUE(fill(role("textbox", "Message"), "The report is ready."));
    pictures("composer-read-tracking");
    press({XK_Control_L, XK_Return});
    ASSERT_TRUE(eventually([&] { return sent_with("Tracked report").has_value(); }, 60s));
    const std::string data = unfolded(sent_with("Tracked report")->data);
    const std::regex pixel(R"re(<img src="https://track\.example/t/([0-9a-f-]{36})" width="1")re");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(data, id, pixel)) << data;
    EXPECT_NE(data.find("href=\"https://track.example/c/" + id[1].str() + "/"), std::string::npos)
        << "the signature's link is not rewritten: " << data;
    EXPECT_EQ(data.find("href=\"https://example.org/report\""), std::string::npos);

    ASSERT_TRUE(show("Read receipts"));
    ASSERT_TRUE(wait_for_text("Tracked report", 30s));
    EXPECT_TRUE(wait_for_text("Not opened yet"));
    pictures("read-receipts");

    ASSERT_TRUE(show("Compose"));
    ASSERT_TRUE(wait_for(track, 30s));
    ASSERT_TRUE(click(track));
    ASSERT_NO_FATAL_FAILURE(type_into(role("combobox", "To"), "bob@example.net"));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Subject"), "Plain report"));
    press({XK_Control_L, XK_Return});
    ASSERT_TRUE(eventually([&] { return sent_with("Plain report").has_value(); }, 60s));
    const std::string plain = unfolded(sent_with("Plain report")->data);
    EXPECT_EQ(plain.find("track.example"), std::string::npos) << plain;
}

// Calendar off: no calendar in the sidebar and no calendar sync; on, it is there. A build
// without an update server says so on the switch; the templates' internal flag is not shown;
// the sound is chosen from a list.
TEST_F(EverydayScreens, SettingsDoWhatTheySay) {
    change_settings([](AppSettings& s) { s.enable_calendar = false; });
    add_account();
    start_window();
    ASSERT_TRUE(wait_for(role("button", "Contacts"), 30s));
    idle(500ms);
    EXPECT_EQ(js("return !!" + role("button", "Calendar").js), "false")
        << "the calendar shows though it is switched off";
    EXPECT_EQ(call_count("sync_calendars"), 0u);
    EXPECT_FALSE(invoke("sync_calendars", "{}").ok);

    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(show_tab("Application"));
    const Locator updates = css("#setting-auto_check_updates");
    ASSERT_TRUE(wait_for(updates.js + "?.disabled === true", 20s))
        << "Check for updates can be switched on without an update server";
    EXPECT_EQ(js("return " + updates.js + ".checked"), "false");
    EXPECT_TRUE(wait_for_text("has no update server built in"));
    EXPECT_EQ(js("return document.body.innerText.includes('Built-in templates stored')"), "false");
    pictures("settings-application", updates.js);
    ASSERT_TRUE(show_tab("Notifications"));
    ASSERT_TRUE(
        wait_for("document.querySelector('#setting-notification_sound')?.tagName === "
                 "'SELECT'",
                 10s));
    pictures("settings-notifications");

    ASSERT_TRUE(show_tab("Application"));
    ASSERT_TRUE(click(css("#setting-enable_calendar")));
    ASSERT_TRUE(click(role("button", "Save")));
    ASSERT_TRUE(wait_for_text("Settings saved."));
    ASSERT_TRUE(wait_for(role("button", "Calendar"), 10s)) << "Calendar on shows no calendar";
    // On, the sync goes to the accounts (this one has no calendar server, which it says).
    EXPECT_EQ(invoke("sync_calendars", "{}").body.find("switched off"), std::string::npos);
}

// With the shield on, the inbox badge counts the unread mail its list shows, not the unread
// newsletters kept in Triage; the shield's report counts their unsubscribe lines; Triage's
// blocked senders say where their mail goes; the rollup writes its days in the app's format.
TEST_F(EverydayScreens, TheInboxBadgeCountsWhatItsListShows) {
    change_settings([](AppSettings& s) { s.inbox_shield_enabled = true; });
    for (int i = 1; i <= 3; ++i)
        seed_raw(newsletter("garden-" + std::to_string(i), "Garden week " + std::to_string(i)));
    seed({.id = "friend", .subject = "Dinner on Friday?"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("friend"), 30s));
    const std::string badge =
        "(() => { const b = " + folder("INBOX").js +
        "; return b ? b.querySelector('.count, .badge')?.textContent?.trim() ?? '' : ''; })()";
    ASSERT_TRUE(wait_for(badge + " === '1'", 20s))
        << "the badge says " << js("return " + badge) << " for one unread message listed";
    EXPECT_EQ(js("return document.querySelectorAll('[role=listbox] [role=option]').length"), "1");
    pictures("inbox-badge-with-shield");

    ASSERT_TRUE(show("Triage"));
    ASSERT_TRUE(show_tab("Inbox shield"));
    ASSERT_TRUE(click(role("button", "Diagnostics")));
    ASSERT_TRUE(wait_for_text("3 with an unsubscribe line", 30s)) << text_of(css(".tri-report"));
    pictures("triage-shield-unsubscribe-lines");
    ASSERT_TRUE(show_tab("Blocked senders"));
    ASSERT_TRUE(wait_for_text("New mail from a blocked sender goes to the Trash as it arrives"));
    pictures("triage-blocked-senders");
    ASSERT_TRUE(show_tab("Daily rollup"));
    ASSERT_TRUE(click(role("button", "All days")));
    ASSERT_TRUE(wait_for_text("Garden week", 20s));
    const std::string rows = text_of(css(".tri-pane"));
    EXPECT_FALSE(std::regex_search(rows, std::regex(R"(\d{4}-\d{2}-\d{2}|\d+/\d+/\d{4})")))
        << "a date in another format: " << rows;
    EXPECT_EQ(js("return !!document.querySelector('.tri-pane input[type=date]')"), "false");
    pictures("triage-rollup-days");
}

// At 1400 px the reader's Snooze menu opens below its button, every item in view and the
// toolbar where it was; a choice snoozes the message. At 1000 px, "Block …" fits the More menu.
TEST_F(EverydayScreens, TheReaderToolbarsSnoozeMenuOpensBelowItsButton) {
    seed({.id = "snooze",
          .subject = "Plans for the week",
          .from = "Sam <sam.with.a.long.address@example.net>"});
    seed({.id = "next",
          .subject = "Another one",
          .from = "Sam <sam.with.a.long.address@example.net>"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(resize(kWide));
    ASSERT_TRUE(wait_for(row("snooze"), 30s));
    ASSERT_TRUE(click(row("snooze")));
    const Locator snooze = css("article .reader-toolbar .tri-snooze > button");
    ASSERT_TRUE(wait_for(snooze, 20s)) << "no Snooze button in the row at 1400 px";
    idle(500ms);
    const std::string toolbar_at =
        js("const r = document.querySelector('article .reader-toolbar').getBoundingClientRect();"
           " return [r.left, r.top, r.width];");
    ASSERT_TRUE(mouse_click(snooze));
    ASSERT_TRUE(wait_for(css(".tri-menu [role=menuitem]")));
    idle(300ms);
    const std::string placed = js(R"(
        const b = document.querySelector('article .reader-toolbar .tri-snooze > button').getBoundingClientRect();
        const m = document.querySelector('.tri-menu').getBoundingClientRect();
        const items = [...document.querySelectorAll('.tri-menu [role=menuitem]')];
        const seen = items.every((i) => { const r = i.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.height > 10 && i.contains(hit); });
        return [m.top >= b.bottom - 1, m.bottom <= innerHeight, seen, items.length > 3,
                document.querySelector('article .reader-toolbar').scrollLeft === 0];)");
    EXPECT_EQ(placed, "[true,true,true,true,true]");
    EXPECT_EQ(
        js("const r = document.querySelector('article .reader-toolbar').getBoundingClientRect();"
           " return [r.left, r.top, r.width];"),
        toolbar_at)
        << "the toolbar moved as the menu opened";
    pictures("reader-snooze-menu", "document.querySelector('.tri-menu')");
    ASSERT_TRUE(resize(kWide));
    if (!exists(css(".tri-menu"))) ASSERT_TRUE(mouse_click(snooze));
    ASSERT_TRUE(wait_for(css(".tri-menu [data-snooze]")));
    ASSERT_TRUE(mouse_click(css(".tri-menu [data-snooze]")));
    ASSERT_TRUE(wait_for_text("Snoozed: ", 20s));
    EXPECT_TRUE(eventually([&] { return !exists(row("snooze")); }, 10s));

    ASSERT_TRUE(resize(kNarrow));
    ASSERT_TRUE(click(row("next")));
    ASSERT_TRUE(wait_for(role("button", "More")));
    ASSERT_TRUE(mouse_click(role("button", "More")));
    ASSERT_TRUE(wait_for(css(".context-menu [role=menuitem]")));
    const std::string fits = js(R"(
        const menu = document.querySelector('.context-menu').getBoundingClientRect();
        return [...document.querySelectorAll('.context-menu [role=menuitem]')].filter((b) => {
          const r = b.getBoundingClientRect();
          return b.scrollWidth > b.clientWidth + 1 || r.right > menu.right + 1;
        }).map((b) => b.textContent);)");
    EXPECT_EQ(fits, "[]") << "items run out of the More menu";
    EXPECT_TRUE(wait_for_text("Block sender sam.with.a.long.address@example.net"));
    pictures("reader-more-menu", "document.querySelector('.context-menu')");
}

// A certificate in words: its holder, its issuer, its dates as the app writes dates, no OpenSSL
// attribute list. A new key and a new certificate start with the account's name and address.
TEST_F(EverydayScreens, CertificatesAndKeysInWords) {
    add_account();
    start_window();
    ASSERT_TRUE(show("Keys"));
    ASSERT_TRUE(wait_for_text("No OpenPGP keys yet", 30s));
    ASSERT_TRUE(click(role("button", "Make a key")));
    ASSERT_TRUE(wait_for(role("dialog", "Make an OpenPGP key")));
    EXPECT_TRUE(wait_for("document.querySelector('[role=dialog] input[type=text]')?.value === " +
                             std::string("'") + kName + "'",
                         10s));
    EXPECT_EQ(js("return document.querySelector('[role=dialog] input[type=email]').value"),
              std::string("\"") + kEmail + "\"");
    pictures("keys-new-key-filled");
    press({XK_Escape});

    ASSERT_TRUE(show_tab("S/MIME certificates"));
    ASSERT_TRUE(wait_for_text("No S/MIME certificates yet.", 20s));
    ASSERT_TRUE(click(role("button", "Make a self-signed certificate")));
    ASSERT_TRUE(wait_for("document.querySelector('[role=dialog] input[type=email]')?.value === '" +
                             std::string(kEmail) + "'",
                         10s));
    ASSERT_TRUE(click(css("[role=dialog] button[type=submit]")));
    ASSERT_TRUE(wait_for_text("A certificate for alice@example.org was made.", 30s));
    const std::string listed = text_of(css("[aria-label='S/MIME certificates']"));
    EXPECT_NE(listed.find(std::string(kName) + " <" + kEmail + ">"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Self-signed · valid "), std::string::npos) << listed;
    EXPECT_EQ(listed.find("commonName"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("GMT"), std::string::npos) << listed;
    EXPECT_TRUE(std::regex_search(
        listed,
        std::regex(R"(valid [A-Z][a-z]{2} \d{1,2}(, \d{4})? to [A-Z][a-z]{2} \d{1,2}, \d{4})")))
        << listed;
    pictures("keys-certificate-in-words");
}

// The account screens: "Check these settings" checks what is on the screen (a security the SMTP
// server does not speak fails though the saved one works); a new password is checked before it
// is stored, and the account's row then shows that check, not the last one.
TEST_F(EverydayScreens, TheAccountScreensCheckWhatIsOnTheScreen) {
    add_account();
    start_window();
    ASSERT_TRUE(show("Manage accounts"));
    const std::string who = kEmail;
    ASSERT_TRUE(click(role("button", "Check the connection of " + who)));
    ASSERT_TRUE(wait_for_text("Outgoing mail (SMTP): connected and signed in.", 60s));

    ASSERT_TRUE(click(role("button", "Edit " + who)));
    ASSERT_TRUE(wait_for(role("dialog", "Edit " + who)));
    ASSERT_TRUE(fill(css("#account-smtpSecurity"), "StartTls"));
    ASSERT_TRUE(fill(css("#account-smtpPort"), std::to_string(smtp().smtps_port())));
    ASSERT_TRUE(click(role("button", "Check these settings")));
    ASSERT_TRUE(wait_for_text("Outgoing mail (SMTP) failed", 60s))
        << "the check did not use the settings on the screen";
    pictures("account-edit-checked", "document.querySelector('.check')");
    ASSERT_TRUE(fill(css("#account-smtpSecurity"), "Tls"));
    ASSERT_TRUE(fill(css("#account-smtpPort"), std::to_string(smtp().smtps_port())));
    ASSERT_TRUE(click(role("button", "Check these settings")));
    const std::string edit = "[...document.querySelectorAll('[role=dialog]')].pop()";
    ASSERT_TRUE(wait_for("!" + edit + ".querySelector('.check li.error') && " + edit +
                             ".querySelectorAll('.check li.ok').length === 2",
                         60s));
    ASSERT_TRUE(click(role("button", "Cancel")));

    ASSERT_TRUE(click(role("button", "Change the password of " + who)));
    ASSERT_TRUE(wait_for(css("#new-password")));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#new-password"), "not-the-password"));
    type("\n");
    ASSERT_TRUE(wait_for_text("The new password is not saved yet", 60s));
    EXPECT_TRUE(wait_for_text("Incoming mail (IMAP) failed"));
    pictures("account-password-refused", "document.querySelector('#new-password')");
    ASSERT_NO_FATAL_FAILURE(type_into(css("#new-password"), kPassword));
    type("\n");
    ASSERT_TRUE(wait_for_text("was changed", 60s));
    ASSERT_TRUE(eventually([&] { return !exists(css("#new-password")); }, 10s));
    EXPECT_EQ(js("return document.querySelectorAll('.account-row .check li.ok').length"), "2")
        << "the row does not show the check of the new password";
    pictures("accounts-after-password");
}

// Small things: a screen opened from the sidebar with Enter takes the focus (Tab goes on inside
// it); checkboxes show on a dark page; the AI prompt keeps its width after a result.
TEST_F(EverydayScreens, SmallThingsPeopleNotice) {
    testing::HttpFixture provider;
    testing::ScopedEnv base("WRENFOLD_OPENAI_BASE_URL", provider.url("").c_str());
    testing::FixtureReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.pieces = {"data: {\"choices\":[{\"delta\":{\"content\":\"Dear Bob, yes.\"}}]}\n\n",
                    "data: [DONE]\n\n"};
    provider.route("/v1/chat/completions", reply);
    change_settings([](AppSettings& s) {
        s.ai_enabled = true;
        s.ai_provider = AiProvider::OpenAi;
    });
    ASSERT_TRUE(invoke("ai_save_api_key", R"({"provider":"openai","apiKey":"sk-e2e-key"})").ok);
    add_account();
    start_window();

    // Enter on the sidebar's Contacts, then Tab: the focus is inside the screen.
    ASSERT_TRUE(wait_for(role("button", "Contacts"), 30s));
    focus_window();
    js(role("button", "Contacts").js + ".focus(); return true;");
    press({XK_Return});
    ASSERT_TRUE(wait_for("document.activeElement?.closest('main.main-view') !== null", 10s))
        << "the focus stayed in the sidebar";
    // The screen's code and its contacts come after the focus: one Tabs on once it shows them
    // (before, the next stop after the empty screen is the status bar's).
    ASSERT_TRUE(wait_for("document.querySelector('main.main-view input, main.main-view button') "
                         "!== null",
                         30s))
        << "the contacts screen showed nothing to reach";
    press({XK_Tab});
    EXPECT_TRUE(wait_for("document.activeElement?.closest('main.main-view') !== null", 5s))
        << "Tab took the focus to "
        << js("const a = document.activeElement; return a ? a.outerHTML.slice(0, 200) : 'none';");

    // Checkboxes on a dark page: drawn at a size one sees, with a border that stands out.
    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(show_tab("Application"));
    js("document.documentElement.dataset.theme = 'dark'; return true;");
    idle(300ms);
    const std::string box = js(R"(
        const el = document.querySelector('#setting-close_to_tray');
        const s = getComputedStyle(el), r = el.getBoundingClientRect();
        const rgb = (c) => c.match(/\d+/g).slice(0, 3).map(Number);
        const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
          .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
        const page = rgb(getComputedStyle(document.querySelector('.settings')).backgroundColor || 'rgb(21,24,28)');
        const [a, b] = [lum(rgb(s.borderTopColor)), lum(page.length ? page : [21, 24, 28])].sort((x, y) => y - x);
        return [r.width >= 15, r.height >= 15, (a + 0.05) / (b + 0.05) >= 3];)");
    EXPECT_EQ(box, "[true,true,true]") << "a dark page's checkbox is hard to see";
    pictures("settings-checkboxes", "document.querySelector('#setting-close_to_tray')");

    // The AI prompt keeps its width when the result comes.
    ASSERT_TRUE(show("Compose"));
    const Locator prompt = role("textbox", "What should the message say?");
    ASSERT_TRUE(wait_for(prompt, 30s));
    const std::string width = "Math.round(" + prompt.js + ".getBoundingClientRect().width)";
    const std::string before = js("return " + width);
    ASSERT_TRUE(fill(prompt, "say yes to Bob"));
    ASSERT_TRUE(click(role("button", "Go")));
    ASSERT_TRUE(wait_for_text("Done. Undo puts your text back.", 30s));
    EXPECT_EQ(js("return " + width), before) << "the prompt changed its width after the result";
    js("document.querySelector('.assist').scrollIntoView({block: 'center'}); return true;");
    pictures("composer-ai-result", "document.querySelector('.assist-after button')");
}

}  // namespace
}  // namespace wf::e2e
