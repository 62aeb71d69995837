#include "storage/repo_template.h"

#include <string>
#include <utility>

#include "storage/repo_common.h"
#include "storage/rows.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::storage {

using detail::list;
using detail::run;
using detail::run_one;

namespace {

constexpr std::string_view kTemplateLogTarget = "wrenfold_storage::repo_template";

constexpr std::string_view kLoadSql =
    "SELECT id, account_id, name, subject, body_text, body_html, language, created_at, "
    "updated_at FROM templates WHERE type = 'email' ORDER BY name";
constexpr std::string_view kTemplateInsertSql =
    "INSERT INTO templates (id, account_id, name, subject, body_text, body_html, language, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kUpdateSql =
    "UPDATE templates SET account_id = ?1, name = ?2, subject = ?3, "
    "body_text = ?4, body_html = ?5, language = ?6, updated_at = ?7 "
    "WHERE id = ?8 AND type = 'email'";
constexpr std::string_view kTemplateDeleteSql =
    "DELETE FROM templates WHERE id = ?1 AND type = 'email'";

constexpr std::string_view kListSmsSql =
    "SELECT id, name, body_text, created_at FROM templates WHERE type = 'sms' ORDER BY name";
constexpr std::string_view kInsertSmsSql =
    "INSERT INTO templates (id, name, body_text, type, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, 'sms', ?4, ?4)";
constexpr std::string_view kUpdateSmsSql =
    "UPDATE templates SET name = ?1, body_text = ?2, updated_at = ?3 "
    "WHERE id = ?4 AND type = 'sms'";
constexpr std::string_view kDeleteSmsSql = "DELETE FROM templates WHERE id = ?1 AND type = 'sms'";

constexpr std::string_view kSeedPresentSql = "SELECT COUNT(*) > 0 FROM templates WHERE id = ?1";
constexpr std::string_view kSeedInsertSql =
    "INSERT INTO templates (id, account_id, name, subject, body_text, body_html, language, "
    "created_at, updated_at) VALUES (?1, NULL, ?2, NULL, ?3, NULL, ?4, ?5, ?5)";
constexpr std::string_view kCountSeededSql =
    "SELECT COUNT(*) FROM templates WHERE account_id IS NULL AND language IS NOT NULL "
    "AND type = 'email'";

std::string template_time_text(Instant t) {
    return format_rfc3339(t, UtcSuffix::PlusZero);
}

}  // namespace

Result<EmailTemplate, SqlError> map_template_row(const Row& row) {
    EmailTemplate t;
    WF_TRY(t.id, row.uuid(0));
    WF_TRY(t.account_id, row.optional_uuid(1));
    WF_TRY(t.name, row.text(2));
    WF_TRY(t.subject, row.optional_text(3));
    WF_TRY(t.body_text, row.optional_text(4));
    WF_TRY(t.body_html, row.optional_text(5));
    WF_TRY(t.language, row.optional_text(6));
    WF_TRY(t.created_at, row.rfc3339(7));
    WF_TRY(t.updated_at, row.rfc3339(8));
    return t;
}

Result<std::vector<EmailTemplate>, StorageError> load_template_rows(Connection& db) {
    return list(db, kLoadSql, {}, map_template_row);
}

Result<void, StorageError> insert_template(Connection& db, const EmailTemplate& t) {
    std::string created = template_time_text(t.created_at);
    std::string updated = template_time_text(t.updated_at);
    return run(db, kTemplateInsertSql,
               {t.id, t.account_id, t.name, t.subject, t.body_text, t.body_html, t.language,
                created, updated});
}

Result<void, StorageError> update_template_record(Connection& db, const EmailTemplate& t) {
    std::string updated = template_time_text(t.updated_at);
    return run_one(
        db, kUpdateSql,
        {t.account_id, t.name, t.subject, t.body_text, t.body_html, t.language, updated, t.id});
}

Result<void, StorageError> delete_template_record(Connection& db, const Uuid& id) {
    return run_one(db, kTemplateDeleteSql, {id});
}

Result<SmsTemplate, SqlError> map_sms_template_row(const Row& row) {
    SmsTemplate t;
    WF_TRY(t.id, row.uuid(0));
    WF_TRY(t.name, row.text(1));
    WF_TRY(t.body, row.text(2));
    WF_TRY(t.created_at, row.rfc3339(3));
    return t;
}

Result<std::vector<SmsTemplate>, StorageError> list_sms_templates(Connection& db) {
    return list(db, kListSmsSql, {}, map_sms_template_row);
}

Result<void, StorageError> insert_sms_template(Connection& db, const SmsTemplate& t) {
    std::string created = template_time_text(t.created_at);
    return run(db, kInsertSmsSql, {t.id, t.name, t.body, created});
}

Result<void, StorageError> update_sms_template_record(Connection& db, const SmsTemplate& t) {
    std::string now = template_time_text(Instant::now());
    return run_one(db, kUpdateSmsSql, {t.name, t.body, now, t.id});
}

Result<void, StorageError> delete_sms_template_record(Connection& db, const Uuid& id) {
    return run_one(db, kDeleteSmsSql, {id});
}

Uuid quick_reply_template_id(std::string_view language_code, int n) {
    return Uuid::name_v5(kQuickReplyNamespace, fmt("seed-{}-{}", language_code, n));
}

void seed_quick_reply_templates(Connection& db) {
    std::string now = template_time_text(Instant::now());
    for (const QuickReplyLanguage& language : quick_reply_seed_table()) {
        int n = 0;
        for (const QuickReplySeed& entry : language.entries) {
            Uuid id = quick_reply_template_id(language.code, ++n);
            auto present =
                query_row(db, kSeedPresentSql, {id}, [](const Row& r) { return r.boolean(0); });
            if (present && *present) continue;
            // A failed insert (a locked database, say) is passed over: the next start retries.
            if (auto inserted =
                    execute(db, kSeedInsertSql, {id, entry.name, entry.body, language.code, now});
                !inserted)
                log::warn(kTemplateLogTarget,
                          fmt("Template {} not seeded: {}", entry.name, inserted.error().message));
        }
    }
    log::info(kTemplateLogTarget, "Seeded default templates (6 languages × 10 templates)");
}

std::int64_t count_seeded_templates(Connection& db) {
    auto counted = query_row(db, kCountSeededSql, {}, [](const Row& r) { return r.i64(0); });
    return counted ? *counted : 0;
}

}  // namespace wf::storage
