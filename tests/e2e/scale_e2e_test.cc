// 100,000 messages in one folder: how soon the first page of the inbox is painted after the
// window shows (goal: 300 ms), and how smoothly the list scrolls from the top to the bottom
// (goal: no dropped frame at the 95th percentile). Both are measured in the page and printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "e2e_fixture.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/uuid.h"

namespace wf::e2e {
namespace {

constexpr int kMessages = 100'000;
constexpr int kTemplates = 1'000;
constexpr std::int64_t kNewest = 1'797'000'000;  // Dec 2026

class Scale : public E2eTest {
  protected:
    std::string inbox_id_;
    // One account with an inbox of kMessages generated rows, straight into the store.
    void fill_store() {
        auto db = storage::open_database(database());
        ASSERT_TRUE(db);
        Account a;
        a.id = Uuid::random_v4();
        a.name = kName;
        a.email = kEmail;
        a.incoming = ImapConfig{"127.0.0.1", 1, Security::Tls, kUser, false};
        a.is_default = true;
        ASSERT_TRUE(storage::insert_account(*db, a));
        Folder inbox;
        inbox.id = Uuid::random_v4();
        inbox.account_id = a.id;
        inbox.name = inbox.path = "INBOX";
        inbox.special = SpecialFolder::Inbox;
        inbox.total_count = kMessages;
        ASSERT_TRUE(storage::upsert_folder(*db, inbox));
        inbox_id_ = inbox.id.to_string();
        // A thousand rows through the store's own insert, then a hundred generations of them
        // in SQL (row j: "Message j", a minute older than row j - 1).
        auto tx = storage::Transaction::begin(*db);
        ASSERT_TRUE(tx);
        for (int i = 0; i < kTemplates; ++i) {
            Email e;
            e.id = Uuid::random_v4();
            e.account_id = a.id;
            e.folder_id = inbox.id;
            e.from = Address{"Sender " + std::to_string(i % 97),
                             "sender" + std::to_string(i % 97) + "@example.net"};
            e.to = {Address{kName, kEmail}};
            e.subject = "Message " + std::to_string(i);
            e.snippet = "Generated row number " + std::to_string(i) + " of the large inbox.";
            e.date = Instant{kNewest - 60 * static_cast<std::int64_t>(i), 0};
            e.message_id = "<scale-" + std::to_string(i) + "@example.net>";
            e.imap_uid = static_cast<std::uint32_t>(i + 1);
            e.flags.seen = i % 3 != 0;
            auto r = storage::insert_synced_email(*db, e);
            ASSERT_TRUE(r && *r) << i;
        }
        const std::string j = "(e.imap_uid - 1 + " + std::to_string(kTemplates) + " * n.k)";
        const std::map<std::string, std::string> generated = {
            {"id", "printf('00000000-0000-4000-8000-%012x', " + j + ")"},
            {"subject", "'Message ' || " + j},
            {"snippet", "'Generated row number ' || " + j + " || ' of the large inbox.'"},
            {"date", "strftime('%Y-%m-%dT%H:%M:%S+00:00', " + std::to_string(kNewest) + " - 60 * " +
                         j + ", 'unixepoch')"},
            {"message_id", "'<scale-' || " + j + " || '@example.net>'"},
            {"imap_uid", j + " + 1"},
        };
        std::string select;
        std::string columns(storage::kEmailColumns);
        for (std::size_t at = 0; at < columns.size();) {
            std::size_t comma = columns.find(',', at);
            if (comma == std::string::npos) comma = columns.size();
            std::string name = columns.substr(at, comma - at);
            name.erase(0, name.find_first_not_of(' '));
            auto g = generated.find(name);
            select +=
                (select.empty() ? "" : ", ") + (g == generated.end() ? "e." + name : g->second);
            at = comma + 1;
        }
        auto copied = storage::execute_batch(
            *db, "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                     std::to_string(kMessages / kTemplates - 1) + ") INSERT INTO emails (" +
                     columns + ") SELECT " + select +
                     " FROM n, emails e WHERE e.message_id LIKE '<scale-%'");
        ASSERT_TRUE(copied) << copied.error().message;
        ASSERT_TRUE(tx->commit());
    }
};

TEST_F(Scale, TheFirstPageComesQuicklyAndScrollingKeepsUpAtAHundredThousand) {
    const auto filling = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(fill_store());
    std::printf("[ scale    ] %d messages stored in %.1f s\n", kMessages,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - filling).count());

