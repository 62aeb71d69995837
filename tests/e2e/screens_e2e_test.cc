// The screens around the mail as a person sees them in the real window: dates and times by the
// desktop's clock, the calendar's working day and its kept view, the small screens' settings,
// keys and forms, the drop-down lists in the dark theme and the gaps between buttons. Every
// screen changed here is kept as pictures at two window sizes in both themes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/program/app_state.h"
#include "calendar/radicale.h"
#include "e2e_fixture.h"
#include "platform/shell/shell_internal.h"
#include "platform/window_driver.h"
#include "support/temp_dir.h"

// After the fixture: X11 defines names (None, Status) that clash with the project's.
#include <X11/keysym.h>

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;

constexpr WindowSize kSizes[] = {{1400, 900}, {1000, 800}};

// Buttons side by side on one line that touch (less than 2 px between them), one line each
// (their names, the gap and their row), as JSON text: "[]" when every row of buttons keeps a
// gap. Left out are what is drawn joined on purpose: tabs, a segmented control's choices, and a
// folder row's menu button, which sits inside the row it belongs to.
constexpr const char* kTightButtons = R"JS(
const isButton = (el) => (el.tagName === 'BUTTON' || el.getAttribute('role') === 'button') &&
  el.getClientRects().length > 0 &&
  !el.closest('[role=tablist],[role=radiogroup],.segmented,.folder-row');
const out = [];
for (const el of document.querySelectorAll('button,[role=button]')) {
  if (!isButton(el)) continue;
  const next = el.nextElementSibling;
  if (!next || !isButton(next)) continue;
  const a = el.getBoundingClientRect(), b = next.getBoundingClientRect();
  if (a.width === 0 || b.width === 0) continue;
  const sameLine = Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < 4;
  const gap = b.left - a.right;
  if (sameLine && gap < 2 && gap > -a.width) {
    const name = (e) => __e2e.nameOf(e) || e.className;
    out.push(`${name(el)} | ${name(next)}: ${gap.toFixed(1)} px (${el.parentElement.className})`);
  }
}
return out;
)JS";

