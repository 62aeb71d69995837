// The e-mail store on a synthetic corpus of 100,000 messages in 20 folders of 2 accounts.
//
// Every figure is printed beside its floor, measured in the same run: the same rows or the same
// statement through a bare prepared statement of the SQLite C API (texts bound without copying,
// columns touched but not decoded), and the ratio store / floor.
//
//   build/bin/bench_email_store [--messages N] [--keep] [--smoke]   (--keep leaves the databases;
//   --smoke: 1,000 messages, each figure once)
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

#include "storage/database.h"
#include "storage/json_columns.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/row_readers.h"
#include "support/must.h"
#include "support/smoke.h"

using namespace wf;
using namespace wf::storage;
using wf::bench::die;
using wf::bench::must;
using wf::bench::seconds_since;

namespace {

using Clock = std::chrono::steady_clock;

void must_sql(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        die(std::string(what) + ": " + sqlite3_errmsg(db));
}

// ---- the corpus ----

constexpr int kFolders = 20;
constexpr int kThreadSize = 200;
constexpr std::int64_t kBaseTime = 1609459200;  // 2021-01-01T00:00:00Z

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

Uuid uuid_from(std::uint64_t seed) {
    std::array<std::uint8_t, 16> b{};
    std::uint64_t hi = splitmix(seed * 2 + 1), lo = splitmix(seed * 2 + 2);
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(hi >> (8 * i));
        b[8 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return Uuid(b);
}

struct Corpus {
    Uuid accounts[2];
    Uuid folders[kFolders];
    int messages = 100000;

    Corpus() {
        accounts[0] = uuid_from(1000001);
        accounts[1] = uuid_from(1000002);
        for (int f = 0; f < kFolders; ++f) folders[f] = uuid_from(2000000 + f);
    }
    int folder_of(int i) const { return i % kFolders; }
    const Uuid& account_of_folder(int f) const { return accounts[f < kFolders / 2 ? 0 : 1]; }
    std::uint32_t uid_of(int i) const { return static_cast<std::uint32_t>(i / kFolders + 1); }
    static std::string message_id(int i) { return "<m" + std::to_string(i) + "@bench.example>"; }

    // Message i, the same every time. Messages 0..199 are one thread (each answers the one
    // before and names the root); about a third of the rest answer a recent message.
    Email email(int i) const {
        const std::uint64_t r = splitmix(static_cast<std::uint64_t>(i) + 77);
        static const char* const kWords[] = {"budget",  "report", "meeting",  "draft",  "review",
                                             "invoice", "launch", "schedule", "zażółć", "café",
                                             "release", "backup", "project",  "lunch"};
        auto word = [&](int k) { return kWords[(r >> (k * 4)) % 14]; };
        Email e;
        e.id = uuid_from(static_cast<std::uint64_t>(i));
        const int f = folder_of(i);
        e.folder_id = folders[f];
        e.account_id = account_of_folder(f);
        e.from = Address{std::string("Sender ") + std::to_string(r % 500),
                         "sender" + std::to_string(r % 500) + "@example.com"};
        e.to = {Address{std::nullopt, "me@example.org"}};
        if (r % 5 == 0) e.cc = {Address{std::string("Cleo"), "cleo@example.net"}};
        e.subject = std::string(word(0)) + " " + word(1) + " " + word(2);
        std::string body;
        for (int k = 0; k < 60; ++k) {
            body += word(k % 15);
            body += ' ';
        }
        e.body_text = body;
        e.date = Instant{
            kBaseTime + static_cast<std::int64_t>(i) * 900 + static_cast<std::int64_t>(r % 600), 0};
        if (r % 10 == 0)
            e.attachments = {
                Attachment{"file.pdf", "application/pdf", 10000 + r % 90000, std::nullopt}};
        e.flags.seen = r % 10 < 7;
        e.flags.starred = r % 50 == 0;
        e.encryption.value = EncryptionStatus::None{};
        e.message_id = message_id(i);
        if (i < kThreadSize) {
            if (i > 0) {
                e.in_reply_to = message_id(i - 1);
                e.references = {message_id(0), message_id(i - 1)};
                e.subject = "Re: the big thread";
            }
        } else if (r % 3 == 0 && i > kThreadSize + 10) {
            int parent = i - 1 - static_cast<int>(r % 10);
            e.in_reply_to = message_id(parent);
            e.references = {message_id(parent)};
        }
        e.size = 2000 + r % 200000;
        e.imap_uid = uid_of(i);
        e.body_fetched = true;
        e.snippet = body.substr(0, 100);
        return e;
    }
};

// ---- figures ----

struct Figure {
    std::string name;
    double store = 0;
    double floor = 0;
};
std::vector<Figure> g_figures;
bool g_smoke = false;  // each figure measured once

void report(const std::string& name, double store, double floor) {
    g_figures.push_back({name, store, floor});
    std::printf("%-70s %10.3f ms %10.3f ms %7.2f\n", name.c_str(), store * 1e3, floor * 1e3,
                floor > 0 ? store / floor : 0.0);
    std::fflush(stdout);
}

double median_of(int runs, const std::function<void()>& body) {
    if (g_smoke) runs = 1;
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        body();
        t.push_back(seconds_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// ---- the floor: bare statements ----

struct Bare {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    Bare(sqlite3* db, const std::string& sql) : db(db) {
        must_sql(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr),
                 db, "prepare");
    }
    ~Bare() { sqlite3_finalize(stmt); }
    void text(int i, const std::string& s) {
        sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    void text(int i, const std::optional<std::string>& s) {
        if (s) {
            text(i, *s);
        } else {
            sqlite3_bind_null(stmt, i);
        }
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt, i, v); }
    // Steps to the end touching every column; the bytes seen.
    std::size_t run() {
        std::size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            int n = sqlite3_column_count(stmt);
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
                        break;
                    case SQLITE_TEXT:
                        if (sqlite3_column_text(stmt, c))
                            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
                        break;
                    case SQLITE_BLOB:
                        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
                        break;
                    default:
                        break;
                }
            }
        }
        must_sql(rc, db, "step");
        sqlite3_reset(stmt);
        return bytes;
    }
};

