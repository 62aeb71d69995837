#include "core/mail/listing_json.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "json/record_fields.h"
#include "json/string_form.h"
#include "json/writer.h"
#include "model/json_forms.h"
#include "storage/json_columns.h"
#include "util/time.h"
#include "wire/encode/encoder.h"

namespace wf::core::mail {
namespace {

using storage::Row;
using storage::SqlError;
using Cell = Row::Cell;
using Done = Result<void, SqlError>;

constexpr std::size_t kNoPosition = std::string_view::npos;
constexpr int kInteger = 1;  // SQLite's storage classes
constexpr int kText = 3;
constexpr int kNull = 5;

// Each column is read once as a cell; whatever the quick forms below do not take goes to the
// row reader's own accessor for the column, which gives its value or its exact failure.

bool null_cell(const Cell& c) {
    return c.storage_class == kNull && !c.missing;
}

void append_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// ---- text columns ----

// A strict text column, escaped in the pass that checks its UTF-8.
Done text_column(std::string& out, const Row& row, const Cell& c, int i) {
    if (c.storage_class == kText && json::append_json_string_if_utf8(out, c.bytes)) return {};
    WF_TRY(std::string_view checked, row.text_view(i));
    json::append_json_string(out, checked);
    return {};
}

Done optional_text_column(std::string& out, const Row& row, const Cell& c, int i) {
    if (null_cell(c)) {
        out += "null";
        return {};
    }
    return text_column(out, row, c, i);
}

// Lenient columns read as their default whenever the strict read would fail, and when the
// statement lacks them.
bool lenient_text_into(std::string& out, const Cell& c) {
    return c.storage_class == kText && json::append_json_string_if_utf8(out, c.bytes);
}

void lenient_optional_text(std::string& out, const Cell& c) {
    if (!lenient_text_into(out, c)) out += "null";
}

void lenient_text(std::string& out, const Cell& c) {
    if (!lenient_text_into(out, c)) out += "\"\"";
}

// The stored keyword text split at single spaces (empty pieces kept), as a list of strings.
void keyword_list(std::string& out, const Cell& c) {
    const std::size_t start = out.size();
    out += '[';
    if (c.storage_class == kText) {
        std::string_view rest = c.bytes;
        bool ok = true;
        while (ok && !rest.empty()) {
            const std::size_t space = rest.find(' ');
            if (out.size() > start + 1) out += ',';
            ok = json::append_json_string_if_utf8(out, rest.substr(0, space));
            if (space == kNoPosition) break;
            rest.remove_prefix(space + 1);
            if (rest.empty()) {
                out += ",\"\"";  // a trailing space leaves one empty keyword
                break;
            }
        }
        if (!ok) out.resize(start + 1);
    }
    out += ']';
}

// ---- identifiers, times, numbers ----

bool plain_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = s[k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The identifier's text is copied when it already is the written form (lower-case, hyphens).
Done uuid_column(std::string& out, const Row& row, int count, int i) {
    const Cell c = row.cell(i, count);
    out += '"';
    if (c.storage_class == kText && plain_uuid(c.bytes)) {
        out += c.bytes;
    } else {
        WF_TRY(Uuid id, row.uuid(i));
        out += id.to_string();
    }
    out += '"';
    return {};
}

// The store writes whole seconds with "+00:00"; such a text reads back to the same fields, so
// only its suffix changes. Other forms (fractions, offsets, leap seconds) are read and written.
bool plain_store_time(std::string_view s) {
    if (!(s.size() == 25 && s.substr(19) == "+00:00") && !(s.size() == 20 && s[19] == 'Z'))
        return false;
    for (std::size_t k = 0; k < 19; ++k) {
        const char c = s[k];
        const char want = k == 4 || k == 7 ? '-' : k == 10 ? 'T' : k == 13 || k == 16 ? ':' : 0;
        if (want ? c != want : (c < '0' || c > '9')) return false;
    }
    return s[17] <= '5' && static_cast<bool>(parse_rfc3339(s));
}

void append_time(std::string& out, const Instant& t) {
    out += '"';
    out += format_rfc3339(t, UtcSuffix::Z);
    out += '"';
}

Done date_column(std::string& out, const Row& row, const Cell& c, int i) {
    if (c.storage_class == kText && plain_store_time(c.bytes)) {
        out += '"';
        out.append(c.bytes.data(), 19);
        out += "Z\"";
        return {};
    }
    WF_TRY(Instant t, row.rfc3339(i));
    append_time(out, t);
    return {};
}

// A snooze time that does not parse is no snooze.
Done snooze_column(std::string& out, const Row& row, const Cell& c, int i) {
    if (null_cell(c)) {
        out += "null";
        return {};
    }
    WF_TRY(std::string_view text, row.text_view(i));
    auto until = parse_rfc3339(text);
    if (until)
        append_time(out, *until);
    else
        out += "null";
    return {};
}

// ---- JSON columns ----

// Checks that stored JSON is exactly what the column writer writes: keys in declared order, no
// whitespace, canonical numbers and strings.
class WrittenForm {
  public:
    explicit WrittenForm(std::string_view s) : s_(s) {}

    bool lit(std::string_view t) {
        if (!ok_ || s_.substr(i_, t.size()) != t) return ok_ = false;
        i_ += t.size();
        return true;
    }
    bool str() {
        if (!ok_) return false;
        const std::size_t end = json::end_of_written_string(s_, i_);
        if (end == kNoPosition) return ok_ = false;
        i_ = end;
        return true;
    }
    bool opt_str() { return at('n') ? lit("null") : str(); }
    bool boolean() { return at('t') ? lit("true") : lit("false"); }
    // An unsigned 64-bit number in plain decimal, no leading zero.
    bool u64() {
        const std::size_t begin = i_;
        std::uint64_t v = 0;
        for (; ok_ && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
            const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (v > (UINT64_MAX - d) / 10) return ok_ = false;
            v = v * 10 + d;
        }
        if (!ok_ || i_ == begin || (s_[begin] == '0' && i_ - begin > 1)) return ok_ = false;
        return true;
    }
    template <class Element>
    bool list(Element element) {
        if (!lit("[")) return false;
        if (at(']')) return lit("]");
        for (;;) {
            if (!element(*this)) return false;
            if (!at(',')) return lit("]");
            lit(",");
        }
    }
    bool done() const { return ok_ && i_ == s_.size(); }

  private:
    bool at(char c) const { return ok_ && i_ < s_.size() && s_[i_] == c; }

    std::string_view s_;
    std::size_t i_ = 0;
    bool ok_ = true;
};

bool address_form(WrittenForm& w) {
    return w.lit("{\"name\":") && w.opt_str() && w.lit(",\"email\":") && w.str() && w.lit("}");
}
bool address_list_form(WrittenForm& w) {
    return w.list(address_form);
}
bool attachment_list_form(WrittenForm& w) {
    return w.list([](WrittenForm& a) {
        return a.lit("{\"filename\":") && a.str() && a.lit(",\"mime_type\":") && a.str() &&
               a.lit(",\"size_bytes\":") && a.u64() && a.lit(",\"content_id\":") && a.opt_str() &&
               a.lit("}");
    });
}
bool flags_form(WrittenForm& w) {
    return w.lit("{\"seen\":") && w.boolean() && w.lit(",\"starred\":") && w.boolean() &&
           w.lit(",\"answered\":") && w.boolean() && w.lit(",\"draft\":") && w.boolean() &&
           w.lit(",\"deleted\":") && w.boolean() && w.lit("}");
}
bool encryption_form(WrittenForm& w) {
    return w.lit("\"None\"");  // the others are rare: read and written
}
bool string_list_form(WrittenForm& w) {
    return w.list([](WrittenForm& s) { return s.str(); });
}

// A strict JSON column: copied when it is in the written form, else read by the column reader
// (whose failure fails the row with the reader's message) and written by the record's writer.
template <class Parse>
Done json_column(std::string& out, const Row& row, int count, int i, bool (*written)(WrittenForm&),
                 Parse&& parse) {
    const Cell c = row.cell(i, count);
    if (c.storage_class == kText) {
        WrittenForm check(c.bytes);
        if (written(check) && check.done()) {
            out += c.bytes;
            return {};
        }
    }
    WF_TRY(std::string_view text, row.text_view(i));
    auto value = parse(text);
    if (!value) return Err{row.conversion_error(i, value.error().display())};
    json::Writer w;
    wire::write_value(w, *value);
    out += w.text();
    return {};
}

}  // namespace

Result<void, SqlError> append_email_row_json(std::string& out, const Row& row) {
    // Keys and order of the Email record's writer; columns read in the row reader's order.
    const int n = row.column_count();
    const auto cell = [&](int i) { return row.cell(i, n); };
    out += "{\"id\":";
    WF_TRY_VOID(uuid_column(out, row, n, 0));
    out += ",\"account_id\":";
    WF_TRY_VOID(uuid_column(out, row, n, 1));
    out += ",\"folder_id\":";
    WF_TRY_VOID(uuid_column(out, row, n, 2));
    out += ",\"from\":";
    WF_TRY_VOID(json_column(out, row, n, 3, address_form, storage::parse_address));
    out += ",\"to\":";
    WF_TRY_VOID(json_column(out, row, n, 4, address_list_form, storage::parse_address_list));
    out += ",\"cc\":";
    WF_TRY_VOID(json_column(out, row, n, 5, address_list_form, storage::parse_address_list));
    out += ",\"bcc\":";
    WF_TRY_VOID(json_column(out, row, n, 6, address_list_form, storage::parse_address_list));
    out += ",\"subject\":";
    WF_TRY_VOID(text_column(out, row, cell(7), 7));
    out += ",\"body_text\":";
    WF_TRY_VOID(optional_text_column(out, row, cell(8), 8));
    out += ",\"body_html\":";
    WF_TRY_VOID(optional_text_column(out, row, cell(9), 9));
    out += ",\"date\":";
    WF_TRY_VOID(date_column(out, row, cell(10), 10));
    out += ",\"attachments\":";
    WF_TRY_VOID(json_column(out, row, n, 11, attachment_list_form, storage::parse_attachment_list));
    out += ",\"flags\":";
    WF_TRY_VOID(json_column(out, row, n, 12, flags_form, storage::parse_email_flags));
    out += ",\"snooze_until\":";
    WF_TRY_VOID(snooze_column(out, row, cell(13), 13));
    out += ",\"encryption\":";
    WF_TRY_VOID(json_column(out, row, n, 14, encryption_form, storage::parse_encryption_status));
    out += ",\"message_id\":";
    WF_TRY_VOID(optional_text_column(out, row, cell(15), 15));
    out += ",\"in_reply_to\":";
    WF_TRY_VOID(optional_text_column(out, row, cell(16), 16));
    out += ",\"references\":";
    WF_TRY_VOID(json_column(out, row, n, 17, string_list_form, storage::parse_string_list));
    // The size (lenient, never failing) comes before the uid in the record.
    const Cell size = cell(21);
    out += ",\"size\":";
    append_u64(out, size.storage_class == kInteger && size.integer > 0
                        ? static_cast<std::uint64_t>(size.integer)
                        : 0);
    out += ",\"imap_uid\":";
    const Cell uid = cell(18);
    if (null_cell(uid)) {
        out += "null";
    } else if (uid.storage_class == kInteger && uid.integer >= 0 && uid.integer <= UINT32_MAX) {
        append_u64(out, static_cast<std::uint64_t>(uid.integer));
    } else {
        WF_TRY(std::optional<std::uint32_t> read, row.optional_u32(18));
        if (read)
            append_u64(out, *read);
        else
            out += "null";
    }
    const Cell fetched = cell(19);
    bool body_fetched = fetched.integer != 0;
    if (fetched.storage_class != kInteger || fetched.integer < INT32_MIN ||
        fetched.integer > INT32_MAX) {
        WF_TRY(std::int32_t read, row.i32(19));
        body_fetched = read != 0;
    }
    out += body_fetched ? ",\"body_fetched\":true" : ",\"body_fetched\":false";
    out += ",\"read_receipt_to\":";
    WF_TRY_VOID(optional_text_column(out, row, cell(20), 20));
    out += ",\"thread_id\":";
    lenient_optional_text(out, cell(22));
    out += ",\"keywords\":";
    keyword_list(out, cell(23));
    out += ",\"snippet\":";
    lenient_text(out, cell(24));
    out += ",\"bodystructure\":";
    lenient_text(out, cell(25));
    // The encrypted bytes stay in the store.
    out += ",\"raw_encrypted_body\":null,\"list_unsubscribe\":";
    lenient_optional_text(out, cell(27));
    out += ",\"precedence\":";
    lenient_optional_text(out, cell(28));
    out += ",\"x_mailer\":";
    lenient_optional_text(out, cell(29));
    out += ",\"x_campaign\":";
    lenient_optional_text(out, cell(30));
    out += '}';
    return {};
}

}  // namespace wf::core::mail