// An RFC 5322 date of today (local time) at the hour and minute given.
std::string today_at(int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    const std::time_t at = std::mktime(&local);
    localtime_r(&at, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

int this_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// The desktop's clock as GNOME keeps it (the session's settings live in memory).
void set_desktop_clock(const char* format) {
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(desktop, "clock-format", format);
    g_settings_sync();
    g_object_unref(desktop);
}

// An iCalendar UTC time of today (local time) at the hour and minute given, plus `later` minutes.
std::string ics_today_at(int hour, int minute, int later = 0) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute + later;
    local.tm_sec = 0;
    const std::time_t at = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Whether any file under `dir` holds `text`, as UTF-8 or as UTF-16 (how the web view's store
// may keep a key).
bool stored_under(const fs::path& dir, const std::string& text) {
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string held = testing::read_file(it->path());
        if (held.find(text) != std::string::npos || held.find(wide) != std::string::npos)
            return true;
    }
    return false;
}

class Screens : public E2eTest {
  protected:
    std::string tight_buttons() { return js(kTightButtons); }

    // The open drop-down list of a <select>: GTK draws it as a popup window of its own, which
    // the page's snapshot does not hold. Waits up to 5 s for it; null when none opened.
    GtkWidget* open_drop_down() {
        GtkWidget* found = nullptr;
        eventually(
            [&] {
                GList* all = gtk_window_list_toplevels();
                for (GList* l = all; l; l = l->next) {
                    auto* w = GTK_WIDGET(l->data);
                    if (w == GTK_WIDGET(shell().main_window()) || !gtk_widget_get_mapped(w))
                        continue;
                    if (gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP) continue;
                    if (gtk_widget_get_allocated_height(w) < 20) continue;
                    found = w;
                }
                g_list_free(all);
                return found != nullptr;
            },
            5s);
        return found;
    }

    // The drop-down list as drawn, kept as NAME.png beside a picture of the whole screen
    // (NAME-screen.png); its mean brightness, 0 (black) to 255 (white), or -1.
    double drop_down_brightness(GtkWidget* popup, const std::string& name) {
        idle(300ms);  // drawn
        GdkWindow* window = gtk_widget_get_window(popup);
        const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
        GdkPixbuf* image = gdk_pixbuf_get_from_window(window, 0, 0, w, h);
        if (!image) return -1;
        const fs::path dir = fs::path(WF_TEST_OUTPUT_DIR) / "e2e";
        gdk_pixbuf_save(image, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
        GdkWindow* root = gdk_get_default_root_window();
        if (GdkPixbuf* screen = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                           gdk_window_get_height(root))) {
            gdk_pixbuf_save(screen, (dir / (name + "-screen.png")).c_str(), "png", nullptr,
                            nullptr);
            g_object_unref(screen);
        }
        const int stride = gdk_pixbuf_get_rowstride(image);
        const int channels = gdk_pixbuf_get_n_channels(image);
        const guchar* pixels = gdk_pixbuf_get_pixels(image);
        double sum = 0;
        for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
            for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            }
        const double mean = sum / (gdk_pixbuf_get_width(image) * gdk_pixbuf_get_height(image));
        g_object_unref(image);
        return mean;
    }

    // How far down the mail body's frame its text reaches, in pixels from the frame's top, as
    // the window draws it (the page cannot look into the sandboxed frame): the lowest row of
    // the frame whose pixels differ from its background. -1 when there is no picture.
    int ink_depth_of_mail_body(const std::string& picture) {
        // The part of the frame in view: its scrolling panes clip it.
        const std::string at =
            js("const f = document.querySelector('article iframe');"
               " const r = f.getBoundingClientRect(); let bottom = r.bottom;"
               " for (let el = f.parentElement; el; el = el.parentElement)"
               "   if (/auto|scroll|hidden/.test(getComputedStyle(el).overflowY))"
               "     bottom = Math.min(bottom, el.getBoundingClientRect().bottom);"
               " return [Math.round(r.left), Math.round(r.top), Math.round(r.width),"
               " Math.round(bottom - r.top)];");
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(at.c_str(), "[%d,%d,%d,%d]", &x, &y, &w, &h) != 4) return -1;
        screenshot(picture);
        const fs::path png = fs::path(WF_TEST_OUTPUT_DIR) / "e2e" / (picture + ".png");
        GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
        if (!image) return -1;
        const int stride = gdk_pixbuf_get_rowstride(image);
        const int channels = gdk_pixbuf_get_n_channels(image);
        const guchar* pixels = gdk_pixbuf_get_pixels(image);
        const int right = std::min(x + w, gdk_pixbuf_get_width(image)) - 4;
        const int bottom = std::min(y + h, gdk_pixbuf_get_height(image)) - 4;
        auto pixel = [&](int px, int py) { return pixels + py * stride + px * channels; };
        const guchar* background = pixel(x + 4, y + 4);
        int depth = 0;
        for (int py = y + 4; py < bottom; ++py) {
            for (int px = x + 4; px < right; ++px) {
                const guchar* p = pixel(px, py);
                if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                        std::abs(p[2] - background[2]) >
                    120) {
                    depth = py - y;
                    break;
                }
            }
        }
        g_object_unref(image);
        return depth;
    }

    // The items of the web view's own menu (a GTK menu in a popup window of its own) while one
    // shows; empty when none does. Waits up to `limit` for one to show.
    std::vector<std::string> web_view_menu(std::chrono::milliseconds limit) {
        std::vector<std::string> labels;
        eventually(
            [&] {
                GList* all = gtk_window_list_toplevels();
                for (GList* l = all; l; l = l->next) {
                    auto* w = GTK_WIDGET(l->data);
                    if (!gtk_widget_get_mapped(w) || !GTK_IS_WINDOW(w) ||
                        gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP)
                        continue;
                    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
                    if (!child || !GTK_IS_MENU(child)) continue;
                    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
                    for (GList* i = items; i; i = i->next)
                        if (GTK_IS_MENU_ITEM(i->data) && !GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
                            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
                            labels.emplace_back(label ? label : "");
                        }
                    g_list_free(items);
                }
                g_list_free(all);
                return !labels.empty();
            },
            limit);
        return labels;
    }

    // Rectangles of the page's elements that overlap, one line each ("a | b"), as JSON text:
    // "[]" when none does. `selectors` name the elements (each may match several).
    std::string overlaps(const std::vector<std::string>& selectors) {
        std::string list = "[";
        for (const auto& sel : selectors)
            list += (list.size() > 1 ? "," : "") + std::string("'") + sel + "'";
        list += "]";
        return js("const sels = " + list + R"JS(;
            const boxes = [];
            // What of an element shows: its box cut to every scrolling or clipping box around it.
            const shown = (el) => {
              const r = el.getBoundingClientRect();
              let [l, t, rt, b] = [r.left, r.top, r.right, r.bottom];
              for (let p = el.parentElement; p; p = p.parentElement) {
                if (getComputedStyle(p).overflow === 'visible') continue;
                const c = p.getBoundingClientRect();
                [l, t, rt, b] = [Math.max(l, c.left), Math.max(t, c.top), Math.min(rt, c.right), Math.min(b, c.bottom)];
              }
              return { left: l, top: t, right: rt, bottom: b };
            };
            for (const sel of sels)
              for (const el of document.querySelectorAll(sel)) {
                const r = shown(el);
                if (r.right - r.left > 0 && r.bottom - r.top > 0) boxes.push([sel + ' ' + (__e2e.nameOf(el) || el.className), r]);
              }
            const out = [];
            for (let i = 0; i < boxes.length; i++)
              for (let j = i + 1; j < boxes.length; j++) {
                const [a, p] = boxes[i], [b, q] = boxes[j];
                if (p.left < q.right - 1 && q.left < p.right - 1 && p.top < q.bottom - 1 && q.top < p.bottom - 1)
                  out.push(a + ' | ' + b);
              }
            return out;)JS");
    }

    // A JSON string's text (the page's answers to simple questions).
    static std::string unquoted(const std::string& json) {
        return json.size() >= 2 && json.front() == '"' ? json.substr(1, json.size() - 2) : json;
    }
};

// Every screen at both window sizes: no two buttons of a row touch.
TEST_F(Screens, ButtonsInARowKeepAGap) {
    seed({.id = "gap", .subject = "Minutes of the meeting", .text = "See you on Thursday."});
    add_account();
    start_window();
    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("gap", 60s).has_value());
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
        ASSERT_TRUE(click(folder("INBOX")));
        ASSERT_TRUE(wait_for(row("gap")));
        ASSERT_TRUE(click(row("gap")));
        ASSERT_TRUE(wait_for(css("article")));
        idle(300ms);
        EXPECT_EQ(tight_buttons(), "[]") << "the reader at " << at;
        ASSERT_TRUE(show("Compose"));
        ASSERT_TRUE(wait_for(role("textbox", "Subject", false)));
        EXPECT_EQ(tight_buttons(), "[]") << "the composer at " << at;
        press({XK_Escape});
        for (const char* view :
             {"Scheduled", "Read receipts", "Signatures and templates", "Contacts", "Calendar",
              "Keys", "AI", "SMS", "Statistics", "Logs", "Updates"}) {
            ASSERT_TRUE(show(view)) << view;
            idle(400ms);
            EXPECT_EQ(tight_buttons(), "[]") << view << " at " << at;
        }
        ASSERT_TRUE(show("Triage"));
        for (const char* tab : {"Categories", "Daily rollup", "Snoozed", "Blocked senders", "Rules",
                                "Inbox shield"}) {
            ASSERT_TRUE(show_tab(tab)) << tab;
            idle(300ms);
            EXPECT_EQ(tight_buttons(), "[]") << "Triage, " << tab << " at " << at;
        }
        ASSERT_TRUE(show("Settings"));
        idle(300ms);
        EXPECT_EQ(tight_buttons(), "[]") << "Settings at " << at;
        press({XK_Escape});
        // The forms these screens open.
        const std::pair<const char*, const char*> forms[] = {
            {"Signatures and templates", "New signature"},
            {"Signatures and templates", "New template"},
            {"Contacts", "New contact"},
            {"Keys", "Make a key"}};
        for (const auto& [view, button] : forms) {
            ASSERT_TRUE(show(view)) << view;
            ASSERT_TRUE(show(button)) << button;
            idle(400ms);
            EXPECT_EQ(tight_buttons(), "[]") << view << ", " << button << " at " << at;
            press({XK_Escape});
        }
    }
    // The rows that touched before.
    ASSERT_TRUE(show("AI"));
    pictures("ai-controls", "document.querySelector('.controls button')");
}

