/*
 * Runs the real desktop program in an X session against a live Dovecot and SMTP server, and gives
 * tests the means to drive and observe it. The servers are started once per suite, while the data
 * directories, environment, settings and window belong to a single test. Mail is seeded on the
 * server, reaches the program's database through a sync, and is then found in the page by
 * Locators, which pair a script expression with a readable name. Page state is read by running
 * script in the web view, and input goes in as page events or as synthetic X pointer and key
 * events. Waiting pumps the main loop, because the test shares its thread with the window. Ending
 * the window shuts down the process-wide runtime, so a process can host one window test.
 */
#include "e2e_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/program/settings_file.h"
#include "app/program/setup.h"
#include "core/runtime/runtime.h"
#include "platform/desktop_services.h"
#include "platform/secrets/libsecret_store.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shell_rules.h"
#include "platform/window_driver.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/xtest_keys.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/uuid.h"

// Xlib last: its macros (None, Status, ...) clash with ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace wf::e2e {

namespace fs = std::filesystem;
using platform::shell::js_string_literal;

namespace {

// Both pointers stay null when either server is not available on this machine. The accessors
// dereference them unchecked, so SetUp has to report what is missing before it touches a server.
std::unique_ptr<testing::Dovecot> g_dovecot;
std::unique_ptr<testing::SmtpServer> g_smtp;

// Set once the runtime has been shut down under a window. Later tests in the same process read it
// in SetUp and skip themselves.
bool g_runtime_ended = false;

// The back end's threads end once, when the test program does (as the program's main does).
class EndOfRun : public ::testing::Environment {
  public:
    // The runtime goes first, so its threads have ended by the time the log they may write to is
    // shut down. A test that had a window has already called the runtime's shutdown from TearDown
    // or end_window, so this call can be a second one.
    void TearDown() override {
        core::runtime::shutdown();
        log::shutdown();
    }
};
// Registration happens during static initialisation because an environment has to be known before
// the tests are run. The comma expression turns the call into a value that can initialise a
// constant, and GoogleTest takes ownership of the object.
const bool g_end_registered = (::testing::AddGlobalTestEnvironment(new EndOfRun), true);

// Swallows events from commands that a test invokes while no window exists, since the command
// handler takes its sink by reference and needs some object there.
class NoEvents : public app::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// Finds elements by role and accessible name, defined in the page on first use.
constexpr const char* kPageHelpers = R"JS(
if (!window.__e2e) window.__e2e = (() => {
  const implicit = (el) => {
    const tag = el.tagName.toLowerCase();
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'a' && el.hasAttribute('href')) return 'link';
    if (tag === 'input') {
      const t = (el.getAttribute('type') || 'text').toLowerCase();
      if (t === 'checkbox' || t === 'radio') return t;
      if (t === 'search') return 'searchbox';
      if (['button', 'submit', 'reset'].includes(t)) return 'button';
      return 'textbox';
    }
    if (tag === 'textarea') return 'textbox';
    if (tag === 'select') return 'combobox';
    if (tag === 'dialog') return 'dialog';
    if (tag === 'nav') return 'navigation';
    if (tag === 'main') return 'main';
    if (tag === 'article') return 'article';
    if (tag === 'iframe') return 'document';
    if (/^h[1-6]$/.test(tag)) return 'heading';
    return null;
  };
  const roleOf = (el) => (el.getAttribute('role') || '').split(' ')[0] || implicit(el);
  const clean = (s) => (s || '').replace(/\s+/g, ' ').trim();
  const nameOf = (el) => {
    const label = el.getAttribute('aria-label');
    if (label) return clean(label);
    const by = el.getAttribute('aria-labelledby');
    if (by) return clean(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
    if (el.id) {
      const l = document.querySelector(`label[for="${CSS.escape(el.id)}"]`);
      if (l) return clean(l.textContent);
    }
    const wrap = el.closest('label');
    if (wrap && wrap !== el) return clean(wrap.textContent);
    if (el.tagName === 'INPUT' && ['button', 'submit'].includes(el.type)) return clean(el.value);
    if (el.tagName === 'IFRAME') return clean(el.title);
    // The DOM's text, as assistive technology reads it (not as CSS transforms it).
    return clean(el.textContent) || clean(el.getAttribute('title')) ||
      clean(el.getAttribute('placeholder'));
  };
  const visible = (el) => el.getClientRects().length > 0;
  return {
    role(r, name, exact) {
      for (const el of document.querySelectorAll('*')) {
        if (roleOf(el) !== r || !visible(el)) continue;
        const n = nameOf(el);
        if (exact ? n === name : n.includes(name)) return el;
      }
      return null;
    },
    nameOf,
  };
})();
)JS";

// Wall-clock milliseconds since 1970, with a fraction. This is the same scale as Date.now() in the
// page, so times taken here can be compared with times taken by script. It can jump if the system
// clock is set, which is why the waiting loops use steady_clock instead.
double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The selector is quoted as a script string literal, so quotes inside it, as in an attribute
// selector, cannot end the expression early. The raw selector is kept as the text for failure
// messages.
Locator css(const std::string& selector) {
    return {"document.querySelector(" + js_string_literal(selector) + ")", selector};
}

// Calls the helper that js() defines in the page, so the expression works when evaluated through
// js() or wait_for(). The helper returns the first visible match in document order. With exact
// false the name may be a part: "Send" also finds a button named "Send later".
Locator role(const std::string& r, const std::string& name, bool exact) {
    return {"window.__e2e.role(" + js_string_literal(r) + ", " + js_string_literal(name) + ", " +
                (exact ? "true" : "false") + ")",
            r + " \"" + name + "\""};
}

Locator email_row(const std::string& email_id) {
    return css("[data-email-id=\"" + email_id + "\"]");
}

Locator folder_item(const std::string& folder_id) {
    return css("[data-folder-id=\"" + folder_id + "\"]");
}

