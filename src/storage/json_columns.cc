#include "storage/json_columns.h"

#include <cstdint>
#include <optional>

#include "json/record_reader.h"
#include "model/json_forms.h"
#include "util/utf8.h"

namespace wf::storage {
namespace {

template <class T>
std::string write_compact(const T& value) {
    return json::to_json(value);
}

template <class T>
ColumnRead<T> read_text(std::string_view text) {
    return json::decode_json_text<json::DefaultCodec<T>>(text);
}

// A bare JSON string naming a variant that carries data is reported without a position when it
// is the whole value; inside a list or record the position stays.
template <class T>
ColumnRead<T> read_enum_text(std::string_view text) {
    auto r = read_text<T>(text);
    if (!r) {
        const auto& m = r.error().message;
        auto first = text.find_first_not_of(" \t\n\r");
        bool top_level_string = first != std::string_view::npos && text[first] == '"';
        if (top_level_string && (m == "invalid type: unit variant, expected newtype variant" ||
                                 m == "invalid type: unit variant, expected struct variant")) {
            r.error().line = 0;
            r.error().column = 0;
        }
    }
    return r;
}

// The mail columns are read on every listed row, so the exact compact forms our writers produce
// are read by a plain scan first. The scan accepts only those forms (keys in declared order, no
// whitespace, strings without escapes, valid UTF-8, canonical numbers), which the full reader
// decodes to the same value; anything else, errors included, goes to the full reader with its
// exact messages.
class FastScan {
  public:
    explicit FastScan(std::string_view s) : s_(s) {}

    bool lit(std::string_view t) {
        if (!ok_ || s_.substr(i_, t.size()) != t) return ok_ = false;
        i_ += t.size();
        return true;
    }
    bool peek(char c) const { return ok_ && i_ < s_.size() && s_[i_] == c; }
    bool str(std::string& out) {
        if (!lit("\"")) return false;
        const std::size_t begin = i_;
        bool high = false;
        for (; i_ < s_.size(); ++i_) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) return ok_ = false;
            high |= c >= 0x80;
        }
        if (i_ >= s_.size()) return ok_ = false;
        const std::string_view v = s_.substr(begin, i_ - begin);
        if (high && !is_valid_utf8(v)) return ok_ = false;
        out.assign(v);
        ++i_;
        return true;
    }
    bool opt_str(std::optional<std::string>& out) {
        if (peek('n')) {
            out.reset();
            return lit("null");
        }
        out.emplace();
        return str(*out);
    }
    bool boolean(bool& b) {
        b = peek('t');
        return lit(b ? "true" : "false");
    }
    bool u64(std::uint64_t& v) {
        const std::size_t begin = i_;
        v = 0;
        for (; ok_ && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
            const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
            if (v > (UINT64_MAX - d) / 10) return ok_ = false;
            v = v * 10 + d;
        }
        if (!ok_ || i_ == begin || (s_[begin] == '0' && i_ - begin > 1)) return ok_ = false;
        return true;
    }
    template <class T, class Element>
    bool list(std::vector<T>& out, Element element) {
        if (!lit("[")) return false;
        if (peek(']')) return lit("]");
        for (;;) {
            T value{};
            if (!element(*this, value)) return false;
            out.push_back(std::move(value));
            if (peek(',')) {
                lit(",");
                continue;
            }
            return lit("]");
        }
    }
    bool done() const { return ok_ && i_ == s_.size(); }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
    bool ok_ = true;
};

bool scan_address(FastScan& f, Address& a) {
    return f.lit("{\"name\":") && f.opt_str(a.name) && f.lit(",\"email\":") && f.str(a.email) &&
           f.lit("}");
}

bool scan_attachment(FastScan& f, Attachment& a) {
    return f.lit("{\"filename\":") && f.str(a.filename) && f.lit(",\"mime_type\":") &&
           f.str(a.mime_type) && f.lit(",\"size_bytes\":") && f.u64(a.size_bytes) &&
           f.lit(",\"content_id\":") && f.opt_str(a.content_id) && f.lit("}");
}

bool scan_text(FastScan& f, std::string& s) {
    return f.str(s);
}

// The value of the fast scan when it read the whole text, else none.
template <class T, class Scan>
std::optional<T> fast(std::string_view text, Scan scan) {
    FastScan f(text);
    T value{};
    if (scan(f, value) && f.done()) return value;
    return std::nullopt;
}

template <class T, class Element>
std::optional<std::vector<T>> fast_list(std::string_view text, Element element) {
    return fast<std::vector<T>>(text,
                                [&](FastScan& f, std::vector<T>& v) { return f.list(v, element); });
}

}  // namespace

