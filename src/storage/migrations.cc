#include "storage/migrations.h"

#include <array>

#include "util/log.h"
#include "util/strings.h"

namespace wf::storage {
namespace {

constexpr std::string_view kLogTarget = "wrenfold_storage::migrations";

// Scripts are kept as separate statements so that a column that already exists skips only its
// own ALTER TABLE, and so that nothing needs splitting at run time.

constexpr MigrationStep k1[] = {{R"(CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT NOT NULL,
    incoming_config TEXT NOT NULL,
    outgoing_config TEXT NOT NULL,
    signature TEXT,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))"}};

constexpr MigrationStep k2[] = {{R"(CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    special_type TEXT,
    unread_count INTEGER NOT NULL DEFAULT 0,
    total_count INTEGER NOT NULL DEFAULT 0,
    parent_id TEXT REFERENCES folders(id),
    UNIQUE(account_id, path)
))"}};

constexpr MigrationStep k3[] = {
    {R"(CREATE TABLE IF NOT EXISTS emails (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    from_address TEXT NOT NULL,
    to_addresses TEXT NOT NULL,
    cc_addresses TEXT NOT NULL DEFAULT '[]',
    bcc_addresses TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL DEFAULT '',
    body_text TEXT,
    body_html TEXT,
    date TEXT NOT NULL,
    attachments TEXT NOT NULL DEFAULT '[]',
    flags TEXT NOT NULL DEFAULT '{}',
    snooze_until TEXT,
    encryption TEXT NOT NULL DEFAULT 'None',
    message_id TEXT,
    in_reply_to TEXT,
    refs TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))"},
    {"CREATE INDEX IF NOT EXISTS idx_emails_account_folder ON emails(account_id, folder_id)"},
    {"CREATE INDEX IF NOT EXISTS idx_emails_date ON emails(date DESC)"},
    {"CREATE INDEX IF NOT EXISTS idx_emails_message_id ON emails(message_id)"},
};

constexpr MigrationStep k4[] = {{R"(CREATE TABLE IF NOT EXISTS contacts (
    id TEXT PRIMARY KEY,
    name TEXT,
    email TEXT NOT NULL UNIQUE,
    avatar_url TEXT,
    priority TEXT NOT NULL DEFAULT 'Normal',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))"}};

constexpr MigrationStep k5[] = {{R"(CREATE TABLE IF NOT EXISTS rules (
    id TEXT PRIMARY KEY,
    account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    conditions TEXT NOT NULL,
    actions TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    stop_processing INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0
))"}};

constexpr MigrationStep k6[] = {{R"(CREATE TABLE IF NOT EXISTS templates (
    id TEXT PRIMARY KEY,
    account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    subject TEXT,
    body_text TEXT,
    body_html TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))"}};

constexpr MigrationStep k7[] = {{R"(CREATE TABLE IF NOT EXISTS sync_state (
    account_id TEXT NOT NULL,
    folder_path TEXT NOT NULL,
    last_uid INTEGER NOT NULL DEFAULT 0,
    last_sync TEXT,
    PRIMARY KEY (account_id, folder_path)
))"}};

constexpr MigrationStep k8[] = {
    {R"(ALTER TABLE accounts ADD COLUMN auth_method TEXT NOT NULL DEFAULT '"Password"')",
     "accounts", "auth_method"}};

constexpr MigrationStep k9[] = {
    {"DELETE FROM emails WHERE id NOT IN (SELECT MIN(id) FROM emails WHERE message_id IS NOT "
     "NULL GROUP BY account_id, folder_id, message_id) AND message_id IS NOT NULL"},
    {"CREATE UNIQUE INDEX IF NOT EXISTS idx_emails_unique_message ON emails(account_id, "
     "folder_id, message_id) WHERE message_id IS NOT NULL"},
};

constexpr MigrationStep k10[] = {
    {"DELETE FROM sync_state"},
    {"DELETE FROM emails"},
    {"UPDATE folders SET unread_count = 0, total_count = 0"},
};

constexpr MigrationStep k11[] = {
    {"ALTER TABLE emails ADD COLUMN imap_uid INTEGER", "emails", "imap_uid"},
    {"ALTER TABLE emails ADD COLUMN body_fetched INTEGER NOT NULL DEFAULT 1", "emails",
     "body_fetched"},
};

constexpr MigrationStep k12[] = {
    {"DELETE FROM emails WHERE imap_uid IS NOT NULL AND id NOT IN (SELECT id FROM (SELECT id, "
     "ROW_NUMBER() OVER (PARTITION BY folder_id, imap_uid ORDER BY body_fetched DESC, "
     "LENGTH(COALESCE(body_html,'')) DESC, created_at ASC) AS rn FROM emails WHERE imap_uid IS "
     "NOT NULL) WHERE rn = 1)"},
    {"CREATE UNIQUE INDEX IF NOT EXISTS idx_emails_folder_imap_uid ON emails(folder_id, "
     "imap_uid) WHERE imap_uid IS NOT NULL"},
};

constexpr MigrationStep k13[] = {
    {"ALTER TABLE emails ADD COLUMN read_receipt_to TEXT", "emails", "read_receipt_to"}};

constexpr MigrationStep k14[] = {
    {"ALTER TABLE sync_state ADD COLUMN uidvalidity INTEGER NOT NULL DEFAULT 0", "sync_state",
     "uidvalidity"},
    {"ALTER TABLE sync_state ADD COLUMN highest_modseq INTEGER NOT NULL DEFAULT 0", "sync_state",
     "highest_modseq"},
};

constexpr MigrationStep k15[] = {
    {"ALTER TABLE emails ADD COLUMN size INTEGER NOT NULL DEFAULT 0", "emails", "size"}};

constexpr MigrationStep k16[] = {
    {R"(CREATE TABLE IF NOT EXISTS operations_queue (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    op_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    status TEXT NOT NULL DEFAULT 'pending',
    retry_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
))"},
    {"CREATE INDEX IF NOT EXISTS idx_ops_queue_status ON operations_queue(status, created_at)"},
};