void PrintTo(const WindowSize& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

// A PDF signature line followed by the 256 byte values from 0 to 255, 265 bytes in total. NUL, CR,
// LF and bytes above 127 are among them, so a transfer that treats the content as text would alter
// it and a comparison would show that.
std::string attachment_bytes() {
    std::string bytes = "%PDF-1.4\n";
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Builds a two-part message whose attachment decodes to exactly attachment_bytes(), so a test can
// compare a saved file with that function's result.
std::string message_with_attachment(const std::string& date) {
    const std::string b64 = base64_encode(attachment_bytes());
    std::string wrapped;
    // Base64 lines in mail may hold at most 76 characters. The 265 bytes encode to 356 characters,
    // giving four full lines and one of 52. The last line also gets its CRLF, which puts the
    // closing boundary at the start of a line, where it must stand to be recognised.
    for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
    return "From: Sam Sender <sam@example.net>\r\nTo: Alice Example <alice@example.org>\r\n"
           "Subject: The quarterly report\r\nMessage-ID: <report@example.net>\r\n"
           "Date: " +
           date +
           "\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
           "--part\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n"
           "--part\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           wrapped + "--part--\r\n";
}

E2eTest::E2eTest() = default;
E2eTest::~E2eTest() = default;

// ----- servers

void E2eTest::SetUpTestSuite() {
    // Returns quietly with both servers unset. SetUp runs for the individual tests and names what
    // is missing there.
    if (!testing::Dovecot::available() || !testing::SmtpServer::available()) return;
    // The suite's own server, or the bare one where the run asks for it (WF_TEST_DOVECOT).
    g_dovecot = std::make_unique<testing::Dovecot>(testing::Dovecot::from_environment());
    // The SMTP server is built second because it takes its certificate authority from the Dovecot
    // directory. That lets the single SSL_CERT_FILE set in SetUp cover both servers.
    testing::SmtpServer::Options smtp;
    smtp.users = {{kUser, kPassword}};
    smtp.ca_dir = g_dovecot->dir() / "ca";  // one CA for both servers
    g_smtp = std::make_unique<testing::SmtpServer>(smtp);
}

void E2eTest::TearDownTestSuite() {
    // Reverse order of creation: the SMTP server's CA directory lies inside the Dovecot server's
    // directory, so its user goes before its owner.
    g_smtp.reset();
    g_dovecot.reset();
}

testing::Dovecot& E2eTest::dovecot() {
    return *g_dovecot;
}
testing::SmtpServer& E2eTest::smtp() {
    return *g_smtp;
}

// Prepares a fresh home and an empty mailbox, but starts no window. A test seeds mail and changes
// settings between this and start_window, so that the program finds them at its start.
void E2eTest::SetUp() {
    WF_NEEDS(
        ::wf::testing::also_missing(testing::Dovecot::missing(), testing::SmtpServer::missing()));
    WF_NEEDS(std::getenv("DISPLAY") ? "" : "an X display (run through e2e_session.sh)");
    // The runtime cannot be used again after its shutdown, so a second window test in this process
    // is skipped rather than started on ended threads.
    if (g_runtime_ended) GTEST_SKIP() << "one window test per process (run through ctest)";
    // A mailbox as a user has it the first time: empty but for what the test seeds.
    dovecot().doveadm({"expunge", "-u", kUser, "mailbox", "*", "all"});
    // The SMTP server lives for the whole suite and keeps earlier tests' messages. Remembering the
    // count here lets received() return just those that arrived during this test: with 3 present
    // now and 5 later, it gives the last two.
    smtp_baseline_ = smtp().messages().size();

    // The data, config and cache directories move under the test's temporary directory, so neither
    // the user's real files nor those of another test are read or written. This has to precede the
    // log, the desktop services and the window, which find their places through them.
    data_home_ =
        std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", (tmp_.path() / "share").c_str());
    config_home_ =
        std::make_unique<testing::ScopedEnv>("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str());
    cache_home_ =
        std::make_unique<testing::ScopedEnv>("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str());
    // The program checks the servers' certificates against this file. The test account is stored
    // with accept_invalid_certs false, so without the test CA here its connections would fail on
    // the certificate.
    ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", dovecot().ca_file().c_str());
    log_filter_ = std::make_unique<testing::ScopedEnv>("WRENFOLD_LOG", nullptr);
    data_dir_ = tmp_.path() / "share" / "wrenfold";
    fs::create_directories(data_dir_ / "logs");
    fs::create_directories(tmp_.path() / "cache");
    fs::create_directories(tmp_.path() / "config");

    log::shutdown();
    log::SinkOptions sink;
    sink.log_dir = data_dir_ / "logs";
    ASSERT_TRUE(log::install(sink));
    // As the desktop program: notifications and openers, secrets in the Secret Service.
    platform::install_desktop_services();
    platform::install_libsecret_store();
    // The person of these flows uses the calendar (Settings → Calendar on, as it must be for the
    // calendar to show and sync); a flow about the switch turns it off.
    change_settings([](AppSettings& s) { s.enable_calendar = true; });
}

// Collects evidence first, then takes the program down, then saves the log. The picture and markup
// need a living window, while the log is complete only after the threads have ended and the log
// has been flushed.
void E2eTest::TearDown() {
    if (HasFailure() && shell_ && window_visible()) {
        screenshot(std::string("failed-") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // What the picture cannot tell apart (a pane's busy marker is the same three dots for
        // a part whose script is loading and for a message being read): the panes' markup.
        std::cerr << "the panes at the failure: "
                  << js("const p = document.querySelector('.panes');"
                        " const r = document.querySelector('main.reader');"
                        " return (p ? p.className : 'no panes') + ' | ' +"
                        " (r ? r.outerHTML.slice(0, 800) : 'no reader pane');")
                  << "\n";
    }
    // The back end's threads end before the window: the forwarders of its events hold the
    // window's event sink. (Each test therefore runs in its own process, as under ctest.)
    if (shell_) {
        // A test that called end_window has already reset shell_, so this block is passed over and
        // the runtime is not shut down here a second time.
        core::runtime::shutdown();
        g_runtime_ended = true;
    }
    shell_.reset();
    // This connection was opened by the fixture for synthetic input and is separate from GTK's
    // own, so closing it does not affect the toolkit. It may be null when the test ended before
    // start_window reached that point.
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    log::flush();
    if (HasFailure()) {
        // The program's own account of what happened, kept beside the screenshots.
        std::error_code ec;
        // The error code keeps a missing log directory from throwing while it is opened: the
        // iterator then starts at its end and nothing is copied. The copy also reports through it,
        // so a failed copy does not hide the test's own failure behind an exception.
        for (const auto& f : fs::directory_iterator(data_dir_ / "logs", ec)) {
            const fs::path kept =
                fs::path(WF_TEST_OUTPUT_DIR) / "e2e" /
                (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 ".log");
            fs::create_directories(kept.parent_path(), ec);
            fs::copy_file(f.path(), kept, fs::copy_options::overwrite_existing, ec);
            std::cerr << "log kept in " << kept << "\n";
        }
    }
}

// The moment at which generated mail ends. A set but empty variable counts as unset, so callers
// can rely on a non-empty text, which is a date, a Unix time or the word "today".
std::string corpus_now() {
    const char* chosen = std::getenv("WF_CORPUS_NOW");
    return chosen && *chosen ? chosen : "2026-12-15";
}

// Gives a Date header that sorts after the generated mail and is not before the real clock either.
// With the default end, a clock still before 2026-12-15 and minutes 5, the result is "Tue, 15 Dec
// 2026 00:05:00 +0000". Larger minutes give newer mail, so a test can fix the order of several
// messages.
std::string newer_than_corpus(int minutes) {
    // The corpus's end as a moment: the generator reads a date as midnight UTC, "today" and a
    // Unix time as they are.
    const std::string end = corpus_now();
    std::time_t corpus = 0;
    if (end == "today") {
        // A text made of digits alone is taken as Unix seconds, so a date needs its hyphens:
        // "20261215" would be read as a moment in 1970.
        corpus = std::time(nullptr);
    } else if (end.find_first_not_of("0123456789") == std::string::npos) {
        corpus = static_cast<std::time_t>(std::stoll(end));
    } else {
        std::tm day{};
        // strptime returns where it stopped, so a time after the date, as in
        // "2026-12-15T08:30:00", is parsed by a second call into the same structure. Without one
        // the zeroed fields mean midnight. timegm reads the result as UTC, whereas mktime would
        // shift it by the machine's time zone.
        const char* rest = strptime(end.c_str(), "%Y-%m-%d", &day);
        if (rest && *rest) strptime(rest, "T%H:%M:%S", &day);
        corpus = timegm(&day);
    }
    // Taking the later of the two moments matters in both directions: the corpus may end in the
    // future of the real clock, or lie in its past when the run is late.
    const std::time_t at = std::max(corpus, std::time(nullptr)) + minutes * 60;
    std::tm utc{};
    gmtime_r(&at, &utc);
    // Mail's English names, whatever the locale the window set.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

void E2eTest::seed(const SeedMail& m, const std::string& mailbox) {
    std::string message = "From: " + m.from + "\r\nTo: " + kName + " <" + kEmail +
                          ">\r\nSubject: " + m.subject + "\r\nMessage-ID: <" + m.id +
                          "@example.net>\r\nDate: " + m.date + "\r\nMIME-Version: 1.0\r\n";
    if (m.html.empty()) {
        message += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + m.text + "\r\n";
    } else {
        message += "Content-Type: text/html; charset=utf-8\r\n\r\n" + m.html + "\r\n";
    }
    auto r = dovecot().doveadm({"save", "-u", kUser, "-m", mailbox}, message);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Takes the message as it is, headers included, for content that seed() cannot express, such as
// the one from message_with_attachment().
void E2eTest::seed_raw(const std::string& message, const std::string& mailbox) {
    auto r = dovecot().doveadm({"save", "-u", kUser, "-m", mailbox}, message);
    ASSERT_EQ(r.status, 0) << r.err;
}

void E2eTest::generate_inbox(int count, std::optional<int> seed) {
    generate_mail(count, seed, "");
}

void E2eTest::generate_folder(const std::string& mailbox, int count, int seed) {
    generate_mail(count, seed, mailbox);
}

// Runs a generator script that writes mail files directly into the server's Maildir, much faster
// than saving many messages one at a time. The end date is passed along so that
// newer_than_corpus() can be relied on to produce later mail. Without a seed the choice is left to
// the generator.
void E2eTest::generate_mail(int count, std::optional<int> seed, const std::string& mailbox) {
    const fs::path maildir = dovecot().dir() / "home" / kUser / "Maildir";
    const char* chosen = std::getenv("WF_GEN_CORPUS");
    const std::string generator =
        chosen && *chosen ? chosen : std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py";
    std::vector<std::string> args = {
        "python3", generator, maildir.string(), std::to_string(count), "--now", corpus_now()};
    if (seed) args.insert(args.end(), {"--seed", std::to_string(*seed)});
    // Written where the Maildir++ layout keeps a top-level mailbox, whatever the separator.
    if (!mailbox.empty()) args.insert(args.end(), {"--folder", mailbox});
    auto gen = testing::run_process(args);
    ASSERT_EQ(gen.status, 0) << gen.err;
    // The generator writes as the user running the test, while the server reads mail as its own
    // user, so ownership is handed over after the files exist. This needs the right to change
    // owners.
    ASSERT_EQ(testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()}).status, 0);
}

void E2eTest::create_mailbox(const std::string& mailbox) {
    // An existing mailbox is fine: the servers live for the whole test program.
    dovecot().doveadm({"mailbox", "create", "-u", kUser, mailbox});
}

std::map<std::string, testing::ServerMessage> E2eTest::server(const std::string& mailbox) const {
    return testing::server_messages(dovecot(), kUser, mailbox);
}

// Returns copies of the messages that came in after SetUp took its baseline. The size check also
// covers the case of nothing new, where building a range would be pointless.
std::vector<testing::ReceivedMessage> E2eTest::received() const {
    auto all = smtp().messages();
    if (all.size() <= smtp_baseline_) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(smtp_baseline_), all.end()};
}

std::optional<testing::ReceivedMessage> E2eTest::sent_with(const std::string& subject) const {
    // The CRLF after the subject makes this a match on the line's end, so "Report" does not find
    // "Report 2". The search covers the raw data, so a subject that was encoded or folded for
    // transport has to be given in that form.
    for (auto& m : received())
        if (m.data.find("Subject: " + subject + "\r\n") != std::string::npos) return m;
    return std::nullopt;
}

int E2eTest::drafts_on_server(const std::string& subject) const {
    int n = 0;
    for (const auto& [id, m] : server("Drafts")) n += m.subject == subject;
    return n;
}

// The archive may be one mailbox or several below it, such as one for a year, so the server's own
// list is asked and each name beginning with "Archive" is searched.
bool E2eTest::in_archive(const std::string& message_id) const {
    auto list = dovecot().doveadm({"mailbox", "list", "-u", kUser});
    std::istringstream lines(list.out);
    for (std::string box; std::getline(lines, box);)
        if (box.rfind("Archive", 0) == 0 && server(box).count(message_id) == 1) return true;
    return false;
}

// ----- the back end

std::string E2eTest::account_json(const std::string& id) const {
    // The same host, security and user block serves both directions, so the incoming and outgoing
    // parts differ just in their port. The password is not part of this JSON; add_account passes
    // it beside the account.
    const std::string server = R"("host":"127.0.0.1","security":"Tls","username":")" +
                               std::string(kUser) + R"(","accept_invalid_certs":false)";
    return R"({"id":")" + id + R"(","name":")" + kName + R"(","email":")" + kEmail +
           R"(","incoming":{"Imap":{"port":)" + std::to_string(dovecot().imaps_port()) + "," +
           server + R"(}},"outgoing":{"port":)" + std::to_string(smtp().smtps_port()) + "," +
           server +
           R"(},"signature":null,"is_default":true,"auth_method":"Password",)"
           R"("calendar_config":null,"calendar_enabled":false})";
}

// Adds the account through the program's command, without the form. The new id is remembered in
// account_id_, which folder_id() and account_json() callers depend on. A refusal is recorded as a
// failure but does not stop the test, and the id is returned all the same.
std::string E2eTest::add_account() {
    account_id_ = Uuid::random_v4().to_string();
    auto a = invoke("add_account", R"({"account":)" + account_json(account_id_) +
                                       R"(,"password":")" + kPassword + "\"}");
    EXPECT_TRUE(a.ok) << a.body;
    return account_id_;
}

// Returns after the command has answered, so its results can be looked up next. An answer that is
// ok but marked incomplete fails the test too, since later checks would otherwise run against a
// partly filled database.
void E2eTest::sync_account(const std::string& account_id, std::chrono::milliseconds limit) {
    auto synced = invoke("trigger_sync_account", R"({"accountId":")" + account_id + "\"}", limit);
    ASSERT_TRUE(synced.ok) << synced.body;
    ASSERT_FALSE(synced.incomplete) << synced.body;
}

