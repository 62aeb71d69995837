#include "wire/encode/mail.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;
using detail::Overloaded;
using detail::write_struct_variant;

constexpr std::string_view kCryptoProtocolNames[] = {"Pgp", "SMime"};
constexpr std::string_view kSignatureValidityNames[] = {"Valid", "Unknown", "Invalid"};
constexpr std::string_view kSpecialFolderNames[] = {
    "Inbox", "Sent", "Drafts", "Trash", "Junk", "Archive", "Snoozed", "Starred", "Important"};

constexpr json::Field<Address> kAddressFields[] = {
    out<&Address::name>("name"),
    out<&Address::email>("email"),
};
constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};

constexpr json::Field<Attachment> kAttachmentFields[] = {
    out<&Attachment::filename>("filename"),
    out<&Attachment::mime_type>("mime_type"),
    out<&Attachment::size_bytes>("size_bytes"),
    out<&Attachment::content_id>("content_id"),
};
constexpr json::RecordSpec<Attachment> kAttachmentSpec{"struct Attachment", kAttachmentFields};

constexpr json::Field<EmailFlags> kFlagsFields[] = {
    out<&EmailFlags::seen>("seen"),         out<&EmailFlags::starred>("starred"),
    out<&EmailFlags::answered>("answered"), out<&EmailFlags::draft>("draft"),
    out<&EmailFlags::deleted>("deleted"),
};
constexpr json::RecordSpec<EmailFlags> kFlagsSpec{"struct EmailFlags", kFlagsFields};

using Signed = EncryptionStatus::Signed;
using Encrypted = EncryptionStatus::Encrypted;
using SignedAndEncrypted = EncryptionStatus::SignedAndEncrypted;
constexpr json::Field<Signed> kSignedFields[] = {
    out<&Signed::protocol>("protocol"),
    out<&Signed::validity>("validity"),
    out<&Signed::signer_email>("signer_email"),
};
constexpr json::RecordSpec<Signed> kSignedSpec{"struct variant EncryptionStatus::Signed",
                                               kSignedFields};
constexpr json::Field<Encrypted> kEncryptedFields[] = {
    out<&Encrypted::protocol>("protocol"),
    out<&Encrypted::decrypted>("decrypted"),
};
constexpr json::RecordSpec<Encrypted> kEncryptedSpec{"struct variant EncryptionStatus::Encrypted",
                                                     kEncryptedFields};
constexpr json::Field<SignedAndEncrypted> kSignedAndEncryptedFields[] = {
    out<&SignedAndEncrypted::protocol>("protocol"),
    out<&SignedAndEncrypted::decrypted>("decrypted"),
    out<&SignedAndEncrypted::validity>("validity"),
    out<&SignedAndEncrypted::signer_email>("signer_email"),
};
constexpr json::RecordSpec<SignedAndEncrypted> kSignedAndEncryptedSpec{
    "struct variant EncryptionStatus::SignedAndEncrypted", kSignedAndEncryptedFields};

// The encrypted bytes as received stay in the store; the front end gets null in their place.
struct NotSentToFrontEnd {
    using type = std::optional<std::vector<std::uint8_t>>;
    static void write(json::Writer& w, const type&) { w.null(); }
};

constexpr json::Field<Email> kEmailFields[] = {
    out<&Email::id>("id"),
    out<&Email::account_id>("account_id"),
    out<&Email::folder_id>("folder_id"),
    out<&Email::from>("from"),
    out<&Email::to>("to"),
    out<&Email::cc>("cc"),
    out<&Email::bcc>("bcc"),
    out<&Email::subject>("subject"),
    out<&Email::body_text>("body_text"),
    out<&Email::body_html>("body_html"),
    out<&Email::date>("date"),
    out<&Email::attachments>("attachments"),
    out<&Email::flags>("flags"),
    out<&Email::snooze_until>("snooze_until"),
    out<&Email::encryption>("encryption"),
    out<&Email::message_id>("message_id"),
    out<&Email::in_reply_to>("in_reply_to"),
    out<&Email::references>("references"),
    out<&Email::size>("size"),
    out<&Email::imap_uid>("imap_uid"),
    out<&Email::body_fetched>("body_fetched"),
    out<&Email::read_receipt_to>("read_receipt_to"),
    out<&Email::thread_id>("thread_id"),
    out<&Email::keywords>("keywords"),
    out<&Email::snippet>("snippet"),
    out<&Email::bodystructure>("bodystructure"),
    out<&Email::raw_encrypted_body, NotSentToFrontEnd>("raw_encrypted_body"),
    out<&Email::list_unsubscribe>("list_unsubscribe"),
    out<&Email::precedence>("precedence"),
    out<&Email::x_mailer>("x_mailer"),
    out<&Email::x_campaign>("x_campaign"),
};
static_assert(std::size(kEmailFields) == 31);
constexpr json::RecordSpec<Email> kEmailSpec{"struct Email", kEmailFields};

constexpr json::Field<Folder> kFolderFields[] = {
    out<&Folder::id>("id"),
    out<&Folder::account_id>("account_id"),
    out<&Folder::name>("name"),
    out<&Folder::path>("path"),
    out<&Folder::special>("special"),
    out<&Folder::unread_count>("unread_count"),
    out<&Folder::total_count>("total_count"),
    out<&Folder::parent_id>("parent_id"),
};
constexpr json::RecordSpec<Folder> kFolderSpec{"struct Folder", kFolderFields};

}  // namespace

void Encoder<Address>::write(json::Writer& w, const Address& a) {
    json::write_record(w, a, kAddressSpec);
}

void Encoder<Attachment>::write(json::Writer& w, const Attachment& a) {
    json::write_record(w, a, kAttachmentSpec);
}

void Encoder<EmailFlags>::write(json::Writer& w, const EmailFlags& f) {
    json::write_record(w, f, kFlagsSpec);
}

void Encoder<CryptoProtocol>::write(json::Writer& w, const CryptoProtocol& p) {
    detail::write_name<CryptoProtocol, kCryptoProtocolNames>(w, p);
}

void Encoder<SignatureValidity>::write(json::Writer& w, const SignatureValidity& v) {
    detail::write_name<SignatureValidity, kSignatureValidityNames>(w, v);
}

void Encoder<EncryptionStatus>::write(json::Writer& w, const EncryptionStatus& s) {
    std::visit(
        Overloaded{
            [&](const EncryptionStatus::None&) { w.string("None"); },
            [&](const Signed& v) { write_struct_variant(w, "Signed", v, kSignedSpec); },
            [&](const Encrypted& v) { write_struct_variant(w, "Encrypted", v, kEncryptedSpec); },
            [&](const SignedAndEncrypted& v) {
                write_struct_variant(w, "SignedAndEncrypted", v, kSignedAndEncryptedSpec);
            },
        },
        s.value);
}

void Encoder<Email>::write(json::Writer& w, const Email& e) {
    json::write_record(w, e, kEmailSpec);
}

void Encoder<SpecialFolder>::write(json::Writer& w, const SpecialFolder& f) {
    detail::write_name<SpecialFolder, kSpecialFolderNames>(w, f);
}

void Encoder<Folder>::write(json::Writer& w, const Folder& f) {
    json::write_record(w, f, kFolderSpec);
}

}  // namespace wf::wire
