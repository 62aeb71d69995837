// Reusable texts of the compose side in the templates table: e-mail templates (type 'email'),
// SMS templates (type 'sms') and the quick replies seeded at start-up in six languages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/compose.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {

// ---- e-mail templates: every statement keeps to rows of type 'email' ----

// "SELECT <kTemplateColumns> FROM templates …".
inline constexpr std::string_view kTemplateColumns =
    "id, account_id, name, subject, body_text, body_html, language, created_at, updated_at";

// The nine columns; both time stamps are RFC 3339 (a blank for the 'T' accepted) and read in UTC.
Result<EmailTemplate, SqlError> map_template_row(const Row& row);

// Every e-mail template by name (byte order).
Result<std::vector<EmailTemplate>, StorageError> load_template_rows(Connection& db);
// Writes every field as given; the row takes type 'email'.
Result<void, StorageError> insert_template(Connection& db, const EmailTemplate& t);
// Replaces everything but id and created_at (updated_at is the record's own); NotFound when no
// e-mail template has the id.
Result<void, StorageError> update_template_record(Connection& db, const EmailTemplate& t);
// NotFound when no e-mail template has the id.
Result<void, StorageError> delete_template_record(Connection& db, const Uuid& id);

// ---- SMS templates ----

// id, name, body_text, created_at.
Result<SmsTemplate, SqlError> map_sms_template_row(const Row& row);
Result<std::vector<SmsTemplate>, StorageError> list_sms_templates(Connection& db);
// Writes created_at to both time columns; a second SMS template of one name is Database.
Result<void, StorageError> insert_sms_template(Connection& db, const SmsTemplate& t);
// New name and body, updated_at = now; NotFound when no SMS template has the id.
Result<void, StorageError> update_sms_template_record(Connection& db, const SmsTemplate& t);
Result<void, StorageError> delete_sms_template_record(Connection& db, const Uuid& id);

// ---- quick replies ----

struct QuickReplySeed {
    std::string_view name;
    std::string_view body;  // one to three plain sentences, no line break
};
struct QuickReplyLanguage {
    std::string_view code;  // "en", "pl", "de", "fr", "es", "it"
    std::array<QuickReplySeed, 10> entries;
};

// The built-in table: six languages in the order en, pl, de, fr, es, it, each with the same ten
// replies in the same order.
std::span<const QuickReplyLanguage> quick_reply_seed_table();

// a1b2c3d4-e5f6-7890-abcd-ef1234567890
inline constexpr Uuid kQuickReplyNamespace{{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x78, 0x90, 0xab,
                                            0xcd, 0xef, 0x12, 0x34, 0x56, 0x78, 0x90}};
// The fixed id of entry n (1..10) of a language: version 5 of "seed-{code}-{n}".
Uuid quick_reply_template_id(std::string_view language_code, int n);

// Inserts every seeded template whose id is not stored (a failed presence check counts as
// absent; a failed insert is passed over), all stamped with one time, and logs
// "Seeded default templates (6 languages × 10 templates)". Reports nothing.
void seed_quick_reply_templates(Connection& db);

// E-mail templates without an account that have a language; 0 when the query fails.
std::int64_t count_seeded_templates(Connection& db);

}  // namespace wf::storage