// For an account created through the window, whose id the test cannot know beforehand. It reads
// the id from the database and remembers it as add_account would. Zero or several accounts give an
// empty text, because the choice would be ambiguous.
std::string E2eTest::adopt_stored_account() {
    auto db = storage::open_database(database());
    if (!db) return {};
    auto accounts = storage::load_account_rows(*db);
    if (!accounts || accounts->size() != 1) return {};
    account_id_ = accounts->front().id.to_string();
    return account_id_;
}

// Calls a back-end command directly and waits for its answer by pumping the main loop, since
// blocking on the future would stall handlers that need this thread. These calls bypass the
// shell's invoke wrapper and so do not show up in calls() or call_count().
app::CommandAnswer E2eTest::invoke(const std::string& command, const std::string& args,
                                   std::chrono::milliseconds limit) {
    // Shared between this call and the answer callback, so an answer that comes after the time
    // limit still finds a living promise. The flag lets the first answer through and drops later
    // ones, because setting a promise twice throws.
    struct Once {
        std::mutex mutex;  // guards answered
        bool answered = false;
        std::promise<app::CommandAnswer> promise;
    };
    auto once = std::make_shared<Once>();
    auto future = once->promise.get_future();
    static NoEvents no_events;
    // The window's sink is preferred, so events caused by the command reach the page just as if
    // the page had asked. The local shared pointer keeps the sink alive while this call waits.
    const std::shared_ptr<app::EventSink> window = shell_ ? shell_->events() : nullptr;
    app::EventSink& events = window ? *window : static_cast<app::EventSink&>(no_events);
    app::invoke_handler(command, args, events, [once](app::CommandAnswer a) {
        std::lock_guard lock(once->mutex);
        if (once->answered) return;
        once->answered = true;
        once->promise.set_value(std::move(a));
    });
    const bool done = testing::pump_until(
        [&] { return future.wait_for(0ms) == std::future_status::ready; }, limit);
    if (!done) return {false, command + " gave no answer in time"};
    return future.get();
}