std::string serialize_address(const Address& a) {
    return write_compact(a);
}
std::string serialize_address_list(const std::vector<Address>& list) {
    return write_compact(list);
}
std::string serialize_attachment(const Attachment& a) {
    return write_compact(a);
}
std::string serialize_attachment_list(const std::vector<Attachment>& list) {
    return write_compact(list);
}
std::string serialize_email_flags(const EmailFlags& f) {
    return write_compact(f);
}
std::string serialize_string_list(const std::vector<std::string>& list) {
    return write_compact(list);
}

ColumnRead<Address> parse_address(std::string_view text) {
    if (auto v = fast<Address>(text, scan_address)) return std::move(*v);
    return read_text<Address>(text);
}
ColumnRead<std::vector<Address>> parse_address_list(std::string_view text) {
    if (auto v = fast_list<Address>(text, scan_address)) return std::move(*v);
    return read_text<std::vector<Address>>(text);
}
ColumnRead<std::vector<Attachment>> parse_attachment_list(std::string_view text) {
    if (auto v = fast_list<Attachment>(text, scan_attachment)) return std::move(*v);
    return read_text<std::vector<Attachment>>(text);
}
ColumnRead<std::vector<Att>> parse_att_list(std::string_view text) {
    return read_text<std::vector<Att>>(text);
}
ColumnRead<EmailFlags> parse_email_flags(std::string_view text) {
    auto scan = [](FastScan& f, EmailFlags& e) {
        return f.lit("{\"seen\":") && f.boolean(e.seen) && f.lit(",\"starred\":") &&
               f.boolean(e.starred) && f.lit(",\"answered\":") && f.boolean(e.answered) &&
               f.lit(",\"draft\":") && f.boolean(e.draft) && f.lit(",\"deleted\":") &&
               f.boolean(e.deleted) && f.lit("}");
    };
    if (auto v = fast<EmailFlags>(text, scan)) return *v;
    return read_text<EmailFlags>(text);
}
ColumnRead<std::vector<std::string>> parse_string_list(std::string_view text) {
    if (auto v = fast_list<std::string>(text, scan_text)) return std::move(*v);
    return read_text<std::vector<std::string>>(text);
}

std::string serialize_incoming_config(const IncomingConfig& c) {
    return json::to_json<IncomingConfig, IncomingConfigCodec>(c);
}
std::string serialize_smtp_config(const SmtpConfig& c) {
    return write_compact(c);
}
std::string serialize_auth_method(const AuthMethod& m) {
    return write_compact(m);
}
std::string serialize_calendar_config(const CalendarConfig& c) {
    return write_compact(c);
}
std::string serialize_connection_state(const ConnectionState& s) {
    return write_compact(s);
}
std::string serialize_special_folder(SpecialFolder f) {
    return write_compact(f);
}

ColumnRead<IncomingConfig> parse_incoming_config(std::string_view text) {
    return read_enum_text<IncomingConfig>(text);
}
ColumnRead<SmtpConfig> parse_smtp_config(std::string_view text) {
    return read_text<SmtpConfig>(text);
}
ColumnRead<AuthMethod> parse_auth_method(std::string_view text) {
    return read_enum_text<AuthMethod>(text);
}
ColumnRead<CalendarConfig> parse_calendar_config(std::string_view text) {
    return read_enum_text<CalendarConfig>(text);
}
ColumnRead<ConnectionState> parse_connection_state(std::string_view text) {
    return read_enum_text<ConnectionState>(text);
}
ColumnRead<SpecialFolder> deserialize_special_folder_json(std::string_view text) {
    return read_enum_text<SpecialFolder>(text);
}

std::string serialize_encryption_status(const EncryptionStatus& s) {
    return write_compact(s);
}
ColumnRead<EncryptionStatus> parse_encryption_status(std::string_view text) {
    if (text == "\"None\"") return EncryptionStatus{};
    return read_enum_text<EncryptionStatus>(text);
}

std::string serialize_rule_conditions(const std::vector<Condition>& list) {
    return write_compact(list);
}
std::string serialize_rule_actions(const std::vector<RuleAction>& list) {
    return write_compact(list);
}
std::string serialize_attendees(const std::vector<Attendee>& list) {
    return write_compact(list);
}
std::string serialize_event_status(EventStatus s) {
    return write_compact(s);
}

ColumnRead<std::vector<Condition>> parse_rule_conditions(std::string_view text) {
    return read_text<std::vector<Condition>>(text);
}
ColumnRead<std::vector<RuleAction>> parse_rule_actions(std::string_view text) {
    return read_text<std::vector<RuleAction>>(text);
}
ColumnRead<std::vector<Attendee>> parse_attendees(std::string_view text) {
    return read_text<std::vector<Attendee>>(text);
}
ColumnRead<EventStatus> parse_event_status(std::string_view text) {
    return read_enum_text<EventStatus>(text);
}

}  // namespace wf::storage