constexpr MigrationStep k17[] = {
    {"ALTER TABLE emails ADD COLUMN orphaned_at TEXT", "emails", "orphaned_at"}};

constexpr MigrationStep k18[] = {
    {"CREATE INDEX IF NOT EXISTS idx_emails_folder_date ON emails(folder_id, date DESC)"}};

constexpr MigrationStep k19[] = {{R"(CREATE TABLE IF NOT EXISTS account_capabilities (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    capabilities_json TEXT NOT NULL DEFAULT '{}',
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))"}};

constexpr MigrationStep k20[] = {
    {"ALTER TABLE emails ADD COLUMN thread_id TEXT", "emails", "thread_id"},
    {"CREATE INDEX IF NOT EXISTS idx_emails_thread_id ON emails(thread_id)"},
};

constexpr MigrationStep k21[] = {
    {"ALTER TABLE emails ADD COLUMN keywords TEXT DEFAULT ''", "emails", "keywords"}};

constexpr MigrationStep k22[] = {
    {"ALTER TABLE emails ADD COLUMN snippet TEXT DEFAULT ''", "emails", "snippet"}};

constexpr MigrationStep k23[] = {
    {"ALTER TABLE emails ADD COLUMN bodystructure TEXT DEFAULT ''", "emails", "bodystructure"}};

// Pgp and SMime were encryption states of an earlier form of the column.
constexpr MigrationStep k24[] = {
    {"ALTER TABLE emails ADD COLUMN raw_encrypted_body BLOB", "emails", "raw_encrypted_body"},
    {R"(UPDATE emails SET encryption = '"None"' WHERE encryption IN ('"Pgp"', '"SMime"'))"},
};

constexpr MigrationStep k25[] = {
    {"ALTER TABLE templates ADD COLUMN language TEXT DEFAULT 'en'", "templates", "language"}};

