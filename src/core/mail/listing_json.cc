#include "core/mail/listing_json.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "json/record_fields.h"
#include "json/writer.h"
#include "model/json_forms.h"
#include "storage/json_columns.h"
#include "util/time.h"
#include "wire/encode/encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wf::core::mail {
namespace {

using json::StringSink;
using storage::Row;
using storage::SqlError;
using Cell = Row::Cell;
using Done = Result<void, SqlError>;

constexpr std::size_t kNoPosition = std::string_view::npos;
constexpr int kInteger = 1;  // SQLite's storage classes
constexpr int kText = 3;
constexpr int kNull = 5;
constexpr int kColumns = 31;  // kEmailColumnCount

// Each column is read once as a cell; whatever the quick forms below do not take goes to the
// row reader's own accessor for the column, which gives its value or its exact failure.

bool null_cell(const Cell& c) {
    return c.storage_class == kNull && !c.missing;
}

void put_u64(StringSink& out, std::uint64_t v) {
    char* at = out.room(20);
    out.advance(static_cast<std::size_t>(std::to_chars(at, at + 20, v).ptr - at));
}

// A value the record's writer writes, for the forms the quick paths leave to it.
template <class T>
void put_written(StringSink& out, const T& value) {
    json::Writer w;
    wire::write_value(w, value);
    out.put(w.text());
}

// ---- text columns ----

// Every column has a quick form, which writes the column and returns true when its stored value
// is of the usual kind, and a read form for the rest: the row reader's own accessor, which gives
// the value or the row's exact failure. Only the read forms build a Result, so the usual row
// pays for none.

// A strict text column, escaped in the pass that checks its UTF-8.
bool quick_text(StringSink& out, const Cell& c) {
    return c.storage_class == kText && json::append_json_string_if_utf8(out, c.bytes);
}

bool quick_optional_text(StringSink& out, const Cell& c) {
    if (null_cell(c)) {
        out.literal("null");
        return true;
    }
    return quick_text(out, c);
}

Done read_text(StringSink& out, const Row& row, int i) {
    WF_TRY(std::string_view checked, row.text_view(i));
    std::string written;
    json::append_json_string(written, checked);
    out.put(written);
    return {};
}

// Lenient columns read as their default whenever the strict read would fail, and when the
// statement lacks them.
void lenient_optional_text(StringSink& out, const Cell& c) {
    if (!quick_text(out, c)) out.literal("null");
}

void lenient_text(StringSink& out, const Cell& c) {
    if (!quick_text(out, c)) out.literal("\"\"");
}

// The stored keyword text split at single spaces (empty pieces kept), as a list of strings.
void keyword_list(StringSink& out, const Cell& c) {
    const std::size_t start = out.size();
    out.put('[');
    if (c.storage_class == kText) {
        std::string_view rest = c.bytes;
        bool ok = true;
        while (ok && !rest.empty()) {
            const std::size_t space = rest.find(' ');
            if (out.size() > start + 1) out.put(',');
            ok = json::append_json_string_if_utf8(out, rest.substr(0, space));
            if (space == kNoPosition) break;
            rest.remove_prefix(space + 1);
            if (rest.empty()) {
                out.literal(",\"\"");  // a trailing space leaves one empty keyword
                break;
            }
        }
        if (!ok) out.truncate(start + 1);
    }
    out.put(']');
}

// ---- identifiers, times, numbers ----

#if defined(__SSE2__)
// Whether the sixteen bytes at p are lower-case hex digits but for hyphens exactly at the
// positions set in `hyphens`.
bool hex_with_hyphens(const char* p, unsigned hyphens) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto within = [&](char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    const auto hex =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(within('0', '9'), within('a', 'f'))));
    const auto dash =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))));
    return (hex | dash) == 0xFFFF && dash == hyphens;
}
#endif