// Polls the database until the message with this short id has been stored, and gives the program's
// own id for it. The database is opened anew on each try, so a file that does not exist yet simply
// counts as not found. Nothing is reported on a timeout; the caller checks for an empty result.
std::optional<std::string> E2eTest::stored_id(const std::string& message_id,
                                              std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    testing::pump_until(
        [&] {
            auto db = storage::open_database(database());
            if (!db) return false;
            auto e = storage::get_email_by_message_id(*db, "<" + message_id + "@example.net>");
            if (e && *e) found = (*e)->id.to_string();
            return found.has_value();
        },
        limit);
    return found;
}

// Looks within the remembered account, so add_account or adopt_stored_account has to come first.
// Otherwise the result is empty, just as for an unknown path.
std::optional<std::string> E2eTest::folder_id(const std::string& path) {
    auto db = storage::open_database(database());
    auto account = Uuid::parse(account_id_);
    if (!db || !account) return std::nullopt;
    auto f = storage::get_folder_by_path(*db, *account, path);
    if (!f || !*f) return std::nullopt;
    return (*f)->id.to_string();
}

// Loads the whole settings, lets the caller alter them and writes them back, so fields the caller
// does not touch keep their values.
void E2eTest::change_settings(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = app::load_settings_json(data_dir_);
    change(settings);
    ASSERT_TRUE(app::save_settings_json(data_dir_, settings));
}

// The expression is narrowed to the message list, because another element of the page may carry
// the same data-email-id. A message not yet stored gives the script "null", which no lookup finds,
// and the description says why. The id is resolved now, so a Locator made too early stays empty
// and must be made again.
Locator E2eTest::row(const std::string& message_id) {
    auto id = stored_id(message_id, 0ms);
    if (!id) return {"null", "the row of " + message_id + " (not stored)"};
    Locator l = email_row(*id);
    l.js = "document.querySelector('[role=listbox] [data-email-id=\"" + *id + "\"]')";
    l.what = "the row of " + message_id;
    return l;
}

