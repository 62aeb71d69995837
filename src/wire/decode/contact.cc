#include "wire/decode/contact.h"

#include "wire/decode/detail.h"
#include "wire/decode/forms.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::optional_field;
using json::required;
using json::Value;

using C = ContactUpdate;
constexpr json::Field<C> kContactFields[] = {
    optional_field<&C::display_name>("display_name"), optional_field<&C::phone>("phone"),
    optional_field<&C::company>("company"),           optional_field<&C::notes>("notes"),
    optional_field<&C::priority>("priority"),
};
constexpr json::RecordSpec<C> kContactSpec{"struct ContactUpdate", kContactFields};

using T = EmailTemplate;
constexpr json::Field<T> kTemplateFields[] = {
    required<&T::id>("id"),
    optional_field<&T::account_id>("account_id"),
    required<&T::name>("name"),
    optional_field<&T::subject>("subject"),
    optional_field<&T::body_text>("body_text"),
    optional_field<&T::body_html>("body_html"),
    optional_field<&T::language>("language"),
    required<&T::created_at>("created_at"),
    required<&T::updated_at>("updated_at"),
};
constexpr json::RecordSpec<T> kTemplateSpec{"struct EmailTemplate", kTemplateFields};

constexpr json::Field<SenderInfo> kSenderFields[] = {
    required<&SenderInfo::email>("email"),
    optional_field<&SenderInfo::display_name>("display_name"),
};
constexpr json::RecordSpec<SenderInfo> kSenderSpec{"struct SenderInfo", kSenderFields};
using Senders = detail::ListValue<SenderInfoForm>;

}  // namespace

Decoded<ContactUpdate> deserialize_contact_update(const Value& v) {
    return json::read_record(v, kContactSpec);
}
Decoded<ContactUpdate> deserialize_contact_update_seq(const Value& array) {
    return json::read_record_seq(array, kContactSpec);
}
Decoded<ContactUpdate> deserialize_contact_update_map(const Value& object) {
    return json::read_record_map(object, kContactSpec);
}
std::optional<std::size_t> identify_contact_update_field(std::string_view key) {
    return json::identify_field(kContactSpec, key);
}

Decoded<EmailTemplate> deserialize_email_template(const Value& v) {
    return json::read_record(v, kTemplateSpec);
}
Decoded<EmailTemplate> deserialize_email_template_seq(const Value& array) {
    return json::read_record_seq(array, kTemplateSpec);
}
Decoded<EmailTemplate> deserialize_email_template_map(const Value& object) {
    return json::read_record_map(object, kTemplateSpec);
}
std::optional<std::size_t> identify_email_template_field(std::string_view key) {
    return json::identify_field(kTemplateSpec, key);
}

Decoded<std::vector<SenderInfo>> deserialize_sender_info_list(const Value& v) {
    return Senders::from_value(v);
}
Decoded<std::vector<SenderInfo>> collect_sender_info_list(const Value& array) {
    return Senders::from_value(array);
}
Decoded<SenderInfo> deserialize_sender_info_seq(const Value& array) {
    return json::read_record_seq(array, kSenderSpec);
}
Decoded<SenderInfo> deserialize_sender_info_map(const Value& object) {
    return json::read_record_map(object, kSenderSpec);
}

Decoded<ContactUpdate> ContactUpdateForm::from_value(const Value& v) {
    return deserialize_contact_update(v);
}
void ContactUpdateForm::write(json::Writer& w, const ContactUpdate& u) {
    json::write_record(w, u, kContactSpec);
}
Decoded<EmailTemplate> EmailTemplateForm::from_value(const Value& v) {
    return deserialize_email_template(v);
}
void EmailTemplateForm::write(json::Writer& w, const EmailTemplate& t) {
    json::write_record(w, t, kTemplateSpec);
}
Decoded<SenderInfo> SenderInfoForm::from_value(const Value& v) {
    return json::read_record(v, kSenderSpec);
}
void SenderInfoForm::write(json::Writer& w, const SenderInfo& s) {
    json::write_record(w, s, kSenderSpec);
}
Decoded<SenderInfoListForm::type> SenderInfoListForm::from_value(const Value& v) {
    return deserialize_sender_info_list(v);
}
void SenderInfoListForm::write(json::Writer& w, const type& list) {
    Senders::write(w, list);
}

}  // namespace wf::wire
