// The whole program under test as a user has it: the real shell window with the embedded front
// end and the real back end, a private Dovecot with a seeded mailbox, the SMTP test server, the
// session's keyring (the binary runs inside e2e_session.sh) and private XDG directories.
//
// A test seeds the server, optionally adds the account before the window starts, starts the
// window and drives the page as a person would: by roles and accessible names, through DOM
// events or XTest input. It then looks at what the servers hold. Every wait is bounded.
//
// Under ctest each test runs in its own process, so the servers and the back end's process-wide
// state (sync manager, send queue) are fresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "model/app_settings.h"
#include "smtp_server.h"
#include "support/dovecot.h"
#include "support/mailbox_state.h"
#include "support/temp_dir.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;
typedef struct _XDisplay Display;

namespace wf::platform::shell {
class DesktopShell;
}

namespace wf::e2e {

using namespace std::chrono_literals;

// An element of the page, named by a script expression that gives it (or null).
struct Locator {
    std::string js;    // e.g. "document.querySelector('#x')"
    std::string what;  // for failure messages
};
// By CSS selector.
Locator css(const std::string& selector);
// By ARIA role (explicit or the element's own: button, link, textbox, option, treeitem, ...)
// and accessible name (aria-label, aria-labelledby, a label, or the text), the first visible
// match. `exact` false: the name contains `name`.
Locator role(const std::string& role, const std::string& name, bool exact = true);
// The message row of a stored e-mail id, and a folder by its stored id.
Locator email_row(const std::string& email_id);
Locator folder_item(const std::string& folder_id);

// A size of the main window, as a user drags it to.
struct WindowSize {
    int width;
    int height;
};
void PrintTo(const WindowSize& size, std::ostream* out);

// Not text: every byte value, so a save that decodes or re-encodes anything shows.
std::string attachment_bytes();
// "The quarterly report" from Sam, Message-ID <report@example.net>, with a short text and
// attachment_bytes() as report.pdf.
std::string message_with_attachment(const std::string& date);

// The day the generated corpus's dates end (they fall in the three years before it): the
// generator is told it, so the same mail is written on any day. WF_CORPUS_NOW gives another (an
// ISO date or time, a Unix time, or "today"), to run the window tests as a machine whose corpus
// ends on that day would.
std::string corpus_now();
// An RFC 5322 date `minutes` after the later of the corpus's end and this moment: a test's own
// message dated so is newer than every generated one, whatever the day the test runs on.
std::string newer_than_corpus(int minutes);

// A message put on the server.
struct SeedMail {
    std::string id;  // the Message-ID's local part: the key in server() and stored_id()
    std::string subject;
    std::string text = "Hello.";  // the plain body (used when html is empty)
    std::string html;             // an HTML body
    std::string from = "Sam Sender <sam@example.net>";
    std::string date = "Tue, 15 Dec 2026 10:00:00 +0000";
};

class E2eTest : public ::testing::Test {
  public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "alice-password";
    static constexpr const char* kEmail = "alice@example.org";
    static constexpr const char* kName = "Alice Example";

    E2eTest();
    ~E2eTest() override;

  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // ----- servers
    static testing::Dovecot& dovecot();
    static testing::SmtpServer& smtp();
    void seed(const SeedMail& mail, const std::string& mailbox = "INBOX");
    // A whole message as it is (CRLF line ends) into the mailbox.
    void seed_raw(const std::string& message, const std::string& mailbox = "INBOX");
    // `count` generated messages (threads, newsletters, attachments, non-ASCII) into the INBOX,
    // the same ones for the same `seed` (by $WF_GEN_CORPUS, else the generator of the shared
    // tools beside this checkout).
    void generate_inbox(int count, std::optional<int> seed = std::nullopt);
    // The same into a top-level mailbox of its own (a new seed gives other messages).
    void generate_folder(const std::string& mailbox, int count, int seed);
    void create_mailbox(const std::string& mailbox);
    // Message-ID local part → flags and subject.
    std::map<std::string, testing::ServerMessage> server(const std::string& mailbox) const;
    // What the SMTP server received since this test began.
    std::vector<testing::ReceivedMessage> received() const;
    // The first of them with this subject.
    std::optional<testing::ReceivedMessage> sent_with(const std::string& subject) const;
    // How many of the server's Drafts have this subject.
    int drafts_on_server(const std::string& subject) const;
    // Whether the message is in an archive folder ("Archive" or one below it) on the server.
    bool in_archive(const std::string& message_id) const;