// A second start on an account of 3,000 messages synced before: the stored mail is there as the
// window shows, and until this run's first sync the status says when the last one ended (no
// "first sync" for an account that had one). Dates follow one format everywhere, with the year
// whenever it is not this one, and times follow the desktop's clock, also when the desktop
// changes it.
TEST_F(Screens, TheCachedMailShowsAtOnceAndTheStatusSaysWhenTheLastSyncEnded) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    // Newer than the whole corpus: the inbox's first row.
    seed({.id = "today", .subject = "Lunch at one", .date = today_at(23, 58)});
    create_mailbox("Dates");
    seed({.id = "d-today", .subject = "Today", .date = today_at(13, 7)}, "Dates");
    const std::string year = std::to_string(this_year());
    seed(
        {.id = "d-year", .subject = "This year", .date = "Mon, 02 Mar " + year + " 09:00:00 +0000"},
        "Dates");
    seed({.id = "d-old", .subject = "Another year", .date = "Tue, 24 Dec 2024 08:30:00 +0000"},
         "Dates");
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account(), 150s));
    ASSERT_TRUE(stored_id("d-old", 0ms).has_value());
    set_desktop_clock("12h");

    start_window({.latest_start = 15s, .start_on_settled = false});
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(row("today"), 5s)) << "the stored inbox was not shown";
    const auto rows_after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - shown);
    std::cerr << "the first rows " << rows_after.count() << " ms after the window showed\n";
    EXPECT_LT(rows_after, 3s);
    // The account synced before this run: the status says when that ended, and announces no
    // first sync.
    const std::string status = text_of(css(".statusbar [role=status]"));
    EXPECT_TRUE(std::regex_match(status, std::regex("Last synced at 1?[0-9]:[0-5][0-9] (AM|PM)")))
        << status;
    EXPECT_FALSE(app::app_state().sync_manager()) << "the sync began already: this proves nothing";
    pictures("inbox-before-this-runs-first-sync");

    // One format in the list and the reader, by the desktop's 12-hour clock.
    ASSERT_TRUE(click(folder("Dates")));
    ASSERT_TRUE(wait_for(row("d-old")));
    auto listed = [&](const std::string& id) {
        return unquoted(js("return " + row(id).js + ".querySelector('time').textContent;"));
    };
    EXPECT_EQ(listed("d-today"), "1:07 PM");
    EXPECT_EQ(listed("d-year"), "Mar 2");
    EXPECT_EQ(listed("d-old"), "Dec 24, 2024");
    ASSERT_TRUE(click(row("d-old")));
    ASSERT_TRUE(wait_for(css("article .mail-header time")));
    EXPECT_EQ(text_of(css("article .mail-header time")), "Tue, Dec 24, 2024, 8:30 AM");
    pictures("dates-12h");

    // The desktop switches to 24 hours: the open window follows.
    set_desktop_clock("24h");
    EXPECT_TRUE(eventually([&] { return listed("d-today") == "13:07"; }, 10s)) << listed("d-today");
    EXPECT_EQ(text_of(css("article .mail-header time")), "Tue, Dec 24, 2024, 08:30");
    pictures("dates-24h");

    // Once the sync has begun, the status says what it does, then when it ended.
    EXPECT_TRUE(eventually([&] { return app::app_state().sync_manager() != nullptr; }, 40s));
    EXPECT_TRUE(eventually(
        [&] {
            return std::regex_match(text_of(css(".statusbar [role=status]")),
                                    std::regex("Last synced at [0-2]?[0-9]:[0-5][0-9]"));
        },
        60s))
        << text_of(css(".statusbar [role=status]"));
}

