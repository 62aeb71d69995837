#include "wire/encode/triage.h"

#include "wire/decode/account.h"
#include "wire/decode/contact.h"
#include "wire/encode/account.h"
#include "wire/encode/fields.h"
#include "wire/encode/rule_calendar.h"

namespace wf::wire {

namespace {

using detail::out;
using detail::Overloaded;

constexpr json::Field<Contact> kContactOutFields[] = {
    out<&Contact::id>("id"),
    out<&Contact::name>("name"),
    out<&Contact::email>("email"),
    out<&Contact::avatar_url>("avatar_url"),
    out<&Contact::priority>("priority"),
    out<&Contact::phone>("phone"),
    out<&Contact::company>("company"),
    out<&Contact::notes>("notes"),
    out<&Contact::vcard_uid>("vcard_uid"),
    out<&Contact::updated_at>("updated_at"),
};
constexpr json::RecordSpec<Contact> kContactOutSpec{"struct Contact", kContactOutFields};

constexpr json::Field<ContactGroup> kGroupFields[] = {
    out<&ContactGroup::id>("id"),
    out<&ContactGroup::account_id>("account_id"),
    out<&ContactGroup::name>("name"),
    out<&ContactGroup::member_count>("member_count"),
    out<&ContactGroup::created_at>("created_at"),
};
constexpr json::RecordSpec<ContactGroup> kGroupSpec{"struct ContactGroup", kGroupFields};

constexpr json::Field<ContactEmailRef> kEmailRefFields[] = {
    out<&ContactEmailRef::id>("id"),           out<&ContactEmailRef::subject>("subject"),
    out<&ContactEmailRef::date>("date"),       out<&ContactEmailRef::from_address>("from_address"),
    out<&ContactEmailRef::snippet>("snippet"),
};
constexpr json::RecordSpec<ContactEmailRef> kEmailRefSpec{"struct ContactEmailRef",
                                                          kEmailRefFields};

constexpr json::Field<ImportResult> kImportFields[] = {
    out<&ImportResult::inserted>("inserted"),
    out<&ImportResult::updated>("updated"),
    out<&ImportResult::skipped>("skipped"),
    out<&ImportResult::errors>("errors"),
};
constexpr json::RecordSpec<ImportResult> kImportSpec{"struct ImportResult", kImportFields};

constexpr json::Field<BlockedSender> kBlockedFields[] = {
    out<&BlockedSender::id>("id"),
    out<&BlockedSender::address>("address"),
    out<&BlockedSender::account_id>("account_id"),
    out<&BlockedSender::blocked_at>("blocked_at"),
};
constexpr json::RecordSpec<BlockedSender> kBlockedSpec{"struct BlockedSender", kBlockedFields};

using UnsubscribeFailed = UnsubscribeResult::Failed;
constexpr json::Field<UnsubscribeFailed> kUnsubscribeFailedFields[] = {
    out<&UnsubscribeFailed::reason>("reason"),
};
constexpr json::RecordSpec<UnsubscribeFailed> kUnsubscribeFailedSpec{
    "struct variant UnsubscribeResult::Failed", kUnsubscribeFailedFields};

constexpr json::Field<RollupDigest> kDigestFields[] = {
    out<&RollupDigest::id>("id"),
    out<&RollupDigest::sender_email>("sender_email"),
    out<&RollupDigest::date>("date"),
    out<&RollupDigest::email_ids>("email_ids"),
    out<&RollupDigest::email_count>("email_count"),
    out<&RollupDigest::latest_subject>("latest_subject"),
    out<&RollupDigest::is_read>("is_read"),
};
constexpr json::RecordSpec<RollupDigest> kDigestSpec{"struct RollupDigest", kDigestFields};

constexpr json::Field<RollupSender> kRollupSenderFields[] = {
    out<&RollupSender::sender_email>("sender_email"),
    out<&RollupSender::category>("category"),
    out<&RollupSender::is_rollup_enabled>("is_rollup_enabled"),
    out<&RollupSender::total_emails>("total_emails"),
};
constexpr json::RecordSpec<RollupSender> kRollupSenderSpec{"struct RollupSender",
                                                           kRollupSenderFields};

constexpr json::Field<ConnectionCheck> kCheckFields[] = {
    out<&ConnectionCheck::imap_ok>("imap_ok"),
    out<&ConnectionCheck::smtp_ok>("smtp_ok"),
    out<&ConnectionCheck::imap_error>("imap_error"),
    out<&ConnectionCheck::smtp_error>("smtp_error"),
    out<&ConnectionCheck::imap_problem>("imap_problem"),
    out<&ConnectionCheck::imap_advice>("imap_advice"),
    out<&ConnectionCheck::smtp_problem>("smtp_problem"),
    out<&ConnectionCheck::smtp_advice>("smtp_advice"),
};
constexpr json::RecordSpec<ConnectionCheck> kCheckSpec{"struct ConnectionCheck", kCheckFields};

}  // namespace

void Encoder<Contact>::write(json::Writer& w, const Contact& c) {
    json::write_record(w, c, kContactOutSpec);
}
void Encoder<ContactGroup>::write(json::Writer& w, const ContactGroup& g) {
    json::write_record(w, g, kGroupSpec);
}
void Encoder<ContactEmailRef>::write(json::Writer& w, const ContactEmailRef& r) {
    json::write_record(w, r, kEmailRefSpec);
}
void Encoder<ImportResult>::write(json::Writer& w, const ImportResult& r) {
    json::write_record(w, r, kImportSpec);
}
void Encoder<BlockedSender>::write(json::Writer& w, const BlockedSender& b) {
    json::write_record(w, b, kBlockedSpec);
}

void Encoder<UnsubscribeResult>::write(json::Writer& w, const UnsubscribeResult& r) {
    constexpr std::string_view kTag = "type";
    std::visit(Overloaded{
                   [&](const UnsubscribeResult::Success&) {
                       w.begin_object();
                       w.key(kTag);
                       w.string("Success");
                       w.end_object();
                   },
                   [&](const UnsubscribeFailed& v) {
                       json::write_tagged_record(w, kTag, "Failed", v, kUnsubscribeFailedSpec);
                   },
               },
               r.value);
}

void Encoder<EmailCategory>::write(json::Writer& w, const EmailCategory& c) {
    // The same words the store keeps.
    w.string(email_category_sql_text(c));
}

void Encoder<RollupDigest>::write(json::Writer& w, const RollupDigest& d) {
    json::write_record(w, d, kDigestSpec);
}
void Encoder<RollupSender>::write(json::Writer& w, const RollupSender& s) {
    json::write_record(w, s, kRollupSenderSpec);
}
// Templates and discovered accounts come back as arguments (create_template, update_template,
// import_save_account) in the form written here: the argument readers' tables write them.
void Encoder<EmailTemplate>::write(json::Writer& w, const EmailTemplate& t) {
    EmailTemplateForm::write(w, t);
}
void Encoder<DiscoveredAccount>::write(json::Writer& w, const DiscoveredAccount& a) {
    DiscoveredAccountForm::write(w, a);
}
void Encoder<ConnectionCheck>::write(json::Writer& w, const ConnectionCheck& c) {
    json::write_record(w, c, kCheckSpec);
}

}  // namespace wf::wire