constexpr MigrationStep k26[] = {{"DELETE FROM templates WHERE id LIKE 'seed-%'"}};

constexpr MigrationStep k27[] = {{R"(CREATE TABLE IF NOT EXISTS calendars (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    color TEXT,
    is_primary INTEGER NOT NULL DEFAULT 0,
    is_writable INTEGER NOT NULL DEFAULT 0,
    remote_id TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 1,
    UNIQUE(account_id, remote_id)
))"}};

constexpr MigrationStep k28[] = {
    {R"(CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY,
    calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    location TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    all_day INTEGER NOT NULL DEFAULT 0,
    recurrence_rule TEXT,
    attendees TEXT NOT NULL DEFAULT '[]',
    status TEXT NOT NULL DEFAULT '"Confirmed"',
    remote_id TEXT NOT NULL,
    remote_etag TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(calendar_id, remote_id)
))"},
    {"CREATE INDEX IF NOT EXISTS idx_cal_events_calendar ON calendar_events(calendar_id)"},
    {"CREATE INDEX IF NOT EXISTS idx_cal_events_time ON calendar_events(start_time, end_time)"},
    {"CREATE INDEX IF NOT EXISTS idx_cal_events_account ON calendar_events(account_id)"},
};

constexpr MigrationStep k29[] = {
    {R"(CREATE TABLE IF NOT EXISTS calendar_sync_state (
    account_id TEXT NOT NULL,
    calendar_remote_id TEXT NOT NULL,
    sync_token TEXT,
    last_sync TEXT,
    PRIMARY KEY(account_id, calendar_remote_id)
))"},
    {"ALTER TABLE accounts ADD COLUMN calendar_config TEXT", "accounts", "calendar_config"},
};

constexpr MigrationStep k30[] = {
    {"ALTER TABLE accounts ADD COLUMN calendar_enabled INTEGER NOT NULL DEFAULT 0", "accounts",
     "calendar_enabled"}};

constexpr MigrationStep k31[] = {{R"(CREATE TABLE IF NOT EXISTS sms_history (
    id TEXT PRIMARY KEY,
    recipients TEXT NOT NULL,
    message TEXT NOT NULL,
    sender TEXT,
    message_type TEXT,
    flash INTEGER NOT NULL DEFAULT 0,
    fast INTEGER NOT NULL DEFAULT 0,
    scheduled_at TEXT,
    sent_at TEXT NOT NULL,
    success INTEGER NOT NULL,
    message_id TEXT,
    error_code INTEGER,
    error_message TEXT
))"}};

constexpr MigrationStep k32[] = {
    {"ALTER TABLE templates ADD COLUMN type TEXT NOT NULL DEFAULT 'email'", "templates", "type"},
    {"CREATE UNIQUE INDEX IF NOT EXISTS idx_sms_templates_name ON templates(name) WHERE type = "
     "'sms'"},
};

constexpr MigrationStep k33[] = {
    {R"(CREATE TABLE IF NOT EXISTS scheduled_emails (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    scheduled_at TEXT NOT NULL,
    raw_email_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','sent','failed','cancelled')),
    error_message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    sent_at TEXT
))"},
    {"CREATE INDEX IF NOT EXISTS idx_scheduled_emails_status_time ON scheduled_emails(status, "
     "scheduled_at) WHERE status = 'pending'"},
};

constexpr MigrationStep k34[] = {
    {"ALTER TABLE contacts ADD COLUMN phone TEXT", "contacts", "phone"},
    {"ALTER TABLE contacts ADD COLUMN company TEXT", "contacts", "company"},
    {"ALTER TABLE contacts ADD COLUMN notes TEXT", "contacts", "notes"},
    {"ALTER TABLE contacts ADD COLUMN vcard_uid TEXT", "contacts", "vcard_uid"},
    {"ALTER TABLE contacts ADD COLUMN updated_at TEXT", "contacts", "updated_at"},
};

