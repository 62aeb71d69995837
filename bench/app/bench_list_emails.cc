// list_emails through the dispatcher (argument decoding, the store's page, the JSON answer) on
// 100,000 messages in 10 folders of 2 accounts, 60,000 of them in the first account's INBOX.
//
// Each figure is printed beside its floor, measured in the same run: the same statement the
// store runs, through a bare prepared statement of the SQLite C API on an open connection,
// stepping every row and touching every column without decoding it.
//
//   build/bin/bench_list_emails [--messages N] [--runs R] [--figure K]  (K: only the K-th, from 0)
//                               [--smoke]                             (1,000 messages, one run)
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/smoke.h"

#include "app/dispatch.h"
#include "core/paths.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"

using namespace wf;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_list_emails: %s\n", what.c_str());
    std::exit(1);
}

class NoEvents : public app::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

constexpr int kFolders = 10;

// Message i: folder 0 (INBOX of account 0) holds 60 % of them, folder 5 (INBOX of account 1)
// 10 %, the rest the other eight folders.
int folder_of(int i) {
    const int r = i % 10;
    if (r < 6) return 0;
    if (r == 6) return 5;
    return 1 + (i / 10) % 8 + ((1 + (i / 10) % 8) >= 5 ? 1 : 0);
}

Email email_of(int i, const Uuid* folders, const Uuid* accounts) {
    const std::uint64_t r = splitmix(static_cast<std::uint64_t>(i) + 7);
    static const char* const kWords[] = {"budget",  "report", "meeting", "draft",   "review",
                                         "invoice", "zażółć", "café",    "release", "lunch"};
    Email e;
    e.id = Uuid::random_v4();
    const int f = folder_of(i);
    e.folder_id = folders[f];
    e.account_id = accounts[f < 5 ? 0 : 1];
    e.from = Address{"Sender " + std::to_string(r % 500),
                     "sender" + std::to_string(r % 500) + "@example.com"};
    e.to = {Address{std::nullopt, "me@example.org"}};
    if (r % 5 == 0) e.cc = {Address{std::string("Cleo \"C\" Ñ"), "cleo@example.net"}};
    e.subject =
        std::string(kWords[r % 10]) + " " + kWords[(r >> 8) % 10] + " #" + std::to_string(i);
    std::string body;
    for (int k = 0; k < 60; ++k) body += std::string(kWords[(r >> (k % 16)) % 10]) + ' ';
    e.body_text = body;
    e.snippet = body.substr(0, 100);
    e.date = Instant{1609459200 + static_cast<std::int64_t>(i) * 600, 0};
    if (r % 10 == 0)
        e.attachments = {Attachment{"file.pdf", "application/pdf", 12345, std::nullopt}};
    e.flags.seen = r % 10 < 7;
    e.flags.starred = r % 50 == 0;
    e.encryption.value = EncryptionStatus::None{};
    e.message_id = "<m" + std::to_string(i) + "@bench.example>";
    if (r % 3 == 0 && i > 10) {
        e.in_reply_to = "<m" + std::to_string(i - 1) + "@bench.example>";
        e.references = {*e.in_reply_to};
    }
    e.size = 2000 + r % 100000;
    e.imap_uid = static_cast<std::uint32_t>(i + 1);
    e.body_fetched = true;
    return e;
}

double median_ms(int runs, const std::function<void()>& body) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The statement the store runs for a call, caught from the engine's trace.
std::string caught_sql(storage::Connection& db, const std::function<void()>& call) {
    std::vector<std::string> seen;
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) {
            const char* s = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            static_cast<std::vector<std::string>*>(self)->emplace_back(s ? s : "");
            return 0;
        },
        &seen);
    call();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    if (seen.size() != 1) die("expected one statement, saw " + std::to_string(seen.size()));
    return seen[0];
}

