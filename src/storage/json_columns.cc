#include "storage/json_columns.h"

#include "json/record.h"
#include "model/json_forms.h"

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
    return read_text<Address>(text);
}
ColumnRead<std::vector<Address>> parse_address_list(std::string_view text) {
    return read_text<std::vector<Address>>(text);
}
ColumnRead<std::vector<Attachment>> parse_attachment_list(std::string_view text) {
    return read_text<std::vector<Attachment>>(text);
}
ColumnRead<std::vector<Att>> parse_att_list(std::string_view text) {
    return read_text<std::vector<Att>>(text);
}
ColumnRead<EmailFlags> parse_email_flags(std::string_view text) {
    return read_text<EmailFlags>(text);
}
ColumnRead<std::vector<std::string>> parse_string_list(std::string_view text) {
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