constexpr MigrationStep k35[] = {{R"(CREATE TABLE IF NOT EXISTS contact_groups (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(account_id, name)
))"}};

constexpr MigrationStep k36[] = {{R"(CREATE TABLE IF NOT EXISTS contact_group_members (
    group_id TEXT NOT NULL REFERENCES contact_groups(id) ON DELETE CASCADE,
    contact_id TEXT NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, contact_id)
))"}};

// Double quotes are trimmed before spaces, so ' "Bo" ' keeps its quotes.
constexpr MigrationStep k37[] = {
    {R"(UPDATE contacts SET name = NULLIF(TRIM(TRIM(name, '"')), '') WHERE name IS NOT NULL AND (substr(name, 1, 1) = '"' OR substr(name, -1, 1) = '"' OR substr(name, 1, 1) = ' ' OR substr(name, -1, 1) = ' ' OR name = ''))"}};

constexpr MigrationStep k38[] = {{R"(CREATE TABLE IF NOT EXISTS signatures (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    content_html TEXT NOT NULL DEFAULT '',
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))"}};

constexpr MigrationStep k39[] = {
    {"INSERT INTO signatures (id, account_id, name, content_html, is_default, created_at) "
     "SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
     "substr(lower(hex(randomblob(2))),2) || '-' || substr('89ab', abs(random()) % 4 + 1, 1) || "
     "substr(lower(hex(randomblob(2))),2) || '-' || lower(hex(randomblob(6))), id, "
     "'Domyślny', signature, 1, datetime('now') FROM accounts WHERE signature IS NOT NULL AND "
     "signature != ''"}};

constexpr MigrationStep k40[] = {
    {R"(CREATE TABLE IF NOT EXISTS tracked_emails (
    id TEXT PRIMARY KEY NOT NULL,
    message_id TEXT NOT NULL UNIQUE,
    tracking_id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    recipients TEXT NOT NULL DEFAULT '',
    sent_at TEXT NOT NULL,
    opened_at TEXT,
    open_count INTEGER NOT NULL DEFAULT 0,
    last_clicked_at TEXT,
    click_count INTEGER NOT NULL DEFAULT 0
))"},
    {"CREATE INDEX IF NOT EXISTS idx_tracked_emails_account ON tracked_emails(account_id, "
     "sent_at DESC)"},
    {R"(CREATE TABLE IF NOT EXISTS tracking_events (
    id TEXT PRIMARY KEY NOT NULL,
    tracking_id TEXT NOT NULL REFERENCES tracked_emails(tracking_id) ON DELETE CASCADE,
    event_type TEXT NOT NULL CHECK(event_type IN ('open', 'click')),
    url TEXT,
    occurred_at TEXT NOT NULL DEFAULT (datetime('now'))
))"},
    {"CREATE INDEX IF NOT EXISTS idx_tracking_events_tracking_id ON tracking_events(tracking_id, "
     "occurred_at)"},
};

constexpr MigrationStep k41[] = {
    {"ALTER TABLE emails ADD COLUMN list_unsubscribe TEXT", "emails", "list_unsubscribe"}};

constexpr MigrationStep k42[] = {
    {R"(CREATE TABLE IF NOT EXISTS blocked_senders (
    id TEXT PRIMARY KEY NOT NULL,
    address TEXT NOT NULL,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    blocked_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(account_id, address)
))"},
    {"CREATE INDEX IF NOT EXISTS idx_blocked_senders_account ON blocked_senders(account_id)"},
};

// The same statement as 41: databases that have it already pass over it.
constexpr MigrationStep k43[] = {
    {"ALTER TABLE emails ADD COLUMN list_unsubscribe TEXT", "emails", "list_unsubscribe"}};

constexpr MigrationStep k44[] = {{R"(CREATE TABLE IF NOT EXISTS account_health (
    account_id TEXT NOT NULL PRIMARY KEY,
    state TEXT NOT NULL,
    updated_at TEXT NOT NULL
))"}};

