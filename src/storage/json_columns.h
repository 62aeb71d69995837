// The JSON texts kept in columns: writers (compact, keys in declared order, every key present,
// absent values as null; they cannot fail) and readers of the whole text of one column value
// (exactly one value with whitespace around it; every message ends with its line and column,
// except a top-level JSON string that names a variant carrying data).
//
//     std::string flags = storage::serialize_email_flags(email.flags);
//     auto parsed = storage::parse_email_flags(row_text);
//     if (!parsed) return Err{row.conversion_error(12, parsed.error().display())};
//
// Several statements search or edit these texts inside SQLite (LIKE '%"seen":true%',
// json_set on $.seen, special_type = '"Inbox"'), so the written forms are a fixed contract.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/decode_error.h"
#include "model/account.h"
#include "model/calendar.h"
#include "model/email.h"
#include "model/folder.h"
#include "model/health.h"
#include "model/rule.h"

namespace wf::storage {

template <class T>
using ColumnRead = json::Decoded<T>;

// ---- addresses, attachments, flags and text lists ----

std::string serialize_address(const Address& a);
std::string serialize_address_list(const std::vector<Address>& list);
std::string serialize_attachment(const Attachment& a);
std::string serialize_attachment_list(const std::vector<Attachment>& list);
std::string serialize_email_flags(const EmailFlags& f);
std::string serialize_string_list(const std::vector<std::string>& list);

ColumnRead<Address> parse_address(std::string_view text);
ColumnRead<std::vector<Address>> parse_address_list(std::string_view text);
ColumnRead<std::vector<Attachment>> parse_attachment_list(std::string_view text);
// The reduced reading of the attachment statistics (content_id and other keys skipped).
ColumnRead<std::vector<Att>> parse_att_list(std::string_view text);
ColumnRead<EmailFlags> parse_email_flags(std::string_view text);
ColumnRead<std::vector<std::string>> parse_string_list(std::string_view text);

// ---- account, configuration and health records ----

std::string serialize_incoming_config(const IncomingConfig& c);
std::string serialize_smtp_config(const SmtpConfig& c);
std::string serialize_auth_method(const AuthMethod& m);
std::string serialize_calendar_config(const CalendarConfig& c);
std::string serialize_connection_state(const ConnectionState& s);
// The JSON string of the role, quotes included: "\"Inbox\"".
std::string serialize_special_folder(SpecialFolder f);

ColumnRead<IncomingConfig> parse_incoming_config(std::string_view text);
ColumnRead<SmtpConfig> parse_smtp_config(std::string_view text);
ColumnRead<AuthMethod> parse_auth_method(std::string_view text);
ColumnRead<CalendarConfig> parse_calendar_config(std::string_view text);
ColumnRead<ConnectionState> parse_connection_state(std::string_view text);
ColumnRead<SpecialFolder> deserialize_special_folder_json(std::string_view text);

// ---- encryption status ----

std::string serialize_encryption_status(const EncryptionStatus& s);
ColumnRead<EncryptionStatus> parse_encryption_status(std::string_view text);

// ---- rules and calendar events ----

std::string serialize_rule_conditions(const std::vector<Condition>& list);
std::string serialize_rule_actions(const std::vector<RuleAction>& list);
std::string serialize_attendees(const std::vector<Attendee>& list);
std::string serialize_event_status(EventStatus s);

ColumnRead<std::vector<Condition>> parse_rule_conditions(std::string_view text);
ColumnRead<std::vector<RuleAction>> parse_rule_actions(std::string_view text);
ColumnRead<std::vector<Attendee>> parse_attendees(std::string_view text);
ColumnRead<EventStatus> parse_event_status(std::string_view text);

}  // namespace wf::storage