    // ----- the back end
    // The account as add_account takes it (the private servers, TLS checked with the test CA).
    std::string account_json(const std::string& id = {}) const;
    // Adds the account through the dispatcher (before or after the window starts); its id.
    std::string add_account();
    // Syncs the account once through the dispatcher, as an earlier run would have left it (a
    // failure when the sync fails or takes longer than `limit`).
    void sync_account(const std::string& account_id, std::chrono::milliseconds limit = 60s);
    // The id of the one account the store holds (one added through the window's form), taken
    // from then on as add_account's is (folder(), row()); empty while there is not exactly one.
    std::string adopt_stored_account();
    // Runs a command as the page would, waiting at most `limit` for its answer.
    app::CommandAnswer invoke(const std::string& command, const std::string& args = "{}",
                              std::chrono::milliseconds limit = 60s);
    // The stored id of the seeded message with this Message-ID local part, once it has synced;
    // waits at most `limit`.
    std::optional<std::string> stored_id(const std::string& message_id,
                                         std::chrono::milliseconds limit = 30s);
    // The stored id of an account's folder by its path.
    std::optional<std::string> folder_id(const std::string& path);
    // Changes the stored settings (before the window starts, or the page reads them again).
    void change_settings(const std::function<void(AppSettings&)>& change);
    // Names of the commands the page called, in order.
    std::vector<std::string> calls() const;
    // The same with when each call began (system clock, ms since the epoch, as shown_at_ms()).
    std::vector<std::pair<std::string, double>> timed_calls() const;
    // When the back end answered each of them (the same order; -1 while it has not).
    std::vector<double> answer_times() const;
    std::size_t call_count(const std::string& command) const;

    // ----- the window
    struct WindowOptions {
        // The sync manager and the scheduled sends start once the front end is ready and
        // `start_delay` has passed (the program waits 15 s); the undo-send queue is there from
        // the setup step on.
        bool background = true;
        // Waits until the window has shown.
        bool wait_shown = true;
        std::chrono::milliseconds start_delay = 200ms;
    };
    void start_window(WindowOptions options);
    void start_window() { start_window(WindowOptions{}); }
    // Ends the back end and then the window, as the program's end does; the data directory stays
    // for a next start, which is another process (the back end starts once per process).
    void end_window();
    bool window_visible() const;
    // Resizes the window as a user dragging its corner would; true once the page has the size.
    bool resize(WindowSize size);
    WebKitWebView* view() const;
    platform::shell::DesktopShell& shell() const { return *shell_; }
    // When the window was first shown (system clock, ms since the epoch); 0 before.
    double shown_at_ms() const { return shown_at_ms_; }