Locator E2eTest::folder(const std::string& path) {
    auto id = folder_id(path);
    if (!id) return {"null", "the folder " + path + " (not stored)"};
    return {"document.querySelector('[data-folder-id=\"" + *id + "\"] button')",
            "the folder " + path};
}

// The condition is checked before the clock, so it is tried at least once even with a limit of
// zero. Pumping between tries lets the window and the page make the progress being waited for; a
// plain sleep would freeze them.
bool E2eTest::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        testing::pump_for(50ms);
    }
}

// Points the XDG download directory at a test folder. GLib reads this file once and keeps the
// result, so call it before the program first asks for the downloads folder.
std::filesystem::path E2eTest::use_downloads_folder(const std::string& name) {
    const std::filesystem::path downloads = home() / name;
    std::filesystem::create_directories(downloads);
    testing::write_file(home() / "config" / "user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    return downloads;
}

// Registers a small script as the default program for web links and for the given MIME types. The
// script appends the address it receives to opened.txt, one per line, so opening a link starts no
// real browser. The desktop entry declares the types and mimeapps.list makes it the default for
// them. Both lie in the directories SetUp chose, so the user's own defaults are untouched.
void E2eTest::use_recording_browser(const std::vector<std::string>& also_types) {
    const fs::path script = tmp_.path() / "browser.sh";
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                    (tmp_.path() / "opened.txt").string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path apps = tmp_.path() / "share" / "applications";
    fs::create_directories(apps);
    std::string types = "x-scheme-handler/http;x-scheme-handler/https;";
    std::string defaults =
        "[Default Applications]\nx-scheme-handler/http=wf-e2e-browser.desktop\n"
        "x-scheme-handler/https=wf-e2e-browser.desktop\n";
    for (const std::string& t : also_types) {
        types += t + ";";
        defaults += t + "=wf-e2e-browser.desktop\n";
    }
    testing::write_file(apps / "wf-e2e-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                            script.string() + " %u\nMimeType=" + types + "\n");
    testing::write_file(tmp_.path() / "config" / "mimeapps.list", defaults);
}

// The file appears with the first opening, so its absence means nothing was opened yet. The script
// runs as a separate process, so a test should wait for an entry rather than read once right after
// a click.
std::vector<std::string> E2eTest::opened_in_browser() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(tmp_.path() / "opened.txt", ec)) return out;
    std::istringstream lines(testing::read_file(tmp_.path() / "opened.txt"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Appends to calls_ and answered_ together under the lock, so one index names the same call in
// both. The entries are not removed here, which keeps the returned index valid until the answer
// comes. A time of -1 marks a call still without an answer.
std::size_t E2eTest::record_call(std::string_view command) {
    const double at = epoch_ms();
    std::lock_guard lock(calls_mutex_);
    calls_.emplace_back(std::string(command), at);
    answered_.push_back(-1);
    return calls_.size() - 1;
}

std::vector<double> E2eTest::answer_times() const {
    std::lock_guard lock(calls_mutex_);
    return answered_;
}

std::vector<std::string> E2eTest::calls() const {
    std::lock_guard lock(calls_mutex_);
    std::vector<std::string> names;
    for (const auto& [name, at] : calls_) names.push_back(name);
    return names;
}

std::vector<std::pair<std::string, double>> E2eTest::timed_calls() const {
    std::lock_guard lock(calls_mutex_);
    return calls_;
}

std::size_t E2eTest::call_count(const std::string& command) const {
    std::lock_guard lock(calls_mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == command; }));
}

// ----- the window

void E2eTest::start_window(WindowOptions options) {
    using platform::shell::DesktopShell;
    platform::shell::ShellOptions shell;
    shell.data_dir = data_dir_;
    // The page's commands pass through here, so their start and answer times can be recorded
    // before the real handler's answer is passed on. The lock is released before the answer is
    // delivered, since delivery could lead to a new call that needs the same mutex.
    shell.invoke = [this](std::string_view c, std::string_view a, app::EventSink& e,
                          app::AnswerFn f) {
        const std::size_t at = record_call(c);
        app::invoke_handler(c, a, e, [this, at, f = std::move(f)](app::CommandAnswer answer) {
            {
                std::lock_guard lock(calls_mutex_);
                answered_[at] = epoch_ms();
            }
            f(std::move(answer));
        });
    };
    auto extensions = std::make_shared<app::SetupExtensions>(app::default_setup_extensions());
    // Background services stay off unless the test asks for them, so their own activity does not
    // mix into the calls and timings being observed.
    if (!options.background) extensions->start_background_services = nullptr;
    const fs::path data_dir = data_dir_;
    shell.setup = [data_dir, extensions, latest = options.latest_start,
                   on_settled = options.start_on_settled](app::ShellControl& control) {
        app::SetupContext context{data_dir, data_dir / "wrenfold.db", latest, on_settled};
        return app::app_setup(control, context, *extensions);
    };
    shell.close_hides_to_tray = [data_dir, extensions] {
        return app::close_hides_to_tray(data_dir, *extensions);
    };
    shell_ = std::make_unique<DesktopShell>(std::move(shell));
    GError* error = nullptr;
    // Registering runs the application's startup, which is why started() and the setup error can
    // be checked right after it. Activation comes later and is what brings the main window into
    // being.
    ASSERT_TRUE(g_application_register(G_APPLICATION(shell_->application()), nullptr, &error))
        << (error ? error->message : "");
    ASSERT_TRUE(shell_->started());
    ASSERT_FALSE(shell_->setup_error().has_value()) << shell_->setup_error()->text;
    g_application_activate(G_APPLICATION(shell_->application()));
    ASSERT_NE(shell_->main_window(), nullptr);
    // Records the first time the window is shown; a later showing, for instance after it was
    // hidden, finds a value other than 0 and leaves it. The handler writes into this fixture,
    // which outlives the shell because TearDown resets the shell.
    g_signal_connect(shell_->main_window(), "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* at = static_cast<double*>(p);
                         if (*at == 0) *at = epoch_ms();
                     }),
                     &shown_at_ms_);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // A test that watches the start itself, or one where the window stays hidden, gets control
    // here, before the window is visible or the page can be trusted to have content.
    if (!options.wait_shown) return;
    ASSERT_TRUE(testing::pump_until([&] { return window_visible(); }, 30s))
        << "the front end never said it was ready";
    ASSERT_TRUE(wait_for(css("[data-ready]"), 30s));
}

