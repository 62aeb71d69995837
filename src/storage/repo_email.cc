// The email row, the single-message lookups and the message writes.
#include "storage/repo_email.h"

#include <array>
#include <cassert>
#include <functional>
#include <limits>
#include <type_traits>

#include "storage/json_columns.h"
#include "storage/repo_body_cache.h"
#include "storage/repo_common.h"
#include "storage/rows.h"
#include "util/strings.h"

namespace wf::storage {

std::string detail::shows_attachments_sql(std::string_view row) {
    const std::string r(row);
    const std::string list = r + "attachments";
    // Most rows list nothing: '[]' decides before the list is read.
    return "((" + list + " != '[]' AND (NOT json_valid(" + list + ") OR EXISTS (SELECT 1 FROM " +
           "json_each(CASE WHEN json_type(" + list + ") = 'array' THEN " + list +
           " ELSE '[]' END) a WHERE json_extract(a.value, '$.content_id') IS NULL OR "
           "substr(COALESCE(json_extract(a.value, '$.mime_type'), ''), 1, 6) != 'image/'))) OR " +
           r + "bodystructure = '" + std::string(kAnnouncedAttachments) + "')";
}

using detail::placeholders;
using detail::run;

// ---- the row and its record ----

std::string email_columns_aliased(int count) {
    std::string out;
    std::string_view rest = kEmailColumns;
    for (int i = 0; i < count && !rest.empty(); ++i) {
        auto comma = rest.find(", ");
        std::string_view name = rest.substr(0, comma);
        if (i) out += ", ";
        out += "e.";
        out += name;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return out;
}

std::string join_keywords(const std::vector<std::string>& keywords) {
    std::string out;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (i) out += ' ';
        out += keywords[i];
    }
    return out;
}

std::vector<std::string> split_keywords(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    for (;;) {
        auto space = text.find(' ');
        out.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos) return out;
        text.remove_prefix(space + 1);
    }
}

std::string store_time_text(const Instant& t) {
    return format_rfc3339(t, UtcSuffix::PlusZero);
}

namespace {

std::string json_error_text(const json::DecodeError& e) {
    return e.display();
}

// A strict JSON column: text, then decoded; a text that does not decode fails the row like a
// strict read, with the reader's message as the cause.
template <class Parse>
auto json_column(const Row& row, int index, Parse&& parse)
    -> Result<typename std::invoke_result_t<Parse&, std::string_view>::value_type, SqlError> {
    WF_TRY(std::string_view text, row.text_view(index));
    auto parsed = parse(text);
    if (!parsed) return Err{row.conversion_error(index, json_error_text(parsed.error()))};
    return std::move(parsed).value();
}

// Lenient reads: a column the statement does not have, or any failure, gives the default.
bool has_column(const Row& row, int index) {
    return index < row.column_count();
}

std::optional<std::string> lenient_optional_text(const Row& row, int index) {
    if (!has_column(row, index)) return std::nullopt;
    auto t = row.optional_text(index);
    if (!t) return std::nullopt;
    return std::move(t).value();
}

std::string lenient_text(const Row& row, int index) {
    if (!has_column(row, index)) return {};
    auto t = row.text(index);
    if (!t) return {};
    return std::move(t).value();
}

std::uint64_t lenient_size(const Row& row, int index) {
    if (!has_column(row, index)) return 0;
    auto v = row.i64(index);
    if (!v || *v < 0) return 0;
    return static_cast<std::uint64_t>(*v);
}

std::optional<std::vector<std::uint8_t>> lenient_blob(const Row& row, int index) {
    if (!has_column(row, index)) return std::nullopt;
    auto b = row.blob(index);
    if (!b) return std::nullopt;
    return std::move(b).value();
}

}  // namespace