// The week opens at the working day with its hours written like its events, by the desktop's
// clock; the view chosen last is the one the calendar opens with, kept in the window's store on
// disk for the next start.
TEST_F(Screens, TheCalendarOpensAtTheWorkingDayAndKeepsTheViewChosen) {
    testing::Radicale radicale({}, kEmail);
    ASSERT_TRUE(radicale.make_calendar("team"));
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Another client//EN\r\n"
        "BEGIN:VEVENT\r\nUID:stand-up@example.org\r\nDTSTAMP:" +
        ics_today_at(0, 0) + "\r\nDTSTART:" + ics_today_at(13, 30) +
        "\r\nDTEND:" + ics_today_at(13, 30, 30) +
        "\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto put = radicale.curl("PUT", "/" + std::string(kEmail) + "/team/stand-up.ics", ics,
                             {"Content-Type: text/calendar"});
    ASSERT_EQ(put.out.substr(0, 3), "201") << put.out;
    const fs::path bundle = home() / "ca-bundle.pem";
    {
        std::ofstream out(bundle);
        out << testing::read_file(dovecot().ca_file()) << "\n"
            << testing::read_file(radicale.ca_file()) << "\n";
    }
    testing::ScopedEnv ca("SSL_CERT_FILE", bundle.c_str());
    const std::string account = add_account();
    // The calendar as an earlier run left it: its service set, its events fetched.
    auto configured = invoke("set_calendar_config",
                             R"({"accountId":")" + account + R"(","config":{"CalDav":{"url":")" +
                                 radicale.url("/" + std::string(kEmail) + "/") + "\"}}}");
    ASSERT_TRUE(configured.ok) << configured.body;
    auto fetched = invoke("sync_calendars", "{}");
    ASSERT_TRUE(fetched.ok) << fetched.body;
    set_desktop_clock("12h");
    start_window();

    ASSERT_TRUE(show("Calendar"));
    ASSERT_TRUE(wait_for(css(".cal-week-scroll")));
    ASSERT_TRUE(wait_for(css(".cal-event")));
    // The first hour in view, where the scrolled grid begins.
    const std::string first_hour = unquoted(js(R"(
        const box = document.querySelector('.cal-week-scroll').getBoundingClientRect();
        const hour = [...document.querySelectorAll('.cal-hours span')]
          .find((s) => s.getBoundingClientRect().top >= box.top - 1);
        return hour ? hour.textContent : '';)"));
    EXPECT_EQ(first_hour, "8:00 AM");
    EXPECT_NE(text_of(css(".cal-event")).find("1:30 PM"), std::string::npos)
        << text_of(css(".cal-event"));
    pictures("calendar-week", "document.querySelector('.cal-event')");

    ASSERT_TRUE(show_tab("Month"));
    ASSERT_TRUE(wait_for(css(".cal-month")));
    pictures("calendar-month", "document.querySelector('.cal-month')");
    // The choice reaches the window's store on disk, where the next start reads it.
    EXPECT_TRUE(
        eventually([&] { return stored_under(data_dir() / "webview", "calendar.view"); }, 20s))
        << "the chosen view was not stored";
    // The page loaded anew, as at a start: the calendar opens on the month. (The old page is
    // ready too until it goes: the new one is the one without the mark.)
    js("window.__beforeReload = true; location.reload(); return true;");
    ASSERT_TRUE(wait_for("!window.__beforeReload && document.querySelector('[data-ready]')", 45s));
    ASSERT_TRUE(show("Calendar"));
    ASSERT_TRUE(wait_for(css(".cal-month"), 45s));
    EXPECT_EQ(js("return document.querySelector('[role=tab][aria-selected=true]').textContent;"),
              "\"Month\"");
    EXPECT_FALSE(exists(css(".cal-week")));
}

// The message body's frame follows the font size the user sets, as the rest of the window does.
TEST_F(Screens, TheMessageBodyFollowsTheFontSize) {
    seed({.id = "body", .subject = "Two short lines", .html = "<p>One line.</p><p>Two lines.</p>"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(resize(kSizes[0]));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(click(row("body")));
    ASSERT_TRUE(wait_for(css("article iframe")));
    idle(500ms);  // the frame's document drawn
    const int at_14 = ink_depth_of_mail_body("mail-body-14px");
    ASSERT_GT(at_14, 20);

    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(wait_for(css("#setting-font_size"), 30s));
    ASSERT_TRUE(fill(css("#setting-font_size"), "24"));
    ASSERT_TRUE(click(role("button", "Save")));
    ASSERT_TRUE(wait_for_text("Settings saved."));
    press({XK_Escape});
    ASSERT_TRUE(wait_for(css("article iframe")));
    if (!exists(css("article iframe"))) ASSERT_TRUE(click(row("body")));
    idle(500ms);
    const int at_24 = ink_depth_of_mail_body("mail-body-24px");
    std::cerr << "the body's text reaches " << at_14 << " px at 14 px and " << at_24
              << " px at 24 px\n";
    EXPECT_GT(at_24, at_14 * 3 / 2) << "the body did not grow with the font size";
    pictures("reader-font-24px", "document.querySelector('article iframe')");
}

// Keys alone: Tab goes from folder to folder, one stop a row, on to the list; Shift+F10 opens
// a folder's menu and Escape comes back to the folder; "?" lists the keys from their top.
TEST_F(Screens, TabStopsOncePerFolderAndTheKeyListOpensAtItsTop) {
    seed({.id = "keys", .subject = "Keys alone"});
    create_mailbox("Projects");
    create_mailbox("Receipts");
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("keys")));
    // The rows can be painted before the sidebar has the account's folders: the first screen
    // written from the shell's answers shows the list while the folders are still being read.
    ASSERT_TRUE(wait_for(folder("INBOX")));
    focus_window();
    ASSERT_TRUE(mouse_click(folder("INBOX")));
    ASSERT_TRUE(wait_for("document.activeElement === (" + folder("INBOX").js + ")", 5s));
    const int rows = std::stoi(js("return document.querySelectorAll('.folder-row').length;"));
    ASSERT_GE(rows, 3);

    // Each Tab lands before the next is pressed; the stops are kept until the list is reached.
    std::vector<std::string> stops;
    for (int i = 0; i < 40; ++i) {
        js("window.__tabFrom = document.activeElement; return true;");
        press({XK_Tab});
        (void)wait_for("document.activeElement !== window.__tabFrom", 3s);
        if (js("return !!document.activeElement.closest('[role=listbox]');") == "true") break;
        stops.push_back(unquoted(
            js("const a = document.activeElement; return (a.closest('.folder-row') ? 'folder: ' :"
               " '') + (__e2e.nameOf(a) || a.tagName);")));
    }
    ASSERT_EQ(js("return !!document.activeElement.closest('[role=listbox]');"), "true")
        << "Tab never reached the list";
    std::string all;
    for (const auto& s : stops) all += s + "\n";
    const auto folder_stops = std::count_if(stops.begin(), stops.end(), [](const std::string& s) {
        return s.rfind("folder: ", 0) == 0;
    });
    EXPECT_EQ(folder_stops, rows - 1) << all;  // every row after INBOX, once
    EXPECT_EQ(all.find("Folder actions"), std::string::npos) << all;

    // The folder's menu from the keyboard, and back.
    ASSERT_TRUE(mouse_click(folder("Projects")));
    press({XK_Shift_L, XK_F10});
    ASSERT_TRUE(wait_for(css("[role=menu]"), 5s)) << "Shift+F10 opened no menu";
    screenshot("folder-menu-by-keys");
    press({XK_Escape});
    EXPECT_TRUE(wait_for("!document.querySelector('[role=menu]') && document.activeElement === (" +
                             folder("Projects").js + ")",
                         5s))
        << "Escape did not bring the focus back to the folder";

    // The list of keys in the smaller window: it opens at its top, its Close button focused.
    ASSERT_TRUE(resize(kSizes[1]));
    ASSERT_TRUE(mouse_click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("keys")));
    ASSERT_TRUE(mouse_click(row("keys")));
    type("?");
    const Locator help = role("dialog", "Keyboard shortcuts");
    ASSERT_TRUE(wait_for(help, 5s));
    idle(300ms);
    EXPECT_EQ(js("return (" + help.js + ").scrollTop;"), "0");
    EXPECT_EQ(js("const h = (" + help.js +
                 ").querySelector('h1,h2'); return h.getBoundingClientRect().top >= 0;"),
              "true")
        << "the list's title is out of view";
    EXPECT_EQ(js("return document.activeElement.textContent;"), "\"Close\"");
    pictures("keys-list", help.js);
}