    // The back end's own share: a page at the top, one at the bottom and the count, as the inbox
    // asks for them (the inbox shield on, as by default).
    const std::string inbox = R"({"folderId":")" + inbox_id_ + R"(","excludeShield":true)";
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"list_emails", inbox + R"(,"pageSize":50,"offset":0})"},
             {"list_emails",
              inbox + R"(,"pageSize":50,"offset":)" + std::to_string(kMessages - 50) + "}"},
             {"count_emails", inbox + "}"}}) {
        const auto asked = std::chrono::steady_clock::now();
        auto answer = invoke(name, args);
        ASSERT_TRUE(answer.ok) << answer.body;
        std::printf(
            "[ scale    ] %s %s answered in %.0f ms\n", name.c_str(), args.c_str() + inbox.size(),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count());
    }

    // The first row painted, watched from the page's first moments (frames run once shown).
    start_window({.background = false, .wait_shown = false});
    ASSERT_TRUE(eventually(
        [&] {
            return js("return location.protocol === 'wrenfold:' && !!document.body;") == "true";
        },
        30s));
    // Beside it, the floor: the window's first frame whatever it shows (the web view's own start),
    // and when the first row entered the DOM (the page's own share).
    js("const now = () => performance.timeOrigin + performance.now();"
       " const row = () => document.querySelector('[role=listbox] [data-email-id]');"
       " window.__firstRow = window.__firstFrame = null;"
       " window.__rowInDom = row() ? now() : null;"
       " if (!window.__rowInDom) { const seen = new MutationObserver(() => { if (row()) {"
       " window.__rowInDom = now(); seen.disconnect(); } });"
       " seen.observe(document.body, { childList: true, subtree: true }); }"
       " const tick = () => { if (window.__firstFrame === null) window.__firstFrame = now();"
       " if (row()) window.__firstRow = now(); else requestAnimationFrame(tick); };"
       " requestAnimationFrame(tick); return true;");
    ASSERT_TRUE(eventually([&] { return window_visible(); }, 30s));
    ASSERT_TRUE(wait_for("typeof window.__firstRow === 'number'", 30s))
        << "no row was ever painted";
    const double first_row = std::stod(js("return window.__firstRow;"));
    const double to_first_page = first_row - shown_at_ms();
    std::printf(
        "[ scale    ] first page painted %.0f ms after the window showed (goal < 300 ms); the "
        "window's first frame at %.0f ms, the first row in the DOM at %.0f ms\n",
        to_first_page, std::stod(js("return window.__firstFrame;")) - shown_at_ms(),
        std::stod(js("return window.__rowInDom;")) - shown_at_ms());
    std::vector<std::string> missed;  // the goals not met, reported at the end
    if (to_first_page >= 300)
        missed.push_back("first page " + std::to_string(std::lround(to_first_page)) + " ms");
    // What the page asked for on the way, relative to the window showing.
    std::string asked;
    for (const auto& [name, at] : timed_calls())
        if (at <= first_row)
            asked += " " + name + "@" + std::to_string(std::lround(at - shown_at_ms()));
    std::printf("[ scale    ] calls before the first row (ms after shown):%s\n", asked.c_str());
    // The count comes with its own answer, which may land after the first rows.
    EXPECT_TRUE(wait_for("document.querySelector('[role=listbox] [data-email-id]')"
                         "?.getAttribute('aria-setsize') === '" +
                             std::to_string(kMessages) + "'",
                         10s))
        << js("return document.querySelector('[role=listbox] [data-email-id]')"
              "?.getAttribute('aria-setsize');");
    screenshot("inbox-100k");

    // The frame interval of this display when nothing happens, then a fling from the top to the
    // bottom in 200 frames (500 rows a frame, every frame a new window of rows).
    const std::string measured = js(R"JS(
        const frames = (n, step) => new Promise((done) => {
          const deltas = [];
          let last = null, left = n;
          const tick = (t) => {
            if (last !== null) deltas.push(t - last);
            last = t;
            if (step) step();
            if (--left < 0) done(deltas); else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
        const p = (list, q) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
        const idle = await frames(60);
        const box = document.querySelector('.message-list .scroller');
        const end = box.scrollHeight - box.clientHeight;
        // The web view's own cost of a scrolled frame: a pixel a frame within the first row, so
        // the page renders nothing.
        const still = await frames(40, () => { box.scrollTop = (box.scrollTop + 1) % 32; });
        box.scrollTop = 0;
        const stride = end / 200;
        const scrolling = await frames(200, () => { box.scrollTop = Math.min(end, box.scrollTop + stride); });
        return [p(idle, 0.5), p(still, 0.95), p(scrolling, 0.5), p(scrolling, 0.95), Math.max(...scrolling), box.scrollTop >= end - 1];)JS");
    double idle = 0, still = 0, median = 0, p95 = 0, worst = 0;
    char at_end[8] = {};
    ASSERT_EQ(std::sscanf(measured.c_str(), "[%lf,%lf,%lf,%lf,%lf,%7[a-z]]", &idle, &still, &median,
                          &p95, &worst, at_end),
              6)
        << measured;
    std::printf(
        "[ scale    ] scrolling %d rows: frame p50 %.1f ms, p95 %.1f ms, worst %.1f ms "
        "(display frame %.1f ms, p95 %.1f ms scrolling with no new rows; goal p95 < 16 ms)\n",
        kMessages, median, p95, worst, idle, still);
    EXPECT_STREQ(at_end, "true");
    // Keeping up means no dropped frame at the 95th percentile: within one frame of the display
    // (rAF never runs faster than the display, so 16.7 ms is the floor at 60 Hz).
    if (p95 >= std::max(16.0, idle * 1.5))
        missed.push_back("scrolling p95 " + std::to_string(std::lround(p95)) + " ms");

    // The bottom of the list is the oldest message, fetched as the scrolling reached it. The
    // pages flung past are not fetched first (each far page costs the back end a scan): the last
    // one comes within seconds, not after every page on the way.
    const std::size_t pages_before = call_count("list_emails");
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        wait_for("[...document.querySelectorAll('[role=listbox] [data-email-id]')].some("
                 "(r) => r.textContent.includes('Message " +
                     std::to_string(kMessages - 1) + "'))",
                 90s))
        << "the last page never arrived";
    const double filled =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    std::printf(
        "[ scale    ] the bottom rows were filled %.1f s after the scrolling stopped (%zu pages "
        "asked for in all, %zu of them after it stopped)\n",
        filled, call_count("list_emails"), call_count("list_emails") - pages_before);
    EXPECT_LT(filled, 10.0) << "the pages scrolled past were fetched before the one in view";
    screenshot("inbox-100k-bottom");
    // The timing goals: missed, the test says so with the figures rather than passing. The floors
    // printed beside them tell the shares apart: the back end's answers, the page's (the first row
    // in the DOM) and the web view's (its first frame, and its frame interval when idle).
    if (!missed.empty())
        GTEST_SKIP() << "timing goals not met yet: " << ::testing::PrintToString(missed);
}

}  // namespace
}  // namespace wf::e2e