Result<Email, SqlError> email_row_mapper(const Row& row) {
    Email e;
    WF_TRY(e.id, row.uuid(0));
    WF_TRY(e.account_id, row.uuid(1));
    WF_TRY(e.folder_id, row.uuid(2));
    WF_TRY(e.from, json_column(row, 3, parse_address));
    WF_TRY(e.to, json_column(row, 4, parse_address_list));
    WF_TRY(e.cc, json_column(row, 5, parse_address_list));
    WF_TRY(e.bcc, json_column(row, 6, parse_address_list));
    WF_TRY(e.subject, row.text(7));
    WF_TRY(e.body_text, row.optional_text(8));
    WF_TRY(e.body_html, row.optional_text(9));
    WF_TRY(e.date, row.rfc3339(10));
    WF_TRY(e.attachments, json_column(row, 11, parse_attachment_list));
    WF_TRY(e.flags, json_column(row, 12, parse_email_flags));
    WF_TRY(auto snooze, row.optional_text(13));
    if (snooze) {
        // A snooze time that does not parse is no snooze; the message stays listed.
        auto until = parse_rfc3339(*snooze);
        if (until) e.snooze_until = *until;
    }
    WF_TRY(e.encryption, json_column(row, 14, parse_encryption_status));
    WF_TRY(e.message_id, row.optional_text(15));
    WF_TRY(e.in_reply_to, row.optional_text(16));
    WF_TRY(e.references, json_column(row, 17, parse_string_list));
    WF_TRY(e.imap_uid, row.optional_u32(18));
    WF_TRY(std::int32_t fetched, row.i32(19));
    e.body_fetched = fetched != 0;
    WF_TRY(e.read_receipt_to, row.optional_text(20));
    e.size = lenient_size(row, 21);
    e.thread_id = lenient_optional_text(row, 22);
    e.keywords = split_keywords(lenient_text(row, 23));
    e.snippet = lenient_text(row, 24);
    e.bodystructure = lenient_text(row, 25);
    e.raw_encrypted_body = lenient_blob(row, 26);
    e.list_unsubscribe = lenient_optional_text(row, 27);
    e.precedence = lenient_optional_text(row, 28);
    e.x_mailer = lenient_optional_text(row, 29);
    e.x_campaign = lenient_optional_text(row, 30);
    return e;
}

// ---- single-message lookups ----

namespace {

std::string email_select(std::string_view clause) {
    std::string sql = "SELECT ";
    sql += kEmailColumns;
    sql += " FROM emails ";
    sql += clause;
    return sql;
}

}  // namespace

Result<Email, StorageError> get_email_by_id(Connection& db, const Uuid& id) {
    static const std::string sql = email_select("WHERE id = ?1");
    return not_found_if_no_row(query_row(db, sql, {id}, email_row_mapper));
}

Result<std::optional<Email>, StorageError> get_email_by_uid(Connection& db, const Uuid& folder_id,
                                                            std::uint32_t uid) {
    static const std::string sql = email_select("WHERE folder_id = ?1 AND imap_uid = ?2");
    return none_if_no_rows(query_row(db, sql, {folder_id, uid}, email_row_mapper));
}

Result<std::optional<Email>, StorageError> get_email_by_message_id(Connection& db,
                                                                   std::string_view message_id) {
    static const std::string sql = email_select("WHERE message_id = ?1 LIMIT 1");
    return none_if_no_rows(query_row(db, sql, {message_id}, email_row_mapper));
}

namespace {

// Columns 0..2: id, message_id, flags.
Result<FlagRow, SqlError> read_flag_row(const Row& row) {
    FlagRow f;
    WF_TRY(f.id, row.uuid(0));
    WF_TRY(f.message_id, row.optional_text(1));
    WF_TRY(f.flags, json_column(row, 2, parse_email_flags));
    return f;
}

// Below this many UIDs a look-up each costs less than reading every row of the folder.
constexpr std::size_t kFlagRowScanFrom = 64;

}  // namespace

Result<std::optional<FlagRow>, StorageError> get_flag_row_by_uid(Connection& db,
                                                                 const Uuid& folder_id,
                                                                 std::uint32_t uid) {
    static constexpr std::string_view sql =
        "SELECT id, message_id, flags FROM emails WHERE folder_id = ?1 AND imap_uid = ?2";
    return none_if_no_rows(query_row(db, sql, {folder_id, uid}, read_flag_row));
}