// The small screens say what they mean: Settings offers choices, not free text, and the only
// account is the default one; Logs shows its newest lines first; Updates without an update
// server says so calmly; SMS says where its key goes and takes the user there; Contacts makes
// a contact and a group and shows the contact's groups; an empty signature is not kept; a new
// template's form opens in view with the focus in its name.
TEST_F(Screens, TheSmallScreensSayWhatTheyMean) {
    seed({.id = "small", .subject = "Hello from Sam"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("small")));

    // Settings.
    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(wait_for(css("#setting-language"), 30s));
    EXPECT_EQ(js("return document.querySelector('#setting-language').tagName;"), "\"SELECT\"");
    EXPECT_EQ(js("return [...document.querySelector('#setting-language').options]"
                 ".map((o) => o.textContent).join();"),
              "\"English\"");
    EXPECT_EQ(js("return document.querySelector('#setting-dicebear_style').tagName;"),
              "\"SELECT\"");
    EXPECT_EQ(js("const s = document.querySelector('#setting-default_account_id');"
                 " return s.options[s.selectedIndex].textContent;")
                      .find(kEmail) != std::string::npos,
              true);
    EXPECT_EQ(js("return document.body.innerText.includes('No default account');"), "false");
    pictures("settings-accounts", "document.querySelector('#setting-default_account_id')");
    ASSERT_TRUE(show_tab("Appearance"));
    pictures("settings-appearance-language", "document.querySelector('#setting-language')");
    ASSERT_TRUE(show_tab("Privacy"));
    js("document.querySelector('#setting-dicebear_style').scrollIntoView({block: 'center'});"
       " return true;");
    pictures("settings-avatar-style", "document.querySelector('#setting-dicebear_style')");
    press({XK_Escape});

    // Logs: the newest line first.
    ASSERT_TRUE(show("Logs"));
    ASSERT_TRUE(wait_for(css(".log-table tbody tr"), 20s));
    const std::string order = js(R"(
        // Threads write their lines in the order they get to the file: a line may be a few
        // milliseconds older than the one before it, never a second.
        const times = [...document.querySelectorAll('.log-table tbody time')]
          .map((t) => Date.parse(t.getAttribute('datetime')));
        return times.length > 1 && times[0] > times[times.length - 1] &&
          times.every((t, i) => i === 0 || times[i - 1] >= t - 1000);)");
    EXPECT_EQ(order, "true") << "the log lines are not newest first";
    pictures("logs", "document.querySelector('.log-table tbody tr')");

    // Updates: no update server in this build.
    ASSERT_TRUE(show("Updates"));
    ASSERT_TRUE(show("Check for updates"));
    ASSERT_TRUE(wait_for_text("has no update server to ask"));
    EXPECT_EQ(js("return !!document.querySelector('.updates [role=alert], .updates .error');"),
              "false")
        << "a missing update server is shown as an error";
    pictures("updates-unconfigured");

    // SMS without a key: where it goes, and the way there.
    ASSERT_TRUE(show("SMS"));
    ASSERT_TRUE(wait_for_text("No API key stored. Enter your SMSAPI key in the Gateway tab"));
    EXPECT_EQ(js("return " + role("button", "Send").js + "?.disabled ?? null;"), "true");
    pictures("sms-no-key");
    ASSERT_TRUE(click(role("button", "Enter the key")));
    ASSERT_TRUE(wait_for("document.activeElement?.id === 'sms-new-key'", 5s))
        << "the key field did not get the focus";
    EXPECT_EQ(js("return document.querySelector('[role=tab][aria-selected=true]').textContent;"),
              "\"Gateway\"");
    pictures("sms-gateway", "document.querySelector('#sms-new-key')");

    // Contacts: a new contact, a new group, the contact in it.
    ASSERT_TRUE(show("Contacts"));
    ASSERT_TRUE(show("New contact"));
    ASSERT_TRUE(wait_for(css("#con-new-email")));
    pictures("contacts-new", "document.querySelector('#con-new-email')");
    ASSERT_TRUE(fill(css("#con-new-name"), "Grace Hopper"));
    ASSERT_TRUE(fill(css("#con-new-email"), "grace@example.org"));
    ASSERT_TRUE(click(role("button", "Add contact")));
    ASSERT_TRUE(wait_for_text("Grace Hopper was added to your contacts."));
    ASSERT_TRUE(fill(css("#con-new-group"), "Navy"));
    ASSERT_TRUE(click(role("button", "Create group")));
    ASSERT_TRUE(wait_for_text("The group Navy was made."));
    ASSERT_TRUE(wait_for(role("button", "Add this contact to Navy")));
    ASSERT_TRUE(click(role("button", "Add this contact to Navy")));
    ASSERT_TRUE(wait_for(css(".con-chips .con-chip")));
    EXPECT_NE(text_of(css(".con-chips")).find("Navy"), std::string::npos);
    js("document.querySelector('.con-chips').scrollIntoView({block: 'center'}); return true;");
    pictures("contacts-groups", "document.querySelector('.con-chips')");
    // Nothing of the card runs past its right edge in either size.
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        EXPECT_EQ(js("const d = document.querySelector('.con-detail');"
                     " return d.scrollWidth <= d.clientWidth;"),
                  "true")
            << "the contact's card is wider than its pane at " << size.width;
    }

    // An empty signature is refused; a new template's form is in view with its name focused.
    ASSERT_TRUE(show("Signatures and templates"));
    ASSERT_TRUE(show("New signature"));
    ASSERT_TRUE(wait_for("document.activeElement?.tagName === 'INPUT'", 5s));
    type("Empty");
    ASSERT_TRUE(click(css("form button[type=submit]")));
    EXPECT_TRUE(wait_for_text("Write the signature: an empty one is not kept."));
    pictures("library-empty-signature");
    press({XK_Escape});
    ASSERT_TRUE(resize(kSizes[1]));
    ASSERT_TRUE(show("Signatures and templates"));
    ASSERT_TRUE(show("New template"));
    ASSERT_TRUE(wait_for("document.activeElement?.tagName === 'INPUT'", 5s))
        << "the template's name has no focus";
    const std::string in_view = js(R"(
        const form = document.activeElement.closest('form');
        const r = form.getBoundingClientRect();
        return r.top >= 0 && r.top < innerHeight - 100;)");
    EXPECT_EQ(in_view, "true") << "the new template's form is out of view";
    pictures("library-new-template", "document.activeElement?.tagName === 'INPUT'");
    EXPECT_EQ(tight_buttons(), "[]");
}