// Ends the program in the middle of a test, for checks on what it leaves behind. It keeps
// TearDown's order, back end before window, and no new window can follow in this process.
void E2eTest::end_window() {
    if (!shell_) return;
    core::runtime::shutdown();
    g_runtime_ended = true;
    shell_.reset();
}

bool E2eTest::window_visible() const {
    return shell_ && shell_->main_window() &&
           gtk_widget_get_visible(GTK_WIDGET(shell_->main_window()));
}

// The request is carried out asynchronously by the window system, so this waits until the page
// itself reports the new size. Layout that depends on the width has then received it.
bool E2eTest::resize(WindowSize size) {
    gtk_window_resize(shell_->main_window(), size.width, size.height);
    return eventually(
        [&] {
            return js("return innerWidth;") == std::to_string(size.width) &&
                   js("return innerHeight;") == std::to_string(size.height);
        },
        10s);
}

WebKitWebView* E2eTest::view() const {
    return shell_ ? shell_->main_view() : nullptr;
}

void E2eTest::idle(std::chrono::milliseconds d) {
    testing::pump_for(d);
}

// The body runs as a function body, so a result needs an explicit return. The result comes back as
// JSON text: a string carries its quotes and true is the text "true". The helpers are put in front
// on each call but define themselves once per page, which keeps them present after a reload. No
// window or a failed script gives an empty text.
std::string E2eTest::js(const std::string& body) {
    if (!view()) return "";
    return testing::run_in_page(view(), std::string(kPageHelpers) + body).value_or("");
}

// Quiet form that leaves reporting to the caller; the overload taking a Locator adds a test
// failure. An expression that throws, for example because an element is not there yet, yields no
// "true" and is tried again.
bool E2eTest::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (js("return !!(" + expression + ");") == "true") return true;
        if (std::chrono::steady_clock::now() > end) return false;
        testing::pump_for(40ms);
    }
}

bool E2eTest::wait_for(const Locator& element, std::chrono::milliseconds limit) {
    const bool found = wait_for(element.js, limit);
    if (!found) ADD_FAILURE() << "never appeared: " << element.what;
    return found;
}

bool E2eTest::wait_for_text(const std::string& text, std::chrono::milliseconds limit) {
    const bool found =
        wait_for("document.body.innerText.includes(" + js_string_literal(text) + ")", limit);
    if (!found) ADD_FAILURE() << "the page never showed: " << text;
    return found;
}

bool E2eTest::exists(const Locator& element) {
    return js("return !!(" + element.js + ");") == "true";
}

std::string E2eTest::text_of(const Locator& element) {
    const std::string r = js("const el = " + element.js + "; return el ? el.innerText : '';");
    // A JSON string: unquote the simple way (tests compare plain text).
    if (r.size() >= 2 && r.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < r.size(); ++i) {
            // The bound leaves the closing quote out of reach, so an escape is decoded only when
            // its second character lies inside the text. For example, the JSON text for a line
            // break between a and b becomes the three characters a, newline, b.
            if (r[i] == '\\' && i + 2 < r.size()) {
                ++i;
                out += r[i] == 'n' ? '\n' : r[i] == 't' ? '\t' : r[i];
            } else {
                out += r[i];
            }
        }
        return out;
    }
    return "";
}

std::set<std::string> E2eTest::listed_ids() {
    const std::vector<std::string> in_order = listed_ids_in_order();
    return std::set<std::string>(in_order.begin(), in_order.end());
}

// The walk moves half a view at a time, so neighbouring steps overlap: with a view 600 pixels high
// it scrolls by 300. Rows are stored under their aria-posinset, which makes a row met twice count
// once and gives the order in the end. An empty result can mean an empty list or one that kept
// changing, so callers poll.
std::vector<std::string> E2eTest::listed_ids_in_order() {
    // The list is virtual: its rows are read while it is scrolled through. A walk during which
    // the list changed (a search's answer for the words typed last arriving midway) would mix two
    // lists' rows, so a walk counts only when the list says the same size and the same search at
    // its end as at its start (at most five walks); when none did, nothing is read (the caller
    // waits and asks again).
    const std::string joined =
        js("const box = document.querySelector('.message-list .scroller');"
           " if (!box) return '';"
           " const said = () => {"
           "   const o = box.querySelector('[role=option][aria-setsize]');"
           "   const s = document.querySelector('.message-list');"
           "   return (o ? o.getAttribute('aria-setsize') : '-') + '|' +"
           "     (s ? s.dataset.resultsFor ?? '' : '');"
           " };"
           " let at = new Map();"
           " let steady = false;"
           " for (let walk = 0; walk < 5 && !steady; ++walk) {"
           "   at = new Map();"
           "   const before = said();"
           "   box.scrollTop = 0;"
           "   for (let step = 0; step < 400; ++step) {"
           "     await new Promise((r) => setTimeout(r, 60));"
           "     for (const o of box.querySelectorAll('[role=option][data-email-id]'))"
           "       if (o.querySelector('.from'))"
           "         at.set(Number(o.getAttribute('aria-posinset')), o.dataset.emailId);"
           "     if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;"
           "     box.scrollTop += Math.max(1, Math.floor(box.clientHeight / 2));"
           "   }"
           "   box.scrollTop = 0;"
           "   steady = said() === before;"
           " }"
           " if (!steady) return '';"
           " return [...at.keys()].sort((a, b) => a - b).map((k) => at.get(k)).join(',');");
    std::vector<std::string> out;
    std::string text = joined;
    if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
    std::istringstream parts(text);
    for (std::string id; std::getline(parts, id, ',');)
        if (!id.empty()) out.push_back(id);
    return out;
}

// Focuses and clicks by script, without a pointer. It works for elements that are covered or
// outside the view, so it proves nothing about whether a user could reach them; mouse_click and
// pointer_click do that.
bool E2eTest::click(const Locator& element) {
    // A screen shown for the first time may still be loading its script: its controls come a
    // moment after it is chosen.
    const bool ok = eventually(
        [&] {
            return js("const el = " + element.js +
                      "; if (!el) return false; el.focus?.(); el.click(); return true;") == "true";
        },
        10s);
    if (!ok) ADD_FAILURE() << "nothing to click: " << element.what;
    return ok;
}