Result<std::map<std::uint32_t, FlagRow>, StorageError> get_flag_rows_by_uid(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids) {
    std::map<std::uint32_t, FlagRow> out;
    if (uids.size() < kFlagRowScanFrom) {
        for (std::uint32_t uid : uids) {
            WF_TRY(auto row, get_flag_row_by_uid(db, folder_id, uid));
            if (row) out.insert_or_assign(uid, std::move(*row));
        }
        return out;
    }
    const std::set<std::int64_t> wanted(uids.begin(), uids.end());
    // "imap_uid IS NOT NULL" lets the engine walk the folder's (folder, UID) index.
    static constexpr std::string_view sql =
        "SELECT id, message_id, flags, imap_uid FROM emails WHERE folder_id = ?1 AND "
        "imap_uid IS NOT NULL";
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {folder_id}, true));
    for (;;) {
        auto stepped = stmt.step();
        if (!stepped) return Err{StorageError(std::move(stepped).error())};
        if (*stepped == Step::Done) break;
        const Row row = stmt.row();
        // A UID that is no integer (or none a server could send) is none of those asked about.
        auto uid = row.i64(3);
        if (!uid || !wanted.count(*uid)) continue;
        auto flag_row = read_flag_row(row);
        if (!flag_row) return Err{StorageError(std::move(flag_row).error())};
        out.insert_or_assign(static_cast<std::uint32_t>(*uid), std::move(flag_row).value());
    }
    return out;
}

Result<std::vector<ThreadLinks>, StorageError> list_unthreaded_links(Connection& db,
                                                                     std::uint32_t limit) {
    static constexpr std::string_view sql =
        "SELECT id, message_id, in_reply_to, refs FROM emails WHERE thread_id IS NULL AND "
        "message_id IS NOT NULL ORDER BY date DESC LIMIT ?1";
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {limit}, true));
    auto rows = collect_readable_rows(stmt, [](const Row& row) -> Result<ThreadLinks, SqlError> {
        ThreadLinks l;
        WF_TRY(l.id, row.uuid(0));
        WF_TRY(l.message_id, row.text(1));
        WF_TRY(l.in_reply_to, row.optional_text(2));
        WF_TRY(l.references, json_column(row, 3, parse_string_list));
        return l;
    });
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

// ---- writes ----

namespace {

// The engine binds integers as signed 64-bit; a larger size cannot be stored.
Result<std::int64_t, SqlError> size_value(std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Err{SqlError{SqlError::Kind::Conversion, 0,
                            "out of range integral type conversion attempted"}};
    return static_cast<std::int64_t>(size);
}

// A statement's values kept in place, up to N. A synced row's are bound once and gone: as a
// vector they were an allocation of some 2.5 KB for every row the sync stores, beyond the
// allocator's per-thread cache.
template <std::size_t N>
class InPlaceValues {
  public:
    template <class T>
    void emplace_back(const T& value) {
        assert(size_ < N && "more values than the statement's placeholders");
        values_[size_++] = Value(value);
    }
    Values values() const { return Values(values_.data(), size_); }