// A <select>'s open list is drawn by GTK, outside the page: it follows the theme the user
// chooses, light and dark.
TEST_F(Screens, DropDownListsFollowTheTheme) {
    add_account();
    start_window();
    focus_window();
    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(show_tab("Appearance"));
    ASSERT_TRUE(wait_for(css("#setting-theme"), 30s));

    ASSERT_TRUE(mouse_click(css("#setting-theme")));
    GtkWidget* light = open_drop_down();
    ASSERT_NE(light, nullptr) << "no drop-down list opened";
    const double light_brightness = drop_down_brightness(light, "drop-down-light");
    press({XK_Escape});
    ASSERT_TRUE(eventually([&] { return !gtk_widget_get_mapped(light); }, 5s));

    ASSERT_TRUE(fill(css("#setting-theme"), "Dark"));
    ASSERT_TRUE(click(role("button", "Save")));
    ASSERT_TRUE(wait_for("document.documentElement.dataset.theme === 'dark'", 10s));
    ASSERT_TRUE(mouse_click(css("#setting-theme")));
    GtkWidget* dark = open_drop_down();
    ASSERT_NE(dark, nullptr) << "no drop-down list opened";
    const double dark_brightness = drop_down_brightness(dark, "drop-down-dark");
    press({XK_Escape});
    std::cerr << "the open list's brightness: " << light_brightness << " light, " << dark_brightness
              << " dark\n";
    EXPECT_GT(light_brightness, 160);
    EXPECT_LT(dark_brightness, 100) << "the list stayed light under the dark theme";
    pictures("settings-appearance", "document.querySelector('#setting-theme')");
}

// A folder larger than the first sync's 2,000: the list says in its head what it counts and, at
// its end, how many older messages stay on the server and why; the shield's newsletters are
// said to be in Triage. The reader's toolbar stays one row at 1000 px, the rest under More; the
// compact list shows one line a message.
TEST_F(Screens, TheListSaysWhatStaysOnTheServerAndTheToolbarKeepsToOneRow) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account(), 150s));
    start_window();
    ASSERT_TRUE(resize(kSizes[0]));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(css("[role=listbox] [role=option]")));

    // The head: what is here, what is on the server; the shield's line says where the rest is.
    ASSERT_TRUE(
        wait_for("/ here · 1,000 older on the server · newsletters in Triage$/.test("
                 "document.querySelector('.list-head .list-count')?.textContent ?? '')",
                 20s))
        << text_of(css(".list-head"));
    // The end of the list, scrolled to: the older mail and the newsletters are named there.
    js("const s = document.querySelector('.scroller'); s.scrollTop = s.scrollHeight; return true;");
    ASSERT_TRUE(wait_for(css(".list-end")));
    EXPECT_TRUE(
        wait_for_text("newsletters and marketing messages are in Triage, out of this list.", 10s));
    EXPECT_EQ(text_of(css(".list-end [role=note]")),
              "1,000 older messages of this folder stay on the server. The first sync of a folder "
              "keeps its newest 2,000; all mail that arrives after it comes here.");
    EXPECT_EQ(js("const n = document.querySelector('.list-end').getBoundingClientRect();"
                 " const s = document.querySelector('.scroller').getBoundingClientRect();"
                 " return n.top >= s.top && n.bottom <= s.bottom + 1;"),
              "true")
        << "the notice is not in view at the end of the list";
    // Each size scrolled to the end again (a lower window leaves the notice under its edge).
    pictures("list-older-on-server",
             "(() => { const s = document.querySelector('.scroller'); s.scrollTop = s.scrollHeight;"
             " return !!document.querySelector('.list-end'); })()");

    // The reader's toolbar at both sizes: one row, nothing cut off, the rest under More.
    js("document.querySelector('.scroller').scrollTop = 0; return true;");
    ASSERT_TRUE(wait_for(css("[role=option][data-email-id]")));
    ASSERT_TRUE(click(css("[role=option][data-email-id]")));
    ASSERT_TRUE(wait_for(css("article .reader-toolbar")));
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        idle(300ms);
        const std::string rows = js(R"(
            const bar = document.querySelector('article .reader-toolbar');
            const tops = [...bar.children].filter((c) => !c.hidden && c.getClientRects().length > 0)
              .map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
            return new Set(tops).size === 1 && bar.scrollWidth <= bar.clientWidth + 1;)");
        EXPECT_EQ(rows, "true") << "the toolbar wraps or is cut off at " << size.width;
    }
    ASSERT_TRUE(resize(kSizes[1]));
    ASSERT_TRUE(wait_for(role("button", "More")));
    ASSERT_TRUE(click(role("button", "More")));
    ASSERT_TRUE(wait_for(css(".context-menu")));
    EXPECT_NE(text_of(css(".context-menu")).find("Download again"), std::string::npos)
        << text_of(css(".context-menu"));
    screenshot("reader-toolbar-more-1000x800");
    press({XK_Escape});
    EXPECT_TRUE(wait_for("!document.querySelector('.context-menu')", 5s));
    pictures("reader-toolbar", "document.querySelector('article .reader-toolbar')");

    // The compact list: one line a message, chosen in Settings.
    ASSERT_TRUE(show("Settings"));
    ASSERT_TRUE(show_tab("Appearance"));
    ASSERT_TRUE(wait_for(css("#setting-list-density")));
    ASSERT_TRUE(fill(css("#setting-list-density"), "compact"));
    press({XK_Escape});
    ASSERT_TRUE(wait_for(css(".rows.compact")));
    EXPECT_EQ(js("const r = document.querySelector('.rows.compact [role=option]');"
                 " return r.getBoundingClientRect().height < 40;"),
              "true");
    pictures("list-compact", "document.querySelector('.rows.compact [role=option]')");
}

