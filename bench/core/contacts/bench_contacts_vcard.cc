// Imports 10,000 vCards into a fresh database and exports them again, and prints the rows per
// second of each beside a bare prepared INSERT of the same rows in one transaction (the floor).
//   build/bin/bench_contacts_vcard [--smoke]   (--smoke: 200 vCards)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/contacts/contact_service.h"
#include "core/contacts/vcard.h"
#include "storage/database.h"
#include "support/smoke.h"
#include "util/uuid.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_contacts_vcard: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    const int kRows = smoke ? 200 : 10000;
    // The random UUID gives each run its own directory, so the import starts on an empty database
    // and parallel runs do not collide.
    fs::path dir =
        fs::temp_directory_path() / ("wf-bench-contacts-" + wf::Uuid::random_v4().to_string());
    fs::create_directories(dir);

    std::string vcf;
    // The text is built before the clock starts, so the import time does not include it.
    for (int i = 0; i < kRows; ++i) {
        wf::core::contacts::VCardOut card;
        card.uid = wf::Uuid::random_v4().to_string();
        // The comma here and the semicolon and newline in the notes are characters vCard text has
        // to escape, and the ü is multi-byte UTF-8, so the cards are not plain ASCII best cases.
        card.name = "Person " + std::to_string(i) + ", Jürgen";
        // Addresses must differ per row: the import is expected to insert all kRows, and the bare
        // table declares email UNIQUE.
        card.email = "person" + std::to_string(i) + "@example.org";
        card.phone = "+1 555 " + std::to_string(i);
        // Companies repeat every 50 rows: rows 0 and 50 both get "Firma 0".
        card.company = "Firma " + std::to_string(i % 50);
        card.notes = "Met at line " + std::to_string(i) + ";\nsecond line";
        wf::core::contacts::append_vcard(vcf, card);
    }

    auto db = wf::storage::open_database(dir / "wrenfold.db");
    if (!db) return fail("the database did not open");
    auto t0 = std::chrono::steady_clock::now();
    auto imported = wf::core::contacts::import_contacts_from_vcard(*db, vcf, "");
    double import_s = seconds_since(t0);
    // A smaller count would make the rows per second below wrong, as they divide kRows by the
    // time.
    if (!imported || imported->inserted != kRows)
        return fail("the import did not insert every row");
    t0 = std::chrono::steady_clock::now();
    auto exported = wf::core::contacts::export_contacts_to_vcard(*db, "");
    double export_s = seconds_since(t0);
    if (!exported) return fail("the export failed");

    // The floor: the same rows by one prepared INSERT in one transaction, no lookups.
    sqlite3* raw = nullptr;
    sqlite3_open((dir / "bare.db").c_str(), &raw);
    // Both the text primary key and the UNIQUE email need an index, so the floor includes index
    // upkeep. This setup is not timed.
    sqlite3_exec(raw,
                 "PRAGMA journal_mode=WAL; CREATE TABLE contacts (id TEXT PRIMARY KEY, name TEXT, "
                 "email TEXT NOT NULL UNIQUE, phone TEXT, company TEXT, notes TEXT, vcard_uid "
                 "TEXT)",
                 nullptr, nullptr, nullptr);
    t0 = std::chrono::steady_clock::now();
    // Without an explicit transaction SQLite would commit after each INSERT, and the commits would
    // dominate the time.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO contacts VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &st,
                       nullptr);
    // Making the UUID and the strings happens inside the timed span, so bare_s includes it. The
    // values follow the same patterns as the cards above and must change with them.
    for (int i = 0; i < kRows; ++i) {
        std::string id = wf::Uuid::random_v4().to_string();
        std::string name = "Person " + std::to_string(i) + ", Jürgen";
        std::string email = "person" + std::to_string(i) + "@example.org";
        std::string phone = "+1 555 " + std::to_string(i);
        std::string company = "Firma " + std::to_string(i % 50);
        std::string notes = "Met at line " + std::to_string(i) + ";\nsecond line";
        // `id` appears twice because it fills both the first column and the last, vcard_uid.
        const std::string* values[] = {&id, &name, &email, &phone, &company, &notes, &id};
        // Parameters count from 1, so values[6] goes to ?7. SQLITE_TRANSIENT makes SQLite copy
        // each string.
        for (int c = 0; c < 7; ++c)
            sqlite3_bind_text(st, c + 1, values[c]->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // A stepped statement must be reset before it can be bound again for the next row.
        sqlite3_reset(st);
    }
    // The statement has to be finalized before sqlite3_close, which refuses to close while one is
    // open.
    sqlite3_finalize(st);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    // Taken after COMMIT, so the cost of writing the transaction counts.
    double bare_s = seconds_since(t0);
    sqlite3_close(raw);

    // The factor compares times, not rates: 0.5 s for the import against 0.1 s bare prints 5.00x,
    // meaning five times slower.
    std::printf("vCard import  %6d rows  %8.0f rows/s  (bare insert %8.0f rows/s, %.2fx)\n", kRows,
                kRows / import_s, kRows / bare_s, import_s / bare_s);
    std::printf("vCard export  %6d rows  %8.0f rows/s  (%zu bytes)\n", kRows, kRows / export_s,
                exported->size());
    fs::remove_all(dir);
    if (smoke) wf::bench::smoke_reached_end("bench_contacts_vcard");
    return 0;
}