bool plain_uuid(std::string_view s) {
    if (s.size() != 36) return false;
#if defined(__SSE2__)
    // Hyphens at 8, 13, 18 and 23, seen from 0, 16 and 20.
    return hex_with_hyphens(s.data(), 1u << 8 | 1u << 13) &&
           hex_with_hyphens(s.data() + 16, 1u << 2 | 1u << 7) &&
           hex_with_hyphens(s.data() + 20, 1u << 3);
#else
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = s[k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
#endif
}

// The identifier's text is copied when it already is the written form (lower-case, hyphens).
bool quick_uuid(StringSink& out, const Cell& c) {
    if (c.storage_class != kText || !plain_uuid(c.bytes)) return false;
    char* at = out.room(38);
    at[0] = '"';
    std::memcpy(at + 1, c.bytes.data(), 36);
    at[37] = '"';
    out.advance(38);
    return true;
}

Done read_uuid(StringSink& out, const Row& row, int i) {
    WF_TRY(Uuid id, row.uuid(i));
    out.put('"');
    out.put(id.to_string());
    out.put('"');
    return {};
}

int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The store writes whole seconds with "+00:00"; such a text reads back to the same fields, so
// only its suffix changes. Other forms (fractions, offsets, leap seconds) are read and written.
// The checks are those of the RFC 3339 reader for this one form.
bool quick_time(StringSink& out, const Cell& c) {
    if (c.storage_class != kText) return false;
    const std::string_view s = c.bytes;
    if (!(s.size() == 25 && s.substr(19) == "+00:00") && !(s.size() == 20 && s[19] == 'Z'))
        return false;
    for (std::size_t k = 0; k < 19; ++k) {
        const char ch = s[k];
        const char want = k == 4 || k == 7 ? '-' : k == 10 ? 'T' : k == 13 || k == 16 ? ':' : 0;
        if (want ? ch != want : (ch < '0' || ch > '9')) return false;
    }
    const int year = two_digits(s, 0) * 100 + two_digits(s, 2);
    const int month = two_digits(s, 5), day = two_digits(s, 8);
    if (two_digits(s, 11) > 23 || two_digits(s, 14) > 59 || two_digits(s, 17) > 59 ||
        !is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))
        return false;
    char* at = out.room(22);
    at[0] = '"';
    std::memcpy(at + 1, s.data(), 19);
    at[20] = 'Z';
    at[21] = '"';
    out.advance(22);
    return true;
}

void put_time(StringSink& out, const Instant& t) {
    out.put('"');
    out.put(format_rfc3339(t, UtcSuffix::Z));
    out.put('"');
}

Done read_date(StringSink& out, const Row& row, int i) {
    WF_TRY(Instant t, row.rfc3339(i));
    put_time(out, t);
    return {};
}

// A snooze time that does not parse is no snooze.
bool quick_snooze(StringSink& out, const Cell& c) {
    if (null_cell(c)) {
        out.literal("null");
        return true;
    }
    return quick_time(out, c);
}

Done read_snooze(StringSink& out, const Row& row, int i) {
    WF_TRY(std::string_view text, row.text_view(i));
    auto until = parse_rfc3339(text);
    if (until)
        put_time(out, *until);
    else
        out.literal("null");
    return {};
}

// ---- JSON columns ----

// Checks that stored JSON is exactly what the column writer writes: keys in declared order, no
// whitespace, canonical numbers and strings.
class WrittenForm {
  public:
    explicit WrittenForm(std::string_view s) : s_(s) {}

