// Readers of the message stored for a scheduled e-mail (scheduled_emails.raw_email_json, as
// schedule_email writes it with serialize_compose_email), a `ComposeEmail`: named so in the
// messages for cancel_scheduled_email and as "struct ScheduledEmailPayload" for the
// scheduled-send service.
//
// The text is read straight into the record in one pass, with the text reader's messages and
// positions ("missing field `from` at line 1 column 2"); nothing refers back into the text.
//
//     auto payload = wire::deserialize_scheduled_email_payload_json(row.raw_email_json);
//     if (!payload) log failure: "failed to parse raw_email_json for " + id + ": " +
//                                payload.error().display();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode_error.h"
#include "json/text_reader.h"
#include "model/email.h"
#include "model/send_args.h"

namespace wf::wire {

// Whole texts: exactly one record, only whitespace after it.
json::Decoded<ComposeEmail> deserialize_scheduled_email_payload_json(std::string_view text);
json::Decoded<ComposeEmail> deserialize_compose_email_json(std::string_view text);

// What list_scheduled_emails shows of a stored message, read tolerantly so that a payload that is
// not a whole `ComposeEmail` still lists with what it has: a member of another kind than
// expected counts as absent, and a text that is not JSON (or not an object) gives empty values.
struct ScheduledEmailSummary {
    std::string from;  // "Name <address>", the address alone without a name, "" without a sender
    std::string subject;
    std::vector<std::string> recipients;  // the addresses of `to`, in order
    friend bool operator==(const ScheduledEmailSummary&, const ScheduledEmailSummary&) = default;
};
ScheduledEmailSummary summarize_scheduled_email_json(std::string_view text);

// At the reader's place, within a larger text.
json::Decoded<Address> deserialize_address_json(json::TextReader& r);
json::Decoded<std::vector<Address>> deserialize_address_list_json(json::TextReader& r);
// The elements after the "[" of a list, up to (not taking) its "]".
json::Decoded<std::vector<Address>> collect_address_list_json(json::TextReader& r);
json::Decoded<std::string> deserialize_string_json(json::TextReader& r);
json::Decoded<std::optional<std::string>> deserialize_optional_string_json(json::TextReader& r);

}  // namespace wf::wire