constexpr MigrationStep k45[] = {
    {R"(CREATE TABLE IF NOT EXISTS email_categories (
    email_id TEXT NOT NULL PRIMARY KEY,
    sender_email TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'personal',
    is_rollup_enabled INTEGER NOT NULL DEFAULT 1,
    classified_at TEXT NOT NULL DEFAULT (datetime('now'))
))"},
    {"CREATE INDEX IF NOT EXISTS idx_email_categories_sender ON email_categories(sender_email)"},
    {"CREATE INDEX IF NOT EXISTS idx_email_categories_category ON email_categories(category)"},
};

constexpr MigrationStep k46[] = {
    {R"(CREATE TABLE IF NOT EXISTS rollup_digests (
    id TEXT NOT NULL PRIMARY KEY,
    account_id TEXT NOT NULL,
    date TEXT NOT NULL,
    sender_email TEXT NOT NULL,
    email_ids TEXT NOT NULL,
    is_read INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (account_id, date, sender_email)
))"},
    {"CREATE INDEX IF NOT EXISTS idx_rollup_digests_account_date ON rollup_digests(account_id, "
     "date)"},
};

constexpr MigrationStep k47[] = {
    {"ALTER TABLE emails ADD COLUMN precedence TEXT", "emails", "precedence"},
    {"ALTER TABLE emails ADD COLUMN x_mailer TEXT", "emails", "x_mailer"},
    {"ALTER TABLE emails ADD COLUMN x_campaign TEXT", "emails", "x_campaign"},
    {"ALTER TABLE email_categories ADD COLUMN user_override INTEGER NOT NULL DEFAULT 0",
     "email_categories", "user_override"},
};

// The same statement as the last of 47.
constexpr MigrationStep k48[] = {
    {"ALTER TABLE email_categories ADD COLUMN user_override INTEGER NOT NULL DEFAULT 0",
     "email_categories", "user_override"}};

constexpr MigrationStep k49[] = {
    {"DELETE FROM emails WHERE imap_uid IS NULL AND message_id IS NOT NULL AND message_id != '' "
     "AND EXISTS (SELECT 1 FROM emails e2 WHERE e2.folder_id = emails.folder_id AND e2.imap_uid "
     "IS NOT NULL AND TRIM(TRIM(e2.message_id, '<'), '>') = TRIM(TRIM(emails.message_id, '<'), "
     "'>'))"}};

// Locally written Sent copies that the server copy (same subject and sender, < 10 min apart)
// has since replaced.
constexpr MigrationStep k50[] = {
    {R"(DELETE FROM emails WHERE imap_uid IS NULL AND body_fetched = 1 AND folder_id IN (SELECT id FROM folders WHERE special_type = '"Sent"') AND EXISTS (SELECT 1 FROM emails e2 WHERE e2.folder_id = emails.folder_id AND e2.imap_uid IS NOT NULL AND e2.subject = emails.subject AND e2.from_address = emails.from_address AND ABS(JULIANDAY(e2.date) - JULIANDAY(emails.date)) < (10.0 / 1440.0)))"}};

// A folder's snoozed messages, so that a page of the folder skips them without reading every
// row it passes over. The condition is one no other statement states, so only the listings
// that name it use the index and the snooze queries keep their plans and their order.
constexpr MigrationStep k51[] = {
    {"CREATE INDEX IF NOT EXISTS idx_emails_folder_snoozed ON emails(folder_id, snooze_until) "
     "WHERE snooze_until > ''"}};

// A folder's rows without a UID (local copies waiting for the server's), which every batch of new
// headers looks up: a handful of rows, so the index costs the other writes next to nothing.
constexpr MigrationStep k52[] = {
    {"CREATE INDEX IF NOT EXISTS idx_emails_folder_without_uid ON emails(folder_id) "
     "WHERE imap_uid IS NULL"}};