    template <std::size_t N>
    bool lit(const char (&t)[N]) {
        constexpr std::size_t n = N - 1;
        if (!ok_ || s_.size() - i_ < n || std::memcmp(s_.data() + i_, t, n) != 0)
            return ok_ = false;
        i_ += n;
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
bool quick_json(StringSink& out, const Cell& c, bool (*written)(WrittenForm&)) {
    if (c.storage_class != kText) return false;
    WrittenForm check(c.bytes);
    if (!written(check) || !check.done()) return false;
    out.put(c.bytes);
    return true;
}

template <class Parse>
Done read_json(StringSink& out, const Row& row, int i, Parse&& parse) {
    WF_TRY(std::string_view text, row.text_view(i));
    auto value = parse(text);
    if (!value) return Err{row.conversion_error(i, value.error().display())};
    put_written(out, *value);
    return {};
}

}  // namespace

Result<void, SqlError> append_email_row_json(StringSink& out, const Row& row) {
    // Keys and order of the Email record's writer; columns read in the row reader's order.
    Cell cell[kColumns];
    row.cells(cell);
    out.literal("{\"id\":");
    if (!quick_uuid(out, cell[0])) WF_TRY_VOID(read_uuid(out, row, 0));
    out.literal(",\"account_id\":");
    if (!quick_uuid(out, cell[1])) WF_TRY_VOID(read_uuid(out, row, 1));
    out.literal(",\"folder_id\":");
    if (!quick_uuid(out, cell[2])) WF_TRY_VOID(read_uuid(out, row, 2));
    out.literal(",\"from\":");
    if (!quick_json(out, cell[3], address_form))
        WF_TRY_VOID(read_json(out, row, 3, storage::parse_address));
    out.literal(",\"to\":");
    if (!quick_json(out, cell[4], address_list_form))
        WF_TRY_VOID(read_json(out, row, 4, storage::parse_address_list));
    out.literal(",\"cc\":");
    if (!quick_json(out, cell[5], address_list_form))
        WF_TRY_VOID(read_json(out, row, 5, storage::parse_address_list));
    out.literal(",\"bcc\":");
    if (!quick_json(out, cell[6], address_list_form))
        WF_TRY_VOID(read_json(out, row, 6, storage::parse_address_list));
    out.literal(",\"subject\":");
    if (!quick_text(out, cell[7])) WF_TRY_VOID(read_text(out, row, 7));
    out.literal(",\"body_text\":");
    if (!quick_optional_text(out, cell[8])) WF_TRY_VOID(read_text(out, row, 8));
    out.literal(",\"body_html\":");
    if (!quick_optional_text(out, cell[9])) WF_TRY_VOID(read_text(out, row, 9));
    out.literal(",\"date\":");
    if (!quick_time(out, cell[10])) WF_TRY_VOID(read_date(out, row, 10));
    out.literal(",\"attachments\":");
    if (!quick_json(out, cell[11], attachment_list_form))
        WF_TRY_VOID(read_json(out, row, 11, storage::parse_attachment_list));
    out.literal(",\"flags\":");
    if (!quick_json(out, cell[12], flags_form))
        WF_TRY_VOID(read_json(out, row, 12, storage::parse_email_flags));
    out.literal(",\"snooze_until\":");
    if (!quick_snooze(out, cell[13])) WF_TRY_VOID(read_snooze(out, row, 13));
    out.literal(",\"encryption\":");
    if (!quick_json(out, cell[14], encryption_form))
        WF_TRY_VOID(read_json(out, row, 14, storage::parse_encryption_status));
    out.literal(",\"message_id\":");
    if (!quick_optional_text(out, cell[15])) WF_TRY_VOID(read_text(out, row, 15));
    out.literal(",\"in_reply_to\":");
    if (!quick_optional_text(out, cell[16])) WF_TRY_VOID(read_text(out, row, 16));
    out.literal(",\"references\":");
    if (!quick_json(out, cell[17], string_list_form))
        WF_TRY_VOID(read_json(out, row, 17, storage::parse_string_list));
    // The size (lenient, never failing) comes before the uid in the record.
    const Cell& size = cell[21];
    out.literal(",\"size\":");
    put_u64(out, size.storage_class == kInteger && size.integer > 0
                     ? static_cast<std::uint64_t>(size.integer)
                     : 0);
    out.literal(",\"imap_uid\":");
    const Cell& uid = cell[18];
    if (null_cell(uid)) {
        out.literal("null");
    } else if (uid.storage_class == kInteger && uid.integer >= 0 && uid.integer <= UINT32_MAX) {
        put_u64(out, static_cast<std::uint64_t>(uid.integer));
    } else {
        WF_TRY(std::optional<std::uint32_t> read, row.optional_u32(18));
        if (read)
            put_u64(out, *read);
        else
            out.literal("null");
    }
    const Cell& fetched = cell[19];
    bool body_fetched = fetched.integer != 0;
    if (fetched.storage_class != kInteger || fetched.integer < INT32_MIN ||
        fetched.integer > INT32_MAX) {
        WF_TRY(std::int32_t read, row.i32(19));
        body_fetched = read != 0;
    }
    if (body_fetched)
        out.literal(",\"body_fetched\":true,\"read_receipt_to\":");
    else
        out.literal(",\"body_fetched\":false,\"read_receipt_to\":");
    if (!quick_optional_text(out, cell[20])) WF_TRY_VOID(read_text(out, row, 20));
    out.literal(",\"thread_id\":");
    lenient_optional_text(out, cell[22]);
    out.literal(",\"keywords\":");
    keyword_list(out, cell[23]);
    out.literal(",\"snippet\":");
    lenient_text(out, cell[24]);
    out.literal(",\"bodystructure\":");
    lenient_text(out, cell[25]);
    // The encrypted bytes stay in the store.
    out.literal(",\"raw_encrypted_body\":null,\"list_unsubscribe\":");
    lenient_optional_text(out, cell[27]);
    out.literal(",\"precedence\":");
    lenient_optional_text(out, cell[28]);
    out.literal(",\"x_mailer\":");
    lenient_optional_text(out, cell[29]);
    out.literal(",\"x_campaign\":");
    lenient_optional_text(out, cell[30]);
    out.put('}');
    return {};
}

Result<void, SqlError> append_email_row_json(std::string& out, const Row& row) {
    StringSink sink(out);
    return append_email_row_json(sink, row);
}

}  // namespace wf::core::mail
