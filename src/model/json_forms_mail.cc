// Column codecs of the mail records: addresses, attachments, flags and the encryption status.
#include <array>

#include "model/detail/json_forms.h"
#include "model/json_forms.h"

namespace wf {
namespace {

using forms_detail::struct_text;
using forms_detail::struct_value;
using forms_detail::write_struct;
using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

constexpr std::array<std::string_view, 2> kCryptoProtocolNames = {"Pgp", "SMime"};
constexpr std::array<std::string_view, 3> kSignatureValidityNames = {"Valid", "Unknown", "Invalid"};
constexpr std::array<std::string_view, 4> kEncryptionStatusNames = {"None", "Signed", "Encrypted",
                                                                    "SignedAndEncrypted"};

constexpr json::Field<Address> kAddressFields[] = {
    json::optional_field<&Address::name>("name"),
    json::required<&Address::email>("email"),
};
constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};

constexpr json::Field<Attachment> kAttachmentFields[] = {
    json::required<&Attachment::filename>("filename"),
    json::required<&Attachment::mime_type>("mime_type"),
    json::required<&Attachment::size_bytes>("size_bytes"),
    json::optional_field<&Attachment::content_id>("content_id"),
};
constexpr json::RecordSpec<Attachment> kAttachmentSpec{"struct Attachment", kAttachmentFields};

constexpr json::Field<Att> kAttFields[] = {
    json::required<&Att::filename>("filename"),
    json::required<&Att::mime_type>("mime_type"),
    json::required<&Att::size_bytes>("size_bytes"),
    json::optional_field<&Att::content_id>("content_id"),
};
constexpr json::RecordSpec<Att> kAttSpec{"struct Att", kAttFields};

constexpr json::Field<EmailFlags> kEmailFlagsFields[] = {
    json::required<&EmailFlags::seen>("seen"),
    json::required<&EmailFlags::starred>("starred"),
    json::required<&EmailFlags::answered>("answered"),
    json::required<&EmailFlags::draft>("draft"),
    json::required<&EmailFlags::deleted>("deleted"),
};
constexpr json::RecordSpec<EmailFlags> kEmailFlagsSpec{"struct EmailFlags", kEmailFlagsFields};

using Signed = EncryptionStatus::Signed;
using Encrypted = EncryptionStatus::Encrypted;
using SignedAndEncrypted = EncryptionStatus::SignedAndEncrypted;
constexpr json::Field<Signed> kSignedFields[] = {
    json::required<&Signed::protocol>("protocol"),
    json::required<&Signed::validity>("validity"),
    json::optional_field<&Signed::signer_email>("signer_email"),
};
constexpr json::RecordSpec<Signed> kSignedSpec{"struct variant EncryptionStatus::Signed",
                                               kSignedFields};
constexpr json::Field<Encrypted> kEncryptedFields[] = {
    json::required<&Encrypted::protocol>("protocol"),
    json::required<&Encrypted::decrypted>("decrypted"),
};
constexpr json::RecordSpec<Encrypted> kEncryptedSpec{"struct variant EncryptionStatus::Encrypted",
                                                     kEncryptedFields};
constexpr json::Field<SignedAndEncrypted> kSignedAndEncryptedFields[] = {
    json::required<&SignedAndEncrypted::protocol>("protocol"),
    json::required<&SignedAndEncrypted::decrypted>("decrypted"),
    json::optional_field<&SignedAndEncrypted::validity>("validity"),
    json::optional_field<&SignedAndEncrypted::signer_email>("signer_email"),
};
constexpr json::RecordSpec<SignedAndEncrypted> kSignedAndEncryptedSpec{
    "struct variant EncryptionStatus::SignedAndEncrypted", kSignedAndEncryptedFields};

}  // namespace

WF_DEFINE_RECORD_CODEC(Address, AddressCodec, kAddressSpec)
WF_DEFINE_RECORD_CODEC(Attachment, AttachmentCodec, kAttachmentSpec)
WF_DEFINE_RECORD_CODEC(Att, AttCodec, kAttSpec)
WF_DEFINE_RECORD_CODEC(EmailFlags, EmailFlagsCodec, kEmailFlagsSpec)

WF_DEFINE_UNIT_ENUM_CODEC(CryptoProtocol, CryptoProtocolCodec, kCryptoProtocolNames)
WF_DEFINE_UNIT_ENUM_CODEC(SignatureValidity, SignatureValidityCodec, kSignatureValidityNames)

// ---- EncryptionStatus ----

Decoded<EncryptionStatus> EncryptionStatusCodec::from_value(const Value& v) {
    return json::read_variant_value<EncryptionStatus>(
        v, kEncryptionStatusNames, [](std::size_t i, const Value* c) -> Decoded<EncryptionStatus> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content(c));
                    return EncryptionStatus{};
                case 1: {
                    WF_TRY(auto s, struct_value(c, kSignedSpec));
                    return EncryptionStatus{std::move(s)};
                }
                case 2: {
                    WF_TRY(auto s, struct_value(c, kEncryptedSpec));
                    return EncryptionStatus{s};
                }
                default: {
                    WF_TRY(auto s, struct_value(c, kSignedAndEncryptedSpec));
                    return EncryptionStatus{std::move(s)};
                }
            }
        });
}

Decoded<EncryptionStatus> EncryptionStatusCodec::from_text(TextReader& r) {
    return json::read_variant_text<EncryptionStatus>(
        r, kEncryptionStatusNames, [](std::size_t i, TextReader* c) -> Decoded<EncryptionStatus> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return EncryptionStatus{};
                case 1: {
                    WF_TRY(auto s, struct_text(c, kSignedSpec));
                    return EncryptionStatus{std::move(s)};
                }
                case 2: {
                    WF_TRY(auto s, struct_text(c, kEncryptedSpec));
                    return EncryptionStatus{s};
                }
                default: {
                    WF_TRY(auto s, struct_text(c, kSignedAndEncryptedSpec));
                    return EncryptionStatus{std::move(s)};
                }
            }
        });
}

void EncryptionStatusCodec::write(Writer& w, const EncryptionStatus& x) {
    std::string_view name = kEncryptionStatusNames[x.value.index()];
    if (auto* s = std::get_if<Signed>(&x.value)) {
        write_struct(w, name, *s, kSignedSpec);
    } else if (auto* e = std::get_if<Encrypted>(&x.value)) {
        write_struct(w, name, *e, kEncryptedSpec);
    } else if (auto* se = std::get_if<SignedAndEncrypted>(&x.value)) {
        write_struct(w, name, *se, kSignedAndEncryptedSpec);
    } else {
        w.string(name);
    }
}

}  // namespace wf