    // The row of a seeded message in the list, and an account folder's button in the sidebar
    // (by the stored ids; the sidebar's drop target is the button's row).
    Locator row(const std::string& message_id);
    Locator folder(const std::string& path);
    // The ids of every row of the list, read while scrolling it from the top to the end (the
    // list keeps only the rows in view in the page); it is left at its top.
    std::set<std::string> listed_ids();
    // The same in the order the list shows them.
    std::vector<std::string> listed_ids_in_order();
    // Runs the main loop until `done` holds (checked every 50 ms); false after `limit`.
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
    // Runs the main loop for a while (let an animation or a debounce pass; never to wait for a
    // result: wait_for that instead).
    void idle(std::chrono::milliseconds d);
    // Runs `body` as an async function in the page; its JSON result, or "" on failure.
    std::string js(const std::string& body);
    // Runs the main loop until the expression is truthy in the page; false after `limit`.
    bool wait_for(const std::string& expression, std::chrono::milliseconds limit = 20s);
    bool wait_for(const Locator& element, std::chrono::milliseconds limit = 20s);
    bool exists(const Locator& element);
    // Runs the main loop until the page shows the text somewhere; false (a failure) after `limit`.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 20s);
    // The element's text (innerText), "" when absent.
    std::string text_of(const Locator& element);
    // Clicks through the DOM (the element's click(); focus moves as for a click), once the
    // element is there (within 10 s; a failure otherwise).
    bool click(const Locator& element);
    // Waits for the button, or the tab, of this name and clicks it (a screen of the sidebar, a
    // group of a screen).
    bool show(const std::string& label) {
        return wait_for(role("button", label)) && click(role("button", label));
    }
    bool show_tab(const std::string& label) {
        return wait_for(role("tab", label)) && click(role("tab", label));
    }
    // Moves the pointer over the element's centre and clicks with XTest, as a mouse would.
    // With an offset: that far from the element's top left corner (inside a frame the page
    // cannot look into, such as the mail frame).
    bool mouse_click(const Locator& element);
    bool mouse_click(const Locator& element, int dx, int dy);
    // The same once the element has stopped moving: a screen shown a moment ago lays itself out
    // again as its lists arrive, and a click aimed before that lands beside the control.
    bool pointer_click(const Locator& element);
    // The same with the right button (a context menu).
    bool right_click(const Locator& element, int dx = -1, int dy = -1);
    // Sets a field's value and sends the input event the front end listens for; an editable
    // element (the rich editor) gets the text inserted as typing would.
    bool fill(const Locator& element, const std::string& text);
    // Whether the element has the page's focus.
    bool focused(const Locator& element);
    // Clicks into a field with the pointer and types over what it holds with XTest keys, then
    // waits for the page to have the text (a failure otherwise).
    void type_into(const Locator& field, const std::string& text);
    // Types the account form's fields as a user does, key by key: the name, the address and
    // `password`, then, once the guess from the address has filled in the servers, the user
    // name and the private servers (IMAP over TLS, SMTP with STARTTLS, as the form proposes).
    void type_account_form(const std::string& password);
    // Drags one element onto another with the HTML drag events and one shared DataTransfer.
    bool drag(const Locator& from, const Locator& to);
    // Gives the window the X input focus (keys from XTest go there).
    void focus_window();
    // Types printable ASCII and '\n' (Return) through XTest into whatever has the focus.
    void type(const std::string& text);
    // Presses a chord of keysyms through XTest (e.g. {XK_Control_L, XK_Return}).
    void press(std::initializer_list<unsigned long> keysyms);
    // Keeps a picture of the window as WF_TEST_OUTPUT_DIR/e2e/<name>.png.
    void screenshot(const std::string& name);
    // Pictures of the screen as it is now, at 1400×900 and 1000×800 in both themes:
    // NAME-1400x900-light.png and so on. `ready`, when given, must hold in each before the
    // picture is taken (a screen laid out again at another size). The window ends at 1400×900
    // in the theme it had.
    void pictures(const std::string& name, const std::string& ready = "true");
    // The page's theme ("light" or "dark") as it shows now, and another one for a picture.
    std::string theme();
    void set_page_theme(const std::string& theme);
    // The same of the whole screen, with the native dialogs over the window.
    void screenshot_screen(const std::string& name);
    // Pictures of the window as it is now at the two sizes people use, 1400x900 and 1000x800,
    // in the light and the dark theme: NAME-1400x900-light.png and so on. The window ends at
    // 1400x900 in the theme it had.
    void screenshots_at_both_sizes(const std::string& name);

    // The native file dialog the window opened, once it shows (within `limit`); null otherwise.
    GtkWindow* wait_for_file_dialog(std::chrono::milliseconds limit = 10s);
    bool file_dialog_open();
    // Gives a window of the program (a dialog) the X input focus, for keys from XTest.
    void focus(GtkWindow* window);

    // Before the window starts: the system's default browser becomes a recorder, so a test can
    // see which addresses were handed to the system (and that nothing opened in the window).
    // It also stands in for the default application of each of `also_types` (media types).
    void use_recording_browser(const std::vector<std::string>& also_types = {});
    std::vector<std::string> opened_in_browser() const;

    std::filesystem::path data_dir() const { return data_dir_; }
    std::filesystem::path database() const { return data_dir_ / "wrenfold.db"; }
    std::filesystem::path home() const { return tmp_.path(); }
    // Makes `name` under the home the user's downloads folder, as the desktop's user-dirs.dirs
    // names it (where the save dialog opens), and returns it.
    std::filesystem::path use_downloads_folder(const std::string& name = "downloads");

  private:
    std::size_t record_call(std::string_view command);
    void generate_mail(int count, std::optional<int> seed, const std::string& mailbox);
    bool click_with(const Locator& element, int dx, int dy, unsigned button);

    testing::TempDir tmp_;
    std::unique_ptr<testing::ScopedEnv> data_home_, config_home_, cache_home_, ca_, log_filter_;
    std::filesystem::path data_dir_;
    std::size_t smtp_baseline_ = 0;
    std::string account_id_;
    std::unique_ptr<platform::shell::DesktopShell> shell_;
    Display* display_ = nullptr;
    double shown_at_ms_ = 0;
    mutable std::mutex calls_mutex_;  // guards calls_
    std::vector<std::pair<std::string, double>> calls_;
    std::vector<double> answered_;  // by the index of calls_
};

}  // namespace wf::e2e