// The texts one message binds, made before the clock starts.
struct BoundTexts : wf::storage::EmailColumnTexts {
    std::string id, account, folder;
    explicit BoundTexts(const Email& e)
        : EmailColumnTexts(e),
          id(e.id.to_string()),
          account(e.account_id.to_string()),
          folder(e.folder_id.to_string()) {}
};

void bind_insert(Bare& b, const Email& e, const BoundTexts& t) {
    b.text(1, t.id);
    b.text(2, t.account);
    b.text(3, t.folder);
    b.text(4, t.from);
    b.text(5, t.to);
    b.text(6, t.cc);
    b.text(7, t.bcc);
    b.text(8, e.subject);
    b.text(9, e.body_text);
    b.text(10, e.body_html);
    b.text(11, t.date);
    b.text(12, t.attachments);
    b.text(13, t.flags);
    sqlite3_bind_null(b.stmt, 14);
    b.text(15, t.encryption);
    b.text(16, e.message_id);
    b.text(17, e.in_reply_to);
    b.text(18, t.refs);
    b.integer(19, *e.imap_uid);
    b.integer(20, e.body_fetched ? 1 : 0);
    sqlite3_bind_null(b.stmt, 21);
    b.integer(22, static_cast<std::int64_t>(e.size));
    sqlite3_bind_null(b.stmt, 23);
    b.text(24, t.keywords);
    b.text(25, e.snippet);
    b.text(26, e.bodystructure);
    for (int i = 27; i <= 31; ++i) sqlite3_bind_null(b.stmt, i);
}

void exec_bare(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : sql);
}