  private:
    std::array<Value, N> values_;
    std::size_t size_ = 0;
};

// ?1 .. ?21 of both inserts: id .. read_receipt_to.
template <class Out>
void append_leading_values(Out& v, const Email& e, const EmailColumnTexts& t) {
    v.emplace_back(e.id);
    v.emplace_back(e.account_id);
    v.emplace_back(e.folder_id);
    v.emplace_back(t.from);
    v.emplace_back(t.to);
    v.emplace_back(t.cc);
    v.emplace_back(t.bcc);
    v.emplace_back(e.subject);
    v.emplace_back(e.body_text);
    v.emplace_back(e.body_html);
    v.emplace_back(t.date);
    v.emplace_back(t.attachments);
    v.emplace_back(t.flags);
    v.emplace_back(t.snooze_until);
    v.emplace_back(t.encryption);
    v.emplace_back(e.message_id);
    v.emplace_back(e.in_reply_to);
    v.emplace_back(t.refs);
    v.emplace_back(e.imap_uid);
    v.emplace_back(e.body_fetched);
    v.emplace_back(e.read_receipt_to);
}

// thread_id .. x_campaign.
template <class Out>
void append_trailing_values(Out& v, const Email& e, const EmailColumnTexts& t) {
    v.emplace_back(e.thread_id);
    v.emplace_back(t.keywords);
    v.emplace_back(e.snippet);
    v.emplace_back(e.bodystructure);
    v.emplace_back(e.raw_encrypted_body);
    v.emplace_back(e.list_unsubscribe);
    v.emplace_back(e.precedence);
    v.emplace_back(e.x_mailer);
    v.emplace_back(e.x_campaign);
}

const std::string& insert_synced_sql() {
    static const std::string sql = "INSERT OR IGNORE INTO emails (" + std::string(kEmailColumns) +
                                   ") VALUES (" + placeholders(1, kEmailColumnCount) + ")";
    return sql;
}

const std::string& upsert_sql() {
    static const std::string sql =
        "INSERT INTO emails (id, account_id, folder_id, from_address, to_addresses, "
        "cc_addresses, bcc_addresses, subject, body_text, body_html, date, attachments, flags, "
        "snooze_until, encryption, message_id, in_reply_to, refs, imap_uid, body_fetched, "
        "read_receipt_to, thread_id, keywords, snippet, bodystructure, raw_encrypted_body, "
        "list_unsubscribe, precedence, x_mailer, x_campaign) VALUES (" +
        placeholders(1, 30) +
        ") ON CONFLICT(id) DO UPDATE SET to_addresses = excluded.to_addresses, "
        "cc_addresses = excluded.cc_addresses, bcc_addresses = excluded.bcc_addresses, "
        "subject = excluded.subject, body_text = excluded.body_text, "
        "body_html = excluded.body_html, date = excluded.date, flags = excluded.flags";
    return sql;
}

}  // namespace

EmailColumnTexts::EmailColumnTexts(const Email& e)
    : from(serialize_address(e.from)),
      to(serialize_address_list(e.to)),
      cc(serialize_address_list(e.cc)),
      bcc(serialize_address_list(e.bcc)),
      date(store_time_text(e.date)),
      attachments(serialize_attachment_list(e.attachments)),
      flags(serialize_email_flags(e.flags)),
      encryption(serialize_encryption_status(e.encryption)),
      refs(serialize_string_list(e.references)),
      keywords(join_keywords(e.keywords)) {
    if (e.snooze_until) snooze_until = store_time_text(*e.snooze_until);
}

Result<bool, StorageError> insert_synced_email(Connection& db, const Email& email) {
    return insert_synced_email(db, email, EmailColumnTexts(email));
}

Result<bool, StorageError> insert_synced_email(Connection& db, const Email& email,
                                               const EmailColumnTexts& texts) {
    WF_TRY(std::int64_t size, size_value(email.size));
    InPlaceValues<kEmailColumnCount> values;
    append_leading_values(values, email, texts);
    values.emplace_back(size);
    append_trailing_values(values, email, texts);
    auto changed = execute(db, insert_synced_sql(), values.values());
    if (!changed) return Err{StorageError(std::move(changed).error())};
    if (*changed == 1) count_body_bytes_written(email.body_text, email.body_html);
    return *changed == 1;
}

Result<void, StorageError> upsert_email(Connection& db, const Email& email) {
    EmailColumnTexts texts(email);
    std::vector<Value> values;
    values.reserve(30);
    append_leading_values(values, email, texts);
    append_trailing_values(values, email, texts);
    count_body_bytes_written(email.body_text, email.body_html);
    return run(db, upsert_sql(), values);
}

Result<void, StorageError> update_email_headers(Connection& db, const Uuid& id,
                                                const Email& email) {
    EmailColumnTexts t(email);
    return run(db,
               "UPDATE emails SET date = ?1, subject = ?2, from_address = ?3, to_addresses = ?4, "
               "cc_addresses = ?5, bcc_addresses = ?6, flags = ?7, message_id = ?8, "
               "in_reply_to = ?9, refs = ?10, read_receipt_to = ?11 WHERE id = ?12",
               {t.date, email.subject, t.from, t.to, t.cc, t.bcc, t.flags, email.message_id,
                email.in_reply_to, t.refs, email.read_receipt_to, id});
}