// Who carries a queued operation to the server, and since when: several programs (the window,
// the command line) carry one account's queue, and an entry claimed by one is left to it.
constexpr MigrationStep k53[] = {
    {"ALTER TABLE operations_queue ADD COLUMN claimed_by TEXT", "operations_queue", "claimed_by"},
    {"ALTER TABLE operations_queue ADD COLUMN claimed_at INTEGER", "operations_queue",
     "claimed_at"}};

// Each folder's hierarchy delimiter as LIST gave it, and the prefix of the account's personal
// namespace: the paths the program makes (a subfolder, a year's archive, the special folders)
// are built with the server's own, never with a delimiter of ours.
constexpr MigrationStep k54[] = {
    {"ALTER TABLE folders ADD COLUMN delimiter TEXT", "folders", "delimiter"},
    {"ALTER TABLE account_capabilities ADD COLUMN personal_prefix TEXT", "account_capabilities",
     "personal_prefix"}};

// Every server message of a folder is a row of its own: messages may share a Message-ID (a
// list's copy beside the direct one, a bug tracker's mails under one id), and one row per
// Message-ID hid the rest from the list, the reader and deletion. The rows stay as they are; the
// UID index still keeps one row per server message, and the Message-ID index serves look-ups.
constexpr MigrationStep k55[] = {{"DROP INDEX IF EXISTS idx_emails_unique_message"}};

// When the account's last pass ended having done everything: the status line says so after a
// restart, and tells an account that never synced from one that did. RFC 3339, UTC.
constexpr MigrationStep k56[] = {{"ALTER TABLE account_health ADD COLUMN last_successful_sync TEXT",
                                  "account_health", "last_successful_sync"}};

// Repeating events as other programs write them: the zone an event's times are given in, the
// iCalendar object it was read from (its rule, the occurrences taken out and its changed
// instances), and when its last occurrence ends, so that a range finds a series that began
// before it. A rule stored before this is taken as never ending until the next sync reads it.
constexpr MigrationStep k57[] = {
    {"ALTER TABLE calendar_events ADD COLUMN time_zone TEXT", "calendar_events", "time_zone"},
    {"ALTER TABLE calendar_events ADD COLUMN ical_object TEXT", "calendar_events", "ical_object"},
    {"ALTER TABLE calendar_events ADD COLUMN recurrence_end TEXT", "calendar_events",
     "recurrence_end"},
    {"UPDATE calendar_events SET recurrence_end = '9999-12-31T23:59:59+00:00' "
     "WHERE recurrence_rule IS NOT NULL AND recurrence_end IS NULL"}};

// The parts of a contact's structured name as its card gave them, so an export keeps the family
// name of a name written without a blank between its parts.
constexpr MigrationStep k58[] = {
    {"ALTER TABLE contacts ADD COLUMN family_name TEXT", "contacts", "family_name"},
    {"ALTER TABLE contacts ADD COLUMN given_name TEXT", "contacts", "given_name"}};

constexpr std::array<std::span<const MigrationStep>, kSchemaVersion> kMigrations = {
    k1,  k2,  k3,  k4,  k5,  k6,  k7,  k8,  k9,  k10, k11, k12, k13, k14, k15, k16, k17, k18, k19,
    k20, k21, k22, k23, k24, k25, k26, k27, k28, k29, k30, k31, k32, k33, k34, k35, k36, k37, k38,
    k39, k40, k41, k42, k43, k44, k45, k46, k47, k48, k49, k50, k51, k52, k53, k54, k55, k56, k57,
    k58,
};

bool is_existing_column(const MigrationStep& step, const SqlError& e) {
    return step.sql.find("ADD COLUMN") != std::string_view::npos &&
           e.message.find("duplicate column name") != std::string::npos;
}

StorageError newer_than_program(std::int64_t version) {
    return StorageError::migration(
        fmt("database schema version {} is newer than this program supports ({}); "
            "it was written by a later version of Wrenfold",
            version, kSchemaVersion));
}