Connection open_fresh(const std::filesystem::path& path, const Corpus& corpus) {
    Connection db = must(open_database(path), "open");
    for (int a = 0; a < 2; ++a) {
        auto r =
            execute(db,
                    "INSERT INTO accounts (id, name, email, incoming_config, "
                    "outgoing_config) VALUES (?1, ?2, ?3, '{}', '{}')",
                    {corpus.accounts[a], a ? "B" : "A", a ? "b@example.org" : "a@example.org"});
        if (!r) die(r.error().message);
    }
    for (int f = 0; f < kFolders; ++f) {
        Folder folder;
        folder.id = corpus.folders[f];
        folder.account_id = corpus.account_of_folder(f);
        folder.path = f % 10 == 0 ? "INBOX" : f % 10 == 1 ? "Sent" : "Folder " + std::to_string(f);
        folder.name = folder.path;
        if (f % 10 == 0) folder.special = SpecialFolder::Inbox;
        if (f % 10 == 1) folder.special = SpecialFolder::Sent;
        must(upsert_folder(db, folder), "upsert_folder");
    }
    return db;
}

// The statements of an operation that do its work: the transaction control around them (a read
// transaction that a count now opens, say) left out.
std::vector<std::string> work_statements(const std::vector<std::string>& sql) {
    std::vector<std::string> out;
    for (const std::string& s : sql) {
        const std::string head = s.substr(0, s.find_first_of(" ;"));
        if (head != "BEGIN" && head != "COMMIT" && head != "END" && head != "ROLLBACK" &&
            head != "SAVEPOINT" && head != "RELEASE" && s.rfind("PRAGMA data_version", 0) != 0)
            out.push_back(s);
    }
    return out;
}