Result<void, StorageError> update_email_full(Connection& db, const Uuid& id, const Email& email) {
    EmailColumnTexts t(email);
    count_body_bytes_written(email.body_text, email.body_html);
    return run(db,
               "UPDATE emails SET date = ?1, subject = ?2, from_address = ?3, to_addresses = ?4, "
               "cc_addresses = ?5, bcc_addresses = ?6, flags = ?7, message_id = ?8, "
               "in_reply_to = ?9, refs = ?10, body_text = ?11, body_html = ?12, "
               "attachments = ?13, read_receipt_to = ?14, body_fetched = 1, bodystructure = '' "
               "WHERE id = ?15",
               {t.date, email.subject, t.from, t.to, t.cc, t.bcc, t.flags, email.message_id,
                email.in_reply_to, t.refs, email.body_text, email.body_html, t.attachments,
                email.read_receipt_to, id});
}

Result<void, StorageError> update_email_body(Connection& db, const Uuid& id,
                                             const std::optional<std::string>& body_text,
                                             const std::optional<std::string>& body_html,
                                             const std::vector<Attachment>& attachments) {
    const std::string list = serialize_attachment_list(attachments);
    count_body_bytes_written(body_text, body_html);
    return run(db,
               "UPDATE emails SET body_text = ?1, body_html = ?2, attachments = ?3, "
               "body_fetched = 1, bodystructure = '' WHERE id = ?4",
               {body_text, body_html, list, id});
}

Result<void, StorageError> update_body_by_uid(Connection& db, const Uuid& account_id,
                                              std::string_view folder_path, std::uint32_t uid,
                                              const std::optional<std::string>& body_text,
                                              const std::optional<std::string>& body_html,
                                              const std::vector<Attachment>& attachments) {
    const std::string list = serialize_attachment_list(attachments);
    count_body_bytes_written(body_text, body_html);
    return run(db,
               "UPDATE emails SET body_text = ?1, body_html = ?2, attachments = ?3, "
               "body_fetched = 1, bodystructure = '' WHERE imap_uid = ?4 AND account_id = ?5 "
               // "=" rather than "IN": SQLite then looks the row up by (folder, UID) instead of
               // walking every row of the folder for each body.
               "AND folder_id = (SELECT id FROM folders WHERE account_id = ?5 AND path = ?6)",
               {body_text, body_html, list, uid, account_id, folder_path});
}

namespace {

// What the body's parse makes of an inline armored message, and what the header block made of it.
const std::string& inline_encrypted_text() {
    static const std::string text = serialize_encryption_status(
        EncryptionStatus{EncryptionStatus::Encrypted{CryptoProtocol::Pgp, false}});
    return text;
}
const std::string& not_encrypted_text() {
    static const std::string text = serialize_encryption_status(EncryptionStatus{});
    return text;
}

}  // namespace

Result<bool, StorageError> revise_inline_encryption(Connection& db, const Uuid& id,
                                                    const std::vector<std::uint8_t>& payload) {
    WF_TRY(std::uint32_t changed,
           detail::run_counted(db,
                               "UPDATE emails SET encryption = ?1, raw_encrypted_body = ?2 "
                               "WHERE id = ?3 AND encryption = ?4",
                               {inline_encrypted_text(), payload, id, not_encrypted_text()}));
    return changed > 0;
}

Result<bool, StorageError> revise_inline_encryption_by_uid(
    Connection& db, const Uuid& account_id, std::string_view folder_path, std::uint32_t uid,
    const std::vector<std::uint8_t>& payload) {
    WF_TRY(std::uint32_t changed,
           detail::run_counted(
               db,
               "UPDATE emails SET encryption = ?1, raw_encrypted_body = ?2 "
               "WHERE imap_uid = ?3 AND account_id = ?4 AND encryption = ?6 "
               "AND folder_id = (SELECT id FROM folders WHERE account_id = ?4 AND path = ?5)",
               {inline_encrypted_text(), payload, uid, account_id, folder_path,
                not_encrypted_text()}));
    return changed > 0;
}

Result<void, StorageError> keep_encrypted_payload(Connection& db, const Uuid& id,
                                                  const std::vector<std::uint8_t>& payload) {
    return run(db, "UPDATE emails SET raw_encrypted_body = ?1 WHERE id = ?2", {payload, id});
}

Result<void, StorageError> update_email_flags_row(Connection& db, const Uuid& id,
                                                  const EmailFlags& flags) {
    const std::string text = serialize_email_flags(flags);
    return detail::run_one(db, "UPDATE emails SET flags = ?1 WHERE id = ?2", {text, id});
}