Result<bool, SqlError> has_column(Connection& db, std::string_view table, std::string_view column) {
    return query_row(db, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2",
                     {table, column}, [](const Row& r) -> Result<bool, SqlError> {
                         WF_TRY(std::int64_t n, r.i64(0));
                         return n > 0;
                     });
}

// Earlier runners dropped the rest of a script when its first ALTER met an existing column, so
// a database may record a version whose later columns never arrived. Restores them.
Result<void, StorageError> restore_missing_columns(Connection& db, std::int64_t applied) {
    for (int v = 1; v <= applied && v <= kSchemaVersion; ++v) {
        for (const MigrationStep& step : kMigrations[static_cast<std::size_t>(v - 1)]) {
            if (step.column.empty()) continue;
            auto present = has_column(db, step.table, step.column);
            if (!present) return Err{StorageError(std::move(present).error())};
            if (*present) continue;
            auto added = execute_batch(db, step.sql);
            if (!added && !is_existing_column(step, added.error()))
                return Err{StorageError::migration(
                    fmt("Migration {} failed: {}", v, added.error().message))};
            log::warn(kLogTarget, fmt("Migration {}: restored missing column {}.{}", v, step.table,
                                      step.column));
        }
    }
    return {};
}

// Runs script v inside the caller's transaction.
Result<void, StorageError> apply_script(Connection& db, int v) {
    for (const MigrationStep& step : kMigrations[static_cast<std::size_t>(v - 1)]) {
        auto ran = execute_batch(db, step.sql);
        if (ran) continue;
        if (is_existing_column(step, ran.error())) {
            log::warn(kLogTarget, fmt("Migration {}: column already exists, skipping", v));
            continue;
        }
        return Err{StorageError::migration(fmt("Migration {} failed: {}", v, ran.error().message))};
    }
    return {};
}

}  // namespace

std::span<const MigrationStep> migration_steps(int version) {
    if (version < 1 || version > kSchemaVersion) return {};
    return kMigrations[static_cast<std::size_t>(version - 1)];
}

Result<std::int64_t, SqlError> read_schema_version(Connection& db) {
    return query_row(db, "SELECT COALESCE(MAX(version), 0) FROM schema_version", {},
                     [](const Row& r) { return r.i64(0); });
}

Result<void, StorageError> migrate_to(Connection& db, int target) {
    if (target > kSchemaVersion) target = kSchemaVersion;
    auto created =
        execute_batch(db, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);");
    if (!created) return Err{StorageError(std::move(created).error())};

    // The common case: nothing to do, decided by one read outside any transaction, so opening a
    // current database never waits for another connection's write lock.
    auto current = read_schema_version(db);
    if (!current) return Err{StorageError(std::move(current).error())};
    if (*current > kSchemaVersion) return Err{newer_than_program(*current)};
    if (*current >= target) return {};

    bool checked_columns = false;
    for (;;) {
        auto txn = Transaction::begin(db, Transaction::Mode::Immediate);
        if (!txn) return Err{StorageError(std::move(txn).error())};
        // Read again under the write lock: another connection may have migrated meanwhile.
        auto version = read_schema_version(db);
        if (!version) return Err{StorageError(std::move(version).error())};
        if (*version > kSchemaVersion) return Err{newer_than_program(*version)};
        if (*version >= target) return {};
        if (!checked_columns) {
            WF_TRY_VOID(restore_missing_columns(db, *version));
            checked_columns = true;
        }
        int v = static_cast<int>(*version) + 1;
        WF_TRY_VOID(apply_script(db, v));
        auto recorded = execute(db, "INSERT INTO schema_version (version) VALUES (?1)", {v});
        if (!recorded) return Err{StorageError(std::move(recorded).error())};
        auto committed = txn->commit();
        if (!committed) return Err{StorageError(std::move(committed).error())};
        log::info(kLogTarget, fmt("Applied migration {}", v));
    }
}

Result<void, StorageError> run_migrations(Connection& db) {
    return migrate_to(db, kSchemaVersion);
}

}  // namespace wf::storage