// Captures the text of the statements an operation runs.
struct Capture {
    std::vector<std::string> sql;
    sqlite3* db;
    explicit Capture(sqlite3* db) : db(db) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* self, void* stmt, void*) {
                const char* s = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                static_cast<Capture*>(self)->sql.emplace_back(s ? s : "");
                return 0;
            },
            this);
    }
    ~Capture() { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
    Corpus corpus;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
            corpus.messages = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
    }
    g_smoke = wf::bench::smoke_requested(argc, argv);
    if (g_smoke) corpus.messages = 1000;
    if (corpus.messages < 1000) die("--messages must be at least 1000");

    char tmpl[] = "/tmp/wf-bench-store-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp failed");
    const std::filesystem::path dir = tmpl;
    auto total_start = Clock::now();

    Connection store = open_fresh(dir / "store.db", corpus);
    Connection floor_db = open_fresh(dir / "floor.db", corpus);
    std::printf("corpus: %d messages, %d folders, 2 accounts, thread of %d; database in %s\n\n",
                corpus.messages, kFolders, kThreadSize, dir.c_str());
    std::printf("%-70s %13s %13s %7s\n", "figure", "store", "floor", "ratio");

    // ---- storing, in batches of 500, one transaction each ----
    {
        constexpr int kBatch = 500;
        double t_store = 0, t_floor = 0;
        const std::string insert_sql = "INSERT OR IGNORE INTO emails (" +
                                       std::string(kEmailColumns) + ") VALUES (" +
                                       [] {
                                           std::string p;
                                           for (int i = 1; i <= 31; ++i)
                                               p += (i > 1 ? ",?" : "?") + std::to_string(i);
                                           return p;
                                       }() +
                                       ")";
        Bare bare(floor_db.handle(), insert_sql);
        std::vector<Email> batch;
        std::vector<BoundTexts> texts;
        for (int start = 0; start < corpus.messages; start += kBatch) {
            batch.clear();
            texts.clear();
            for (int i = start; i < std::min(start + kBatch, corpus.messages); ++i)
                batch.push_back(corpus.email(i));
            for (const auto& e : batch) texts.emplace_back(e);

            auto t0 = Clock::now();
            auto tx = Transaction::begin(store, Transaction::Mode::Immediate);
            if (!tx) die(tx.error().message);
            for (const auto& e : batch)
                if (!must(insert_synced_email(store, e), "insert_synced_email"))
                    die("insert skipped");
            if (auto c = tx->commit(); !c) die(c.error().message);
            t_store += seconds_since(t0);

            t0 = Clock::now();
            exec_bare(floor_db.handle(), "BEGIN IMMEDIATE");
            for (std::size_t k = 0; k < batch.size(); ++k) {
                bind_insert(bare, batch[k], texts[k]);
                must_sql(sqlite3_step(bare.stmt), floor_db.handle(), "insert");
                sqlite3_reset(bare.stmt);
            }
            exec_bare(floor_db.handle(), "COMMIT");
            t_floor += seconds_since(t0);
        }
        report("insert_synced_email, " + std::to_string(corpus.messages) + " rows, batches of 500",
               t_store, t_floor);
    }
    // Categories for the shield exclusion (not timed): every seventh message is a newsletter.
    exec_bare(
        store.handle(),
        "INSERT INTO email_categories (email_id, sender_email, category) SELECT id, "
        "json_extract(from_address, '$.email'), 'newsletter' FROM emails WHERE rowid % 7 = 0");
    exec_bare(store.handle(), "ANALYZE");

    const std::string now = store_time_text(Instant::now());
    std::vector<Uuid> all_folders(corpus.folders, corpus.folders + kFolders);
    const std::vector<std::string> shield = {"newsletter", "marketing"};

    // ---- page reads ----
    auto t_once = [](const std::function<std::size_t()>& op) {
        auto start = Clock::now();
        op();
        return seconds_since(start);
    };
    auto page_figure = [&](const std::string& name, const std::function<std::size_t()>& op,
                           const std::function<void(Bare&)>& bind) {
        std::vector<std::string> captured;
        {
            Capture cap(store.handle());
            op();
            captured = work_statements(cap.sql);
        }
        if (captured.size() != 1) die(name + ": expected one statement");
        Bare bare(store.handle(), captured[0]);
        // Runs enough for a stable median, fewer for the slow far pages (the run stays short).
        const int runs = t_once(op) > 0.01 ? 5 : 15;
        std::size_t rows = 0;
        double t_store = median_of(runs, [&] { rows = op(); });
        double t_floor = median_of(runs, [&] {
            bind(bare);
            bare.run();
        });
        report(name + " (" + std::to_string(rows) + " rows)", t_store, t_floor);
    };
    const Uuid inbox = corpus.folders[0];
    page_figure(
        "list_folder_emails, 50 at offset 0",
        [&] { return must(list_folder_emails(store, inbox, 50, 0, false, {}), "list").size(); },
        [&](Bare& b) {
            static const std::string id = inbox.to_string();
            b.text(1, id);
            b.integer(2, 50);
            b.integer(3, 0);
            b.text(4, now);
        });
    const std::vector<std::string> folder_texts = [&] {
        std::vector<std::string> v;
        for (const auto& f : all_folders) v.push_back(f.to_string());
        return v;
    }();
    auto bind_folders = [&](Bare& b, int offset) {
        for (int i = 0; i < kFolders; ++i) b.text(i + 1, folder_texts[static_cast<std::size_t>(i)]);
        b.text(kFolders + 1, now);
        b.integer(kFolders + 2, 50);
        b.integer(kFolders + 3, offset);
    };
    const int far = std::min(50000, corpus.messages / 2);
    page_figure(
        "list_emails_in_folders (20 folders), 50 at offset 0",
        [&] {
            return must(list_emails_in_folders(store, all_folders, 50, 0, false, {}), "list")
                .size();
        },
        [&](Bare& b) { bind_folders(b, 0); });
    page_figure(
        "list_emails_in_folders (20 folders), 50 at offset " + std::to_string(far),
        [&] {
            return must(list_emails_in_folders(store, all_folders, 50,
                                               static_cast<std::uint32_t>(far), false, {}),
                        "list")
                .size();
        },
        [&](Bare& b) { bind_folders(b, far); });
    page_figure(
        "list_unified_inbox_emails, shield excluded, 50 at offset 0",
        [&] { return must(list_unified_inbox_emails(store, 50, 0, false, shield), "list").size(); },
        [&](Bare& b) {
            b.integer(1, 50);
            b.integer(2, 0);
            b.text(3, now);
            b.text(4, shield[0]);
            b.text(5, shield[1]);
        });

    // ---- unread counts ----
    {
        std::string recount_sql;
        {
            Capture cap(store.handle());
            must(update_folder_counts(store, folder_counts::Recount{inbox}), "recount");
            recount_sql = work_statements(cap.sql).at(0);
        }
        Bare bare(store.handle(), recount_sql);
        double t_store = median_of(3, [&] {
            for (const auto& f : all_folders)
                must(update_folder_counts(store, folder_counts::Recount{f}), "recount");
        });
        double t_floor = median_of(3, [&] {
            for (const auto& f : folder_texts) {
                bare.text(1, f);
                bare.run();
            }
        });
        report("recount_folder_unread, each of 20 folders", t_store, t_floor);

        std::string count_sql;
        {
            Capture cap(store.handle());
            must(count_folder_emails(store, inbox, shield), "count");
            count_sql = work_statements(cap.sql).at(0);
        }
        Bare counter(store.handle(), count_sql);
        t_store = median_of(3, [&] {
            for (const auto& f : all_folders) must(count_folder_emails(store, f, shield), "count");
        });
        t_floor = median_of(3, [&] {
            for (const auto& f : folder_texts) {
                counter.text(1, f);
                counter.text(2, now);
                counter.text(3, shield[0]);
                counter.text(4, shield[1]);
                counter.run();
            }
        });
        report("count_folder_emails, shield excluded, each of 20 folders", t_store, t_floor);
    }

    // ---- the 200-message thread ----
    {
        const std::vector<std::string> start = {Corpus::message_id(kThreadSize / 2)};
        std::size_t found = 0;
        std::vector<std::string> selects;  // the link scan, then the fetch of the thread rows
        {
            Capture cap(store.handle());
            found = must(list_thread_emails(store, start), "thread").size();
            for (const auto& s : work_statements(cap.sql))
                if (s.rfind("SELECT", 0) == 0) selects.push_back(s);
        }
        if (selects.size() != 2) die("thread: expected two SELECT statements");
        double t_store =
            median_of(3, [&] { found = must(list_thread_emails(store, start), "thread").size(); });
        // Floor: the same two statements bare, the TEMP table of rowids filled beforehand.
        exec_bare(store.handle(),
                  "CREATE TEMP TABLE IF NOT EXISTS _thread_rows (row_id INTEGER PRIMARY KEY)");
        {
            Bare ins(store.handle(),
                     "INSERT OR IGNORE INTO temp._thread_rows SELECT rowid FROM emails "
                     "WHERE message_id = ?1");
            for (int i = 0; i < kThreadSize; ++i) {
                const std::string id = Corpus::message_id(i);
                ins.text(1, id);
                ins.run();
            }
        }
        double t_floor;
        {
            Bare scan(store.handle(), selects[0]);
            Bare fetch(store.handle(), selects[1]);
            t_floor = median_of(3, [&] {
                scan.run();
                fetch.run();
            });
        }
        exec_bare(store.handle(), "DROP TABLE temp._thread_rows");
        report("list_thread_emails, " + std::to_string(found) +
                   " messages (floor: its link scan and row fetch)",
               t_store, t_floor);
    }

    // ---- reconciling every folder against the server's UIDs, 1,000 gone ----
    {
        // The server no longer lists every 100th local message.
        std::vector<std::vector<std::uint32_t>> server(kFolders);
        std::size_t listed = 0, gone = 0;
        for (int i = 0; i < corpus.messages; ++i) {
            if (i % 100 == 37) {
                ++gone;
                continue;
            }
            server[static_cast<std::size_t>(corpus.folder_of(i))].push_back(corpus.uid_of(i));
            ++listed;
        }
        std::size_t removed = 0;
        auto t0 = Clock::now();
        for (int f = 0; f < kFolders; ++f) {
            auto tx = Transaction::begin(store, Transaction::Mode::Immediate);
            if (!tx) die(tx.error().message);
            removed += must(reconcile_folder_uids(store, corpus.folders[f],
                                                  server[static_cast<std::size_t>(f)]),
                            "reconcile")
                           .size();
            if (auto c = tx->commit(); !c) die(c.error().message);
        }
        double t_store = seconds_since(t0);
        if (removed != gone) die("reconcile removed " + std::to_string(removed));

        t0 = Clock::now();
        sqlite3* fdb = floor_db.handle();
        for (int f = 0; f < kFolders; ++f) {
            exec_bare(fdb, "BEGIN IMMEDIATE");
            exec_bare(fdb, "CREATE TEMP TABLE IF NOT EXISTS _valid_uids (uid INTEGER PRIMARY KEY)");
            exec_bare(fdb, "DELETE FROM _valid_uids");
            {
                Bare ins(fdb, "INSERT OR IGNORE INTO _valid_uids (uid) VALUES (?1)");
                for (std::uint32_t uid : server[static_cast<std::size_t>(f)]) {
                    ins.integer(1, uid);
                    ins.run();
                }
            }
            std::vector<std::string> stale;
            {
                Bare sel(fdb,
                         "SELECT id FROM emails WHERE folder_id = ?1 AND imap_uid IS NOT NULL\n"
                         "AND imap_uid NOT IN (SELECT uid FROM _valid_uids)");
                const std::string folder = corpus.folders[f].to_string();
                sel.text(1, folder);
                while (sqlite3_step(sel.stmt) == SQLITE_ROW) {
                    const unsigned char* id = sqlite3_column_text(sel.stmt, 0);
                    if (id) stale.emplace_back(reinterpret_cast<const char*>(id));
                }
                sqlite3_reset(sel.stmt);
            }
            if (!stale.empty()) {
                std::string sql = "DELETE FROM emails WHERE id IN (";
                for (std::size_t k = 0; k < stale.size(); ++k)
                    sql += (k ? ",?" : "?") + std::to_string(k + 1);
                sql += ")";
                Bare del(fdb, sql);
                for (std::size_t k = 0; k < stale.size(); ++k)
                    del.text(static_cast<int>(k + 1), stale[k]);
                del.run();
            }
            exec_bare(fdb, "DROP TABLE IF EXISTS _valid_uids");
            exec_bare(fdb, "COMMIT");
        }
        double t_floor = seconds_since(t0);
        report("reconcile_folder_uids, " + std::to_string(listed) + " server UIDs, " +
                   std::to_string(removed) + " gone",
               t_store, t_floor);
    }

    // ---- attaching server UIDs to UID-less copies by Message-ID ----
    {
        // 200 local copies lose their UIDs; the header storing then asks for them and for 1,000
        // Message-IDs the store does not hold (its common case: nothing to attach).
        struct Ask {
            Uuid folder;
            std::string message_id;
            std::uint32_t uid;
        };
        std::vector<std::string> orphan_ids;
        std::vector<Ask> asks;
        for (int i = 123; i < corpus.messages; i += 500) {
            orphan_ids.push_back(uuid_from(static_cast<std::uint64_t>(i)).to_string());
            asks.push_back(
                {corpus.folders[corpus.folder_of(i)], Corpus::message_id(i), corpus.uid_of(i)});
        }
        for (int k = 0; k < 1000; ++k)
            asks.push_back({corpus.folders[k % kFolders],
                            "<new" + std::to_string(k) + "@bench.example>",
                            static_cast<std::uint32_t>(900000 + k)});
        auto orphan = [&](sqlite3* db) {
            Bare up(db, "UPDATE emails SET imap_uid = NULL WHERE id = ?1");
            for (const auto& id : orphan_ids) {
                up.text(1, id);
                up.run();
            }
        };
        const std::string flags =
            R"({"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})";

        orphan(store.handle());
        std::string attach_sql;
        {
            Capture cap(store.handle());
            must(attach_uid_by_message_id(store, asks[0].folder, "<none@bench.example>", 1, flags),
                 "attach");
            attach_sql = work_statements(cap.sql).at(0);
        }
        // Each pass runs in one transaction, as the header storing does, so that the figures
        // show the lookups rather than a commit per message.
        std::size_t attached = 0;
        auto t0 = Clock::now();
        {
            auto tx = Transaction::begin(store, Transaction::Mode::Immediate);
            if (!tx) die(tx.error().message);
            for (const auto& a : asks)
                attached +=
                    must(attach_uid_by_message_id(store, a.folder, a.message_id, a.uid, flags),
                         "attach")
                        ? 1
                        : 0;
            if (auto c = tx->commit(); !c) die(c.error().message);
        }
        double t_store = seconds_since(t0);
        if (attached != orphan_ids.size()) die("attach found " + std::to_string(attached));

        // The same asks as bare statements: the store's statement, then the former one, which
        // compared the trimmed Message-ID of every row of the folder. The former is slow enough
        // to be measured on every tenth ask only, beside the store's statement on the same ones.
        const std::string former_sql =
            "UPDATE emails SET imap_uid = ?1, flags = ?2, orphaned_at = NULL\n"
            "WHERE id = (SELECT id FROM emails\n"
            "WHERE folder_id = ?3\n"
            "AND TRIM(TRIM(message_id, '<'), '>') = ?4\n"
            "AND imap_uid IS NULL ORDER BY rowid LIMIT 1)";
        sqlite3* fdb = floor_db.handle();
        auto bare_asks = [&](const std::string& sql, std::size_t step) {
            orphan(fdb);
            Bare up(fdb, sql);
            const int params = sqlite3_bind_parameter_count(up.stmt);
            std::size_t changed = 0, expected = 0;
            auto start = Clock::now();
            exec_bare(fdb, "BEGIN IMMEDIATE");
            for (std::size_t k = 0; k < asks.size(); k += step) {
                const Ask& a = asks[k];
                const std::string folder = a.folder.to_string();
                const std::string norm = a.message_id.substr(1, a.message_id.size() - 2);
                std::string after = norm;
                after.back() = static_cast<char>(after.back() + 1);
                up.integer(1, a.uid);
                up.text(2, flags);
                up.text(3, folder);
                up.text(4, norm);
                if (params >= 5) up.text(5, after);
                up.run();
                changed += static_cast<std::size_t>(sqlite3_changes(fdb));
                expected += k < orphan_ids.size() ? 1 : 0;
            }
            exec_bare(fdb, "COMMIT");
            double t = seconds_since(start);
            if (changed != expected) die("bare attach found " + std::to_string(changed));
            return t;
        };
        const double t_floor = bare_asks(attach_sql, 1);
        const double t_tenth = bare_asks(attach_sql, 10);
        const double t_former = bare_asks(former_sql, 10);
        const std::size_t fresh = asks.size() - orphan_ids.size();
        report("attach_uid_by_message_id, " + std::to_string(orphan_ids.size()) + " found + " +
                   std::to_string(fresh) + " new",
               t_store, t_floor);
        std::printf("%-70s %10.3f ms %10.3f ms %7.2f\n",
                    ("  former statement, " + std::to_string(orphan_ids.size() / 10) + " found + " +
                     std::to_string(fresh / 10) + " new (floor: the store's on them)")
                        .c_str(),
                    t_former * 1e3, t_tenth * 1e3, t_tenth > 0 ? t_former / t_tenth : 0.0);
        for (const std::string* sql :
             std::initializer_list<const std::string*>{&former_sql, &attach_sql}) {
            std::printf("  plan of the %s statement:\n", sql == &former_sql ? "former" : "store's");
            Bare plan(store.handle(), "EXPLAIN QUERY PLAN " + *sql);
            while (sqlite3_step(plan.stmt) == SQLITE_ROW)
                std::printf("    %s\n",
                            reinterpret_cast<const char*>(sqlite3_column_text(plan.stmt, 3)));
        }
    }

    std::printf("\ntotal run %.1f s\n", seconds_since(total_start));
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    if (g_smoke) wf::bench::smoke_reached_end("bench_email_store");
    return 0;
}