Result<void, StorageError> update_email_size(
    Connection& db, std::span<const std::pair<Uuid, std::uint64_t>> sizes) {
    auto stmt = db.prepare_cached("UPDATE emails SET size = ?1 WHERE id = ?2");
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    for (const auto& [id, size] : sizes) {
        WF_TRY(std::int64_t value, size_value(size));
        const Value values[] = {value, id};
        auto changed = stmt->execute(values);
        if (!changed) return Err{StorageError(std::move(changed).error())};
    }
    return {};
}

Result<AnsweredMark, StorageError> mark_answered_by_message_id(Connection& db,
                                                               const Uuid& account_id,
                                                               std::string_view message_id) {
    AnsweredMark mark;
    WF_TRY(mark.changed,
           detail::run_counted(db,
                               "UPDATE emails SET flags = json_set(flags, '$.answered', "
                               "json('true')) WHERE message_id = ?1 AND account_id = ?2",
                               {message_id, account_id}));
    WF_TRY(Statement stmt,
           detail::prepare_bound(db,
                                 "SELECT DISTINCT f.path FROM emails e JOIN folders f ON f.id = "
                                 "e.folder_id WHERE e.message_id = ?1 AND e.account_id = ?2 "
                                 "ORDER BY f.path",
                                 {message_id, account_id}, false));
    auto paths = collect_readable_rows(stmt, [](const Row& row) { return row.text(0); });
    if (!paths) return Err{StorageError(std::move(paths).error())};
    mark.folder_paths = std::move(paths).value();
    return mark;
}

Result<std::uint32_t, StorageError> mark_folder_seen(Connection& db,
                                                     const std::optional<Uuid>& folder_id,
                                                     bool seen) {
    const char* word = seen ? "true" : "false";
    const char* number = seen ? "1" : "0";
    std::string sql = fmt("UPDATE emails SET flags = json_set(flags, '$.seen', json('{}')) ", word);
    if (folder_id) {
        sql += fmt("WHERE folder_id = ?1 AND json_extract(flags, '$.seen') IS NOT {}", number);
        return detail::run_counted(db, sql, {*folder_id});
    }
    sql +=
        fmt("WHERE folder_id IN (SELECT id FROM folders WHERE special_type = '\"Inbox\"') "
            "AND json_extract(flags, '$.seen') IS NOT {}",
            number);
    return detail::run_counted(db, sql, {});
}

namespace {
// Runs `sql_for(n)` over the ids in parts no longer than the parameter limit allows (with
// `fixed` values bound before each part), all or nothing, so a move or delete of a whole
// 100,000-message folder either happens completely or not at all, also inside a caller's
// transaction.
Result<std::uint32_t, StorageError> run_over_ids(
    Connection& db, std::span<const Uuid> ids, std::span<const Value> fixed,
    const std::function<std::string(std::size_t)>& sql_for) {
    if (ids.empty()) return 0u;
    const std::size_t room = detail::parameter_limit(db) - fixed.size();
    std::vector<Value> values;
    if (ids.size() <= room) {  // one statement is atomic by itself
        values.assign(fixed.begin(), fixed.end());
        values.insert(values.end(), ids.begin(), ids.end());
        return detail::run_once(db, sql_for(ids.size()), values);
    }
    WF_TRY(auto atomic, AtomicScope::begin(db, "run_over_ids"));
    std::uint32_t changed = 0;
    for (std::size_t start = 0; start < ids.size(); start += room) {
        const std::size_t n = std::min(room, ids.size() - start);
        values.assign(fixed.begin(), fixed.end());
        values.insert(values.end(), ids.begin() + start, ids.begin() + start + n);
        WF_TRY(std::uint32_t part, detail::run_once(db, sql_for(n), values));
        changed += part;
    }
    WF_TRY_VOID(atomic.commit());
    return changed;
}
}  // namespace

Result<std::uint32_t, StorageError> move_emails_to_folder(Connection& db, std::span<const Uuid> ids,
                                                          const Uuid& target_folder_id) {
    const Value target[] = {Value(target_folder_id)};
    return run_over_ids(db, ids, target, [](std::size_t n) {
        return "UPDATE emails SET folder_id = ?1, imap_uid = NULL WHERE id IN (" +
               placeholders(2, n) + ")";
    });
}

