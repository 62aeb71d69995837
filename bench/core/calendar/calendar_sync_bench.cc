// calendar_sync_bench [EVENTS]: a private Radicale with one calendar of EVENTS (default 2,000)
// events in the sync window; prints the bare REPORT transfer (our HTTP client, same window),
// the first sync and a second sync that changes nothing. --smoke: 20 events.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calendar/caldav_client.h"
#include "calendar/dav_http.h"
#include "calendar/radicale.h"
#include "core/accounts/key_store.h"
#include "core/calendar/calendar_service.h"
#include "core/calendar/calendar_sync.h"
#include "memory_secrets.h"
#include "net/http_client.h"
#include "storage/repo_account.h"
#include "support/smoke.h"
#include "support/temp_dir.h"

using namespace wf;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops fractions, so 0.9 ms gives 0; main guards its ratio against that zero.
long long ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Only the UTC day of `start` is kept: any time on 5 March 2026 gives an event from
// 20260305T090000Z to 20260305T100000Z. The UID follows `i`, so each event is distinct.
std::string event_text(int i, std::int64_t start) {
    const CivilDate d = utc_date_of(Instant{start, 0});
    char date[16];
    // Eight digits and the terminating NUL fit in 16 bytes for a four-digit year.
    std::snprintf(date, sizeof date, "%04d%02u%02u", d.year, d.month, d.day);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:e" +
           std::to_string(i) + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + date +
           "T090000Z\r\nDTEND:" + date + "T100000Z\r\nSUMMARY:Event " + std::to_string(i) +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

int fail(const char* what) {
    std::fprintf(stderr, "calendar_sync_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    // atoi gives 0 for text that is no number, and max raises that to 1. A smoke run ignores the
    // count.
    const int events = smoke ? 20 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    testing::Radicale server;
    // Must follow the server, whose CA file it names, and come before the first HTTPS request.
    testing::ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
    testing::ScopedMemorySecrets secrets;
    testing::TempDir dir;
    if (!server.make_calendar("team")) return fail("the calendar was not made");
    const std::int64_t now = Instant::now().unix_seconds;
    // Offsets run from -60 days (i = 0) to +239 (i = 299), then repeat from i = 300, so 2,000
    // events put six or seven on each day. All of them fall inside the REPORT window below.
    for (int i = 0; i < events; ++i)
        testing::write_file(server.calendar_dir("team") / ("e" + std::to_string(i) + ".ics"),
                            event_text(i, now + (i % 300 - 60) * 86400LL));

    net::HttpRequest report;
    report.method = "REPORT";
    report.url = server.url("/alice/team/");
    report.headers = {{"Depth", "1"},
                      {"Content-Type", "application/xml; charset=utf-8"},
                      {"Authorization", calendar::basic_authorization("alice", "alice-password")}};
    // 7,776,000 s is 90 days back and 31,536,000 s is 365 days ahead. Keep this equal to the
    // sync's own window, or the two timings no longer compare.
    report.body =
        calendar::calendar_query_body(Instant{now - 7'776'000, 0}, Instant{now + 31'536'000, 0});
    report.total_timeout = std::chrono::minutes(5);
    // 256 MiB, since the whole calendar comes back in one body.
    report.max_body_bytes = 256u << 20;
    if (!net::http_request(report))
        return fail("the first REPORT failed");  // the server builds its item cache once
    const auto t0 = Clock::now();
    auto bare = net::http_request(report);
    const auto t1 = Clock::now();
    if (!bare || bare->status != 207) return fail("the REPORT did not answer 207");

    core::calendar::CalendarServiceOptions o;
    o.database = dir.path() / "wrenfold.db";
    Account a;
    a.id = Uuid::random_v4();
    a.name = a.email = "alice";
    a.auth_method = AuthMethod::password();
    {
        // The handle closes with this block, before the calls below that take the database by
        // path.
        auto db = storage::open_database(o.database);
        if (!db || !storage::insert_account(*db, a)) return fail("the account was not stored");
    }
    if (!core::store_account_password(a.id, "alice-password")) return fail("no password stored");
    // The source is the parent /alice/, not /alice/team/ as in the bare REPORT.
    if (!core::calendar::set_calendar_config(
            o.database, a.id.to_string(),
            CalendarConfig{CalendarConfig::CalDav{server.url("/alice/")}}))
        return fail("the calendar source was not set");
    const auto t2 = Clock::now();
    if (!core::calendar::sync_calendars(o, std::nullopt)) return fail("the first sync failed");
    const auto t3 = Clock::now();
    // Same options and database as the first run, with no event file touched in between, so this
    // times a sync with nothing new.
    if (!core::calendar::sync_calendars(o, std::nullopt)) return fail("the second sync failed");
    const auto t4 = Clock::now();
    // The bounds are wide enough to take in every generated date; the count is printed beside
    // `events` so that a shortfall shows.
    auto stored = core::calendar::list_calendar_events(o.database, std::nullopt, "0000", "9999");
    std::printf("events %d, stored %zu, REPORT body %zu bytes\n", events,
                stored ? stored->size() : 0, bare->body.size());
    std::printf("bare REPORT transfer  %6lld ms\n", ms(t0, t1));
    // A ratio of 0.00x means the bare transfer took less than a millisecond, not that the sync was
    // free.
    std::printf("first sync            %6lld ms  (%.2fx the bare transfer)\n", ms(t2, t3),
                ms(t0, t1) ? static_cast<double>(ms(t2, t3)) / ms(t0, t1) : 0.0);
    std::printf("second sync           %6lld ms\n", ms(t3, t4));
    // Reached only when every step above succeeded, since each failure returns earlier.
    if (smoke) wf::bench::smoke_reached_end("calendar_sync_bench");
    return 0;
}
