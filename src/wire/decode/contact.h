// Readers of `ContactUpdate` (update_contact `update`), `EmailTemplate` (create_template,
// update_template `template`) and `SenderInfo` (the elements of resolve_avatars_batch
// `senders`). Keys are snake_case; displayName and other spellings name no field.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/compose.h"
#include "model/contact_args.h"

namespace wf::wire {

// Five optional fields; an empty object or five nulls change nothing.
json::Decoded<ContactUpdate> deserialize_contact_update(const json::Value& v);
json::Decoded<ContactUpdate> deserialize_contact_update_seq(const json::Value& array);
json::Decoded<ContactUpdate> deserialize_contact_update_map(const json::Value& object);
std::optional<std::size_t> identify_contact_update_field(std::string_view key);

// Required: id, name, created_at, updated_at (date-times with an offset, held in UTC).
json::Decoded<EmailTemplate> deserialize_email_template(const json::Value& v);
json::Decoded<EmailTemplate> deserialize_email_template_seq(const json::Value& array);
json::Decoded<EmailTemplate> deserialize_email_template_map(const json::Value& object);
std::optional<std::size_t> identify_email_template_field(std::string_view key);

// `senders`: an array whose elements are objects or two-element arrays.
json::Decoded<std::vector<SenderInfo>> deserialize_sender_info_list(const json::Value& v);
json::Decoded<std::vector<SenderInfo>> collect_sender_info_list(const json::Value& array);
json::Decoded<SenderInfo> deserialize_sender_info_seq(const json::Value& array);
json::Decoded<SenderInfo> deserialize_sender_info_map(const json::Value& object);

struct ContactUpdateForm {
    using type = ContactUpdate;
    static json::Decoded<ContactUpdate> from_value(const json::Value& v);
    static void write(json::Writer& w, const ContactUpdate& u);
};
struct EmailTemplateForm {
    using type = EmailTemplate;
    static json::Decoded<EmailTemplate> from_value(const json::Value& v);
    static void write(json::Writer& w, const EmailTemplate& t);
};
struct SenderInfoForm {
    using type = SenderInfo;
    static json::Decoded<SenderInfo> from_value(const json::Value& v);
    static void write(json::Writer& w, const SenderInfo& s);
};
struct SenderInfoListForm {
    using type = std::vector<SenderInfo>;
    static json::Decoded<type> from_value(const json::Value& v);
    static void write(json::Writer& w, const type& list);
};

}  // namespace wf::wire