bool E2eTest::mouse_click(const Locator& element) {
    return mouse_click(element, -1, -1);
}

bool E2eTest::mouse_click(const Locator& element, int dx, int dy) {
    return click_with(element, dx, dy, 1);
}

// For elements that may still be moving. The rectangle has to be the same in four reads in a row,
// the first setting the place and the next three matching it, with 50 ms pumped between reads. A
// missing element or a new place starts the count again. Without this the pointer could arrive
// where the element was a moment ago.
bool E2eTest::pointer_click(const Locator& element) {
    std::string last;
    int same = 0;  // reads in a row that found it where it was
    const bool still = eventually(
        [&] {
            const std::string at =
                js("const el = " + element.js +
                   "; if (!el) return null; const r = el.getBoundingClientRect();"
                   " return [r.left, r.top, r.width, r.height].map(Math.round);");
            same = at != "null" && !at.empty() && at == last ? same + 1 : 0;
            last = at;
            return same >= 3;
        },
        10s);
    if (!still) {
        ADD_FAILURE() << element.what << " never stood still to be clicked";
        return false;
    }
    return mouse_click(element);
}

bool E2eTest::right_click(const Locator& element, int dx, int dy) {
    return click_with(element, dx, dy, 3);
}

// Sends a real pointer press through the X server, so hit testing, hover and focus act as they do
// for a user. A negative dx or dy means the middle on that axis: an element at left 100 and 40
// wide is clicked at x 120, while dx 5 gives 105.
bool E2eTest::click_with(const Locator& element, int dx, int dy, unsigned button) {
    const std::string at = js("const el = " + element.js +
                              "; if (!el) return null; el.scrollIntoView({block: 'nearest'});"
                              " const r = el.getBoundingClientRect(); const dx = " +
                              std::to_string(dx) + ", dy = " + std::to_string(dy) +
                              "; return [Math.round(r.left + (dx < 0 ? r.width / 2 : dx)),"
                              " Math.round(r.top + (dy < 0 ? r.height / 2 : dy))];");
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "[%d,%d]", &x, &y) != 2) {
        ADD_FAILURE() << "nothing to click: " << element.what;
        return false;
    }
    GtkWidget* top = GTK_WIDGET(shell_->main_window());
    int wx = 0, wy = 0, ox = 0, oy = 0;
    // The page's point becomes a screen point by adding the view's place in the window and the
    // window's origin on the screen. The sum takes one CSS pixel as one screen pixel, so it holds
    // for an unscaled display and page.
    gtk_widget_translate_coordinates(GTK_WIDGET(view()), top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    XTestFakeMotionEvent(display_, -1, ox + wx + x, oy + wy + y, 0);
    XSync(display_, False);
    // Lets the page handle the motion, with its hover effects, before the button goes down. The
    // time of input is taken after this pause, so that latencies measured from it do not include
    // it.
    testing::pump_for(30ms);
    last_input_ms_ = epoch_ms();
    XTestFakeButtonEvent(display_, button, True, 0);
    XTestFakeButtonEvent(display_, button, False, 0);
    XSync(display_, False);
    testing::pump_for(60ms);
    return true;
}

// Sets a value in one step, without keys. The value setter is taken from the element's prototype,
// because a front-end framework may have put its own on the element and would then miss the
// change. The input and change events afterwards tell the page about it. Editable content has no
// value and gets the text inserted at the caret, beside what is already there.
bool E2eTest::fill(const Locator& element, const std::string& text) {
    const bool ok =
        js("const el = " + element.js +
           "; if (!el) return false; el.focus();"
           " if (el.isContentEditable) { document.execCommand('insertText', false, " +
           js_string_literal(text) +
           "); return true; }"
           " const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype"
           " : el.tagName === 'SELECT' ? HTMLSelectElement.prototype"
           " : HTMLInputElement.prototype;"
           " Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, " +
           js_string_literal(text) +
           "); el.dispatchEvent(new Event('input', {bubbles: true}));"
           " el.dispatchEvent(new Event('change', {bubbles: true})); return true;") == "true";
    if (!ok) ADD_FAILURE() << "no field: " << element.what;
    return ok;
}

bool E2eTest::focused(const Locator& element) {
    return js("return document.activeElement === (" + element.js + ");") == "true";
}

// Enters text as a user does: click, select what is there, type over it. The select-all makes the
// first key replace the old value, so an empty text would leave it standing. The final check
// catches lost keys and pages that rewrite the field while it is typed into.
void E2eTest::type_into(const Locator& field, const std::string& text) {
    ASSERT_TRUE(pointer_click(field));
    ASSERT_TRUE(eventually([&] { return focused(field); }, 5s)) << field.what;
    press({XK_Control_L, XK_a});
    type(text);
    const std::string value = "(" + field.js + ")?.value";
    EXPECT_TRUE(wait_for(value + " === " + js_string_literal(text), 10s))
        << field.what << " holds " << js("return " + value + ";");
}

void E2eTest::type_account_form(const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Your name"), kName));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "E-mail address"), kEmail));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "Password"), password));
    // The page fills in the server fields by itself after the address is known. Waiting for that
    // matters: values typed earlier could be overwritten by the arriving suggestion. Afterwards
    // they are replaced with the test servers' host and ports.
    ASSERT_TRUE(wait_for("document.querySelector('#account-imapHost').value !== ''", 10s));
    ASSERT_NO_FATAL_FAILURE(type_into(role("textbox", "User name"), kUser));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#account-imapHost"), "127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(
        type_into(css("#account-imapPort"), std::to_string(dovecot().imaps_port())));
    ASSERT_NO_FATAL_FAILURE(type_into(css("#account-smtpHost"), "127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(
        type_into(css("#account-smtpPort"), std::to_string(smtp().starttls_port())));
}