// Mail leaving the list: after e the next message opens; the app's own menus on a right click
// (a message's, a folder's), none of the web view's Back, Forward and Reload anywhere; several
// selected messages show in the reader with actions on all, and the selection goes with them.
// Subfolders sit under their parents, the yearly archives under Archive.
TEST_F(Screens, MessagesLeaveForTheNextAndRightClicksOpenTheAppsOwnMenus) {
    for (int i = 1; i <= 5; ++i)
        seed({.id = "m" + std::to_string(i),
              .subject = "Message " + std::to_string(i),
              .text = "The text of message " + std::to_string(i) + ".",
              .date = "Tue, 1" + std::to_string(i) + " Dec 2026 10:00:00 +0000"});
    for (const std::string& box :
         {dovecot().path({"Archive", "2023"}), dovecot().path({"Archive", "2024"}),
          std::string("Projects"), dovecot().path({"Projects", "Q3"})})
        create_mailbox(box);
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(resize(kSizes[0]));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("m3")));

    // The tree: each subfolder right under its parent, one step in.
    const std::string tree = js(R"(
        return [...document.querySelectorAll('[data-folder-id]')].map((li) =>
          li.getAttribute('aria-level') + ':' + li.querySelector('.folder-name').textContent);)");
    EXPECT_NE(tree.find(R"("2:Archive","3:2023","3:2024")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"("2:Projects","3:Q3")"), std::string::npos) << tree;
    pictures("sidebar-subfolders");

    // The snippet line of a row.
    EXPECT_EQ(unquoted(js("return " + row("m3").js + ".querySelector('.snippet').textContent;")),
              "The text of message 3.");

    // e on the open message: the next one (the older one, below it) opens in its place.
    const auto m2 = stored_id("m2"), m3 = stored_id("m3");
    ASSERT_TRUE(m2 && m3);
    focus_window();
    ASSERT_TRUE(mouse_click(row("m3")));
    ASSERT_TRUE(wait_for("document.querySelector('article')?.dataset.emailId === '" + *m3 + "'"));
    type("e");
    EXPECT_TRUE(
        wait_for("document.querySelector('article')?.dataset.emailId === '" + *m2 + "'", 10s))
        << "the reader did not go on to the next message";
    EXPECT_TRUE(wait_for("!(" + row("m3").js + ")", 10s));
    pictures("next-after-archive", "document.querySelector('article')");

    // A message's own menu at the pointer; the web view shows none of its own.
    ASSERT_TRUE(right_click(row("m4")));
    ASSERT_TRUE(wait_for(css(".context-menu[role=menu]"), 5s)) << "no menu of the app's own";
    EXPECT_EQ(text_of(css(".context-menu")).find("Reply"), 0u) << text_of(css(".context-menu"));
    EXPECT_TRUE(web_view_menu(500ms).empty());
    screenshot("message-context-menu-1400x900");
    press({XK_Escape});
    EXPECT_TRUE(wait_for("!document.querySelector('.context-menu')", 5s));

    // Where the page has no menu (the empty end of the list) there is none at all.
    ASSERT_TRUE(right_click(css(".scroller"), 40, 500));
    EXPECT_TRUE(web_view_menu(800ms).empty()) << "the web view's own menu showed";
    EXPECT_FALSE(exists(css(".context-menu")));

    // In a text field the web view's editing menu stays, without its Back, Forward and Reload.
    ASSERT_TRUE(fill(css("input[type=search]"), "hello"));
    js("document.querySelector('input[type=search]').select(); return true;");
    ASSERT_TRUE(right_click(css("input[type=search]")));
    const auto labels = web_view_menu(3s);
    std::string all;
    for (const auto& l : labels) all += l + "; ";
    EXPECT_FALSE(labels.empty()) << "no editing menu in a text field";
    for (const char* gone : {"_Back", "_Forward", "_Reload", "Back", "Forward", "Reload", "_Stop"})
        EXPECT_EQ(std::find(labels.begin(), labels.end(), std::string(gone)), labels.end()) << all;
    screenshot_screen("search-field-menu");
    press({XK_Escape});
    idle(200ms);
    ASSERT_TRUE(fill(css("input[type=search]"), ""));
    press({XK_Escape});

    // A folder's menu on a right click.
    ASSERT_TRUE(right_click(folder("Projects")));
    ASSERT_TRUE(wait_for(css(".folder-menu[role=menu]"), 5s));
    EXPECT_TRUE(web_view_menu(500ms).empty());
    screenshot("folder-context-menu-1400x900");
    press({XK_Escape});

    // Several selected: the reader shows them with actions on all; gone, the selection goes too.
    ASSERT_TRUE(wait_for(row("m1")));
    ASSERT_TRUE(mouse_click(row("m1")));
    // The click comes through the X server; the added ones below do not, and must not overtake it.
    ASSERT_TRUE(wait_for("(" + row("m1").js + ")?.getAttribute('aria-selected') === 'true'", 10s));
    for (const char* id : {"m4", "m5"})
        js("(" + row(id).js +
           ").dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true})); return "
           "true;");
    const Locator pane = css(".selection-pane");
    ASSERT_TRUE(wait_for(pane, 5s));
    EXPECT_EQ(text_of(css(".selection-pane h2")), "3 messages selected");
    pictures("selection-pane", pane.js);
    // m1 was read as it opened, m4 and m5 were not: the pane marks all of them read.
    ASSERT_TRUE(click(role("button", "Mark all read")));
    EXPECT_TRUE(wait_for("document.querySelectorAll('[role=option].unread').length === 0", 10s));
    EXPECT_TRUE(wait_for(role("button", "Mark all unread"), 5s));
    ASSERT_TRUE(click(css(".selection-pane button[aria-keyshortcuts=e]")));
    EXPECT_TRUE(wait_for(
        "!(" + row("m1").js + ") && !(" + row("m4").js + ") && !(" + row("m5").js + ")", 10s));
    idle(1500ms);  // the list fetched again
    EXPECT_EQ(js("return document.body.innerText.includes('selected');"), "false");
    EXPECT_FALSE(exists(pane));
}

// At font size 18 the composer's footer (its hints, the files, the signature, the buttons) keeps
// clear of everything at both sizes; the server queue opens clear of Send and Discard.
TEST_F(Screens, TheComposerFooterFitsAtFontSize18AndTheQueueLeavesItsButtonsFree) {
    const std::string account = add_account();
    auto signature = invoke(
        "create_signature",
        R"({"accountId":")" + account +
            R"(","name":"Work","contentHtml":"<p>Alice Example<br>Example Ltd</p>","isDefault":true})");
    ASSERT_TRUE(signature.ok) << signature.body;
    change_settings([](AppSettings& s) { s.font_size = 18; });
    start_window();
    ASSERT_TRUE(show("Compose"));
    ASSERT_TRUE(wait_for(css(".signature-preview"), 10s));
    // Two files dropped on the composer.
    js(R"(const form = document.querySelector('form.compose');
          const dt = new DataTransfer();
          dt.items.add(new File(['a'.repeat(2000)], 'quarterly-report-final.pdf', {type: 'application/pdf'}));
          dt.items.add(new File(['b'], 'notes.txt', {type: 'text/plain'}));
          for (const type of ['dragover', 'drop'])
            form.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: dt}));
          return true;)");
    ASSERT_TRUE(wait_for_text("quarterly-report-final.pdf", 10s));
    const std::vector<std::string> footer = {".compose .actions .shortcuts",
                                             ".compose .actions button",
                                             ".compose-attachments",
                                             ".signature-preview",
                                             ".drop-hint",
                                             ".compose .rich"};
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        idle(300ms);
        EXPECT_EQ(overlaps(footer), "[]") << "at " << size.width;
        EXPECT_EQ(
            js(R"(const send = [...document.querySelectorAll('.compose .actions button')].pop();
                        const r = send.getBoundingClientRect();
                        return r.bottom <= innerHeight && document.elementFromPoint(r.left + r.width / 2,
                          r.top + r.height / 2) === send;)"),
            "true")
            << "Send is covered or out of view at " << size.width;
    }
    pictures("composer-font-18", "document.querySelector('.compose-attachments')");

    // The server queue over the composer: Send and Discard stay free.
    ASSERT_TRUE(click(role("button", "Server queue")));
    ASSERT_TRUE(wait_for(css("#queue-panel")));
    for (const WindowSize size : kSizes) {
        ASSERT_TRUE(resize(size));
        idle(200ms);
        EXPECT_EQ(overlaps({"#queue-panel", ".compose .actions button"}).find("#queue-panel"),
                  std::string::npos)
            << overlaps({"#queue-panel", ".compose .actions button"}) << " at " << size.width;
    }
    pictures("composer-with-queue", "document.querySelector('#queue-panel')");
    press({XK_Escape});
    EXPECT_TRUE(wait_for("!document.querySelector('#queue-panel')", 5s));
    EXPECT_TRUE(exists(css("form.compose"))) << "Escape closed the composer with the queue";
}

// While the server is down the status bar says so, not that it synced; once it is back the status
// says when the sync ended.
TEST_F(Screens, WhileTheServerIsDownTheStatusBarSaysSo) {
    seed({.id = "down", .subject = "Before the outage"});
    ASSERT_NO_FATAL_FAILURE(sync_account(add_account()));
    start_window();
    ASSERT_TRUE(wait_for(row("down")));
    dovecot().stop();
    ASSERT_TRUE(click(role("button", "Sync now")));
    const auto status = [&] { return text_of(css(".statusbar [role=status]")); };
    EXPECT_TRUE(eventually(
        [&] {
            const std::string s = status();
            return s.find("cannot be reached") != std::string::npos ||
                   s.find("Sync failed for") != std::string::npos;
        },
        60s))
        << status();
    EXPECT_EQ(status().find("Last synced"), std::string::npos) << status();
    pictures("status-server-down");
    dovecot().restart();
    ASSERT_TRUE(click(role("button", "Sync now")));
    EXPECT_TRUE(eventually([&] { return status().rfind("Last synced at ", 0) == 0; }, 90s))
        << status();
}

}  // namespace
}  // namespace wf::e2e