// Steps the statement with its parameters bound (texts, then integers by position) to its end.
std::size_t run_bare(sqlite3* db, sqlite3_stmt* stmt,
                     const std::vector<std::pair<int, std::string>>& texts,
                     const std::vector<std::pair<int, std::int64_t>>& ints) {
    for (const auto& [i, t] : texts)
        sqlite3_bind_text(stmt, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    for (const auto& [i, v] : ints) sqlite3_bind_int64(stmt, i, v);
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int n = sqlite3_column_count(stmt);
        for (int c = 0; c < n; ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
                if (sqlite3_column_text(stmt, c))
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
            } else {
                bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
            }
        }
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 100000, runs = 21, only = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
            messages = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--figure") == 0 && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
    }
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    if (smoke) messages = 1000, runs = 1;
    if (messages < 1000) die("--messages must be at least 1000");
    char tmpl[] = "/tmp/wf-bench-list-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp failed");
    const std::filesystem::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const std::filesystem::path db_path = core::app_database_path();

    auto opened = storage::open_database(db_path);
    if (!opened) die(storage::format_storage_error(opened.error()));
    storage::Connection db = std::move(opened).value();
    Uuid accounts[2], folders[kFolders];
    for (int a = 0; a < 2; ++a) {
        Account acc;
        acc.id = accounts[a] = Uuid::random_v4();
        acc.name = "bench" + std::to_string(a);
        acc.email = acc.name + "@example.org";
        acc.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, acc.name, false};
        if (!storage::insert_account(db, acc)) die("account");
    }
    for (int f = 0; f < kFolders; ++f) {
        Folder folder;
        folder.id = folders[f] = Uuid::random_v4();
        folder.account_id = accounts[f < 5 ? 0 : 1];
        folder.name = folder.path = (f == 0 || f == 5) ? "INBOX" : "Folder" + std::to_string(f);
        if (f == 0 || f == 5) folder.special = SpecialFolder::Inbox;
        if (!storage::upsert_folder(db, folder)) die("folder");
    }
    for (int start = 0; start < messages; start += 1000) {
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) die("begin");
        for (int i = start; i < std::min(messages, start + 1000); ++i)
            if (!storage::insert_synced_email(db, email_of(i, folders, accounts))) die("insert");
        if (!tx->commit()) die("commit");
    }
    if (!storage::execute_batch(db, "ANALYZE")) die("analyze");

    NoEvents events;
    auto dispatch = [&](const std::string& args) {
        bool ok = false;
        std::size_t size = 0;
        app::invoke_handler("list_emails", args, events, [&](app::CommandAnswer a) {
            ok = a.ok;
            size = a.body.size();
        });
        if (!ok) die("list_emails failed: " + args);
        return size;
    };

    const int far = std::min(50000, messages / 2);
    const std::string inbox = folders[0].to_string();
    const std::string now = storage::store_time_text(Instant::now());
    struct Figure {
        std::string name;
        std::string args;
        std::function<void()> store_call;  // the store call the command makes, for its SQL
        std::vector<std::pair<int, std::string>> texts;
        std::vector<std::pair<int, std::int64_t>> ints;
    };
    std::vector<Figure> figures = {
        {"list_emails INBOX, 50 at offset 0",
         R"({"folderId":")" + inbox + R"(","pageSize":50,"offset":0})",
         [&] { (void)storage::list_folder_emails(db, folders[0], 50, 0, false, {}); },
         {{1, inbox}, {4, now}},
         {{2, 50}, {3, 0}}},
        {"list_emails INBOX, 50 at offset " + std::to_string(far),
         R"({"folderId":")" + inbox + R"(","pageSize":50,"offset":)" + std::to_string(far) + "}",
         [&] {
             (void)storage::list_folder_emails(db, folders[0], 50, static_cast<std::uint32_t>(far),
                                               false, {});
         },
         {{1, inbox}, {4, now}},
         {{2, 50}, {3, far}}},
        {"list_emails unified inbox, 50 at offset 0",
         R"({"pageSize":50,"offset":0})",
         [&] { (void)storage::list_unified_inbox_emails(db, 50, 0, false, {}); },
         {{3, now}},
         {{1, 50}, {2, 0}}},
    };
    std::printf("corpus: %d messages, %d folders, 2 accounts; database in %s\n\n", messages,
                kFolders, dir.c_str());
    std::printf("%-48s %12s %12s %7s %9s\n", "figure", "command", "floor", "ratio", "bytes");
    for (std::size_t k = 0; k < figures.size(); ++k) {
        if (only >= 0 && static_cast<std::size_t>(only) != k) continue;
        Figure& f = figures[k];
        const std::string sql = caught_sql(db, f.store_call);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db.handle()));
        std::size_t bytes = 0;
        dispatch(f.args);  // warm the page cache and the statement caches
        run_bare(db.handle(), stmt, f.texts, f.ints);
        const double command = median_ms(runs, [&] { bytes = dispatch(f.args); });
        const double floor = median_ms(runs, [&] { run_bare(db.handle(), stmt, f.texts, f.ints); });
        sqlite3_finalize(stmt);
        std::printf("%-48s %9.3f ms %9.3f ms %7.2f %9zu\n", f.name.c_str(), command, floor,
                    command / floor, bytes);
        // Where the command's time goes: borrowing a connection (opening one is what the
        // borrowing saves), the store's page on an open one (statement, row decoding), and
        // writing the answer (the rest).
        const double open = median_ms(runs, [&] { (void)storage::open_database(db_path); });
        const double borrow = median_ms(runs, [&] { (void)storage::borrow_database(db_path); });
        const double page = median_ms(runs, [&] { f.store_call(); });
        std::printf(
            "  %-46s %9.3f ms borrow (%.3f ms to open), %9.3f ms page on an open connection\n", "",
            borrow, open, page);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (smoke) wf::bench::smoke_reached_end("bench_list_emails");
    return 0;
}