Result<std::uint32_t, StorageError> return_moved_emails(Connection& db, const Uuid& moved_to,
                                                        const Uuid& back_to,
                                                        std::span<const std::uint32_t> uids,
                                                        std::span<const std::string> message_ids) {
    std::uint32_t moved = 0;
    for (std::size_t i = 0; i < uids.size() && i < message_ids.size(); ++i) {
        if (message_ids[i].empty()) continue;
        WF_TRY(std::uint32_t n,
               detail::run_counted(
                   db,
                   "UPDATE emails SET folder_id = ?1, imap_uid = ?2 WHERE "
                   "folder_id = ?3 AND imap_uid IS NULL AND "
                   "TRIM(message_id, '<>') = TRIM(?4, '<>')",
                   {back_to, static_cast<std::int64_t>(uids[i]), moved_to, message_ids[i]}));
        moved += n;
    }
    return moved;
}

Result<std::uint32_t, StorageError> delete_emails_by_ids(Connection& db,
                                                         std::span<const Uuid> ids) {
    return run_over_ids(db, ids, {}, [](std::size_t n) {
        return "DELETE FROM emails WHERE id IN (" + placeholders(1, n) + ")";
    });
}

Result<void, StorageError> delete_email(Connection& db, const Uuid& id) {
    return run(db, "DELETE FROM emails WHERE id = ?1", {id});
}

Result<std::optional<Uuid>, StorageError> delete_email_returning_folder(Connection& db,
                                                                        const Uuid& id) {
    return none_if_no_rows(query_row(db, "DELETE FROM emails WHERE id = ?1 RETURNING folder_id",
                                     {id}, [](const Row& r) { return r.uuid(0); }));
}

Result<std::uint32_t, StorageError> delete_folder_emails(Connection& db, const Uuid& folder_id) {
    return detail::run_counted(db, "DELETE FROM emails WHERE folder_id = ?1", {folder_id});
}

Result<void, StorageError> snooze_email_row(Connection& db, const Uuid& id, const Instant& until) {
    const std::string text = store_time_text(until);
    return detail::run_one(db, "UPDATE emails SET snooze_until = ?1 WHERE id = ?2", {text, id});
}

Result<void, StorageError> unsnooze_email_row(Connection& db, const Uuid& id) {
    return detail::run_one(db, "UPDATE emails SET snooze_until = NULL WHERE id = ?1", {id});
}

Result<std::vector<std::pair<Uuid, std::uint32_t>>, StorageError> list_announced_attachments(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids) {
    constexpr std::size_t kUidsAStatement = 500;
    std::vector<std::pair<Uuid, std::uint32_t>> out;
    for (std::size_t at = 0; at < uids.size(); at += kUidsAStatement) {
        const auto some = uids.subspan(at, std::min(kUidsAStatement, uids.size() - at));
        std::vector<Value> values;
        values.reserve(some.size() + 2);
        values.emplace_back(folder_id);
        values.emplace_back(kAnnouncedAttachments);
        for (std::uint32_t uid : some) values.emplace_back(static_cast<std::int64_t>(uid));
        WF_TRY(auto rows, detail::list_once(
                              db,
                              "SELECT id, imap_uid FROM emails WHERE folder_id = ?1 AND "
                              "bodystructure = ?2 AND body_fetched = 0 AND imap_uid IN (" +
                                  detail::placeholders(3, some.size()) + ") ORDER BY imap_uid",
                              Values(values.data(), values.size()),
                              [](const Row& r) -> Result<std::pair<Uuid, std::uint32_t>, SqlError> {
                                  WF_TRY(Uuid id, r.uuid(0));
                                  WF_TRY(std::uint32_t uid, r.u32(1));
                                  return std::pair(id, uid);
                              }));
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

Result<void, StorageError> drop_attachment_announcement(Connection& db, const Uuid& id) {
    return run(db,
               "UPDATE emails SET bodystructure = '' WHERE id = ?1 AND body_fetched = 0 AND "
               "bodystructure = ?2",
               {id, kAnnouncedAttachments});
}

}  // namespace wf::storage