// Plays the drag by script events rather than by the pointer. One DataTransfer goes through the
// whole sequence, so what the page stores at dragstart is there to read at drop. The drop is fired
// even if the target did not accept the dragover, so this does not show that a browser would have
// allowed it.
bool E2eTest::drag(const Locator& from, const Locator& to) {
    const std::string r = js("const a = " + from.js + "; const b = " + to.js +
                             "; if (!a || !b) return false;"
                             " const dt = new DataTransfer();"
                             " const fire = (el, type) => el.dispatchEvent(new DragEvent(type,"
                             " {bubbles: true, cancelable: true, dataTransfer: dt}));"
                             " fire(a, 'dragstart'); fire(b, 'dragenter'); fire(b, 'dragover');"
                             " fire(b, 'drop'); fire(a, 'dragend'); return true;");
    if (r != "true") ADD_FAILURE() << "cannot drag " << from.what << " onto " << to.what;
    return r == "true";
}

// Synthetic keys go to whichever window has the X focus, so it is set directly instead of relying
// on a window manager. Within the window the web view must hold GTK's focus as well, or the keys
// would end at another widget. X rejects the request for a window that is not viewable.
void E2eTest::focus_window() {
    GtkWindow* w = shell_->main_window();
    gtk_window_present(w);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    XSetInputFocus(display_, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
    XSync(display_, False);
    testing::pump_until([&] { return gtk_window_is_active(w) == TRUE; }, 2s);
    gtk_widget_grab_focus(GTK_WIDGET(view()));
    testing::pump_for(50ms);
}

void E2eTest::type(const std::string& text) {
    for (char c : text) {
        // For printable ASCII the keysym has the same number as the character, so 'a' is 0x61; a
        // newline needs the Return key instead. The text is walked byte by byte, so a character
        // that takes several bytes in UTF-8 is not typed as one key.
        const KeySym sym =
            c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        last_input_ms_ = epoch_ms();
        if (!testing::press_keysym_shifted_as_needed(display_, sym)) {
            ADD_FAILURE() << "no key for " << c;
            continue;
        }
        XSync(display_, False);
        // A quick typist's pace: the page handles each key before the next.
        testing::pump_for(40ms);
    }
    testing::pump_for(50ms);
}

// Presses the given keys as one chord, such as Control with a, and then gives the page 80 ms to
// react. The keys go to the focused window, so focus_window() or a click comes first.
void E2eTest::press(std::initializer_list<unsigned long> keysyms) {
    last_input_ms_ = epoch_ms();
    testing::press_chord(display_, keysyms);
    testing::pump_for(80ms);
}

// Captures the root window, so dialogs, menus and other windows are included, which a snapshot of
// the web view cannot show.
void E2eTest::screenshot_screen(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr);
    const fs::path png = fs::path(WF_TEST_OUTPUT_DIR) / "e2e" / (name + ".png");
    fs::create_directories(png.parent_path());
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, png.c_str(), "png", &error, nullptr))
        << png << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(shot);
}

namespace {
GtkWindow* shown_file_dialog() {
    GtkWindow* found = nullptr;
    // The list belongs to the caller and is freed, but the windows in it are not referenced, so
    // the returned dialog is a borrowed pointer that becomes invalid when the dialog is destroyed.
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WINDOW(w->data);
    g_list_free(all);
    return found;
}
}  // namespace

bool E2eTest::file_dialog_open() {
    return shown_file_dialog() != nullptr;
}

GtkWindow* E2eTest::wait_for_file_dialog(std::chrono::milliseconds limit) {
    GtkWindow* dialog = nullptr;
    testing::pump_until([&] { return (dialog = shown_file_dialog()) != nullptr; }, limit);
    if (!dialog) ADD_FAILURE() << "no file dialog showed";
    // Its folder is read and its name field filled a moment after it maps.
    testing::pump_for(300ms);
    return dialog;
}

// As focus_window(), but for another window such as a file dialog. It leaves the widget focus
// inside that window alone, so keys go to the control the dialog itself chose.
void E2eTest::focus(GtkWindow* window) {
    gtk_window_present(window);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    XSetInputFocus(display_, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
    XSync(display_, False);
    testing::pump_until([&] { return gtk_window_is_active(window) == TRUE; }, 2s);
    testing::pump_for(50ms);
}

std::string E2eTest::theme() {
    const std::string t = js("return document.documentElement.dataset.theme;");
    return t.size() > 2 ? t.substr(1, t.size() - 2) : "light";
}

void E2eTest::set_page_theme(const std::string& t) {
    js("document.documentElement.dataset.theme = '" + t + "'; return true;");
}

// Takes four pictures, two sizes in two themes, named like "name-1400x900-light". The ready
// expression is checked again for each picture, since a new size or theme can make the page lay
// out or load anew. The theme found at the start and the larger size are put back, so later steps
// see the page as before.
void E2eTest::pictures(const std::string& name, const std::string& ready) {
    const std::string before = theme();
    for (const WindowSize size : {WindowSize{1400, 900}, WindowSize{1000, 800}}) {
        EXPECT_TRUE(resize(size)) << name;
        for (const std::string t : {"light", "dark"}) {
            set_page_theme(t);
            idle(250ms);
            EXPECT_TRUE(wait_for(ready, 5s)) << name << " is not ready: " << ready;
            screenshot(name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                       "-" + t);
        }
    }
    set_page_theme(before);
    resize({1400, 900});
}

void E2eTest::screenshot(const std::string& name) {
    if (!view()) return;
    const fs::path png = fs::path(WF_TEST_OUTPUT_DIR) / "e2e" / (name + ".png");
    EXPECT_TRUE(testing::save_snapshot(view(), png)) << png;
}

void E2eTest::screenshots_at_both_sizes(const std::string& name) {
    // The value is kept as JSON text and later pasted back into a script, where it is a valid
    // literal as it stands. The null tells an absent theme attribute from a set one, so that
    // restoring can delete it instead of writing a text in its place.
    const std::string before = js("return document.documentElement.dataset.theme ?? null;");
    for (const WindowSize size : {WindowSize{1400, 900}, WindowSize{1000, 800}}) {
        EXPECT_TRUE(resize(size)) << name;
        for (const std::string theme : {"light", "dark"}) {
            js("document.documentElement.dataset.theme = '" + theme + "'; return true;");
            idle(300ms);
            screenshot(name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                       "-" + theme);
        }
    }
    js("const b = " + (before.empty() ? std::string("null") : before) +
       "; if (b === null) delete document.documentElement.dataset.theme; "
       "else document.documentElement.dataset.theme = b; return true;");
    EXPECT_TRUE(resize({1400, 900}));
}

}  // namespace wf::e2e
