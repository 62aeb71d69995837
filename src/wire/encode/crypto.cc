#include "wire/encode/crypto.h"

#include "wire/encode/fields.h"

namespace wf::wire {
namespace {

using detail::out;

constexpr json::Field<PgpKeyInfo> kPgpFields[] = {
    out<&PgpKeyInfo::fingerprint>("fingerprint"),
    out<&PgpKeyInfo::email>("email"),
    out<&PgpKeyInfo::name>("name"),
    out<&PgpKeyInfo::creation_date>("creation_date"),
    out<&PgpKeyInfo::has_secret>("has_secret"),
    out<&PgpKeyInfo::unlocked>("unlocked"),
};
constexpr json::RecordSpec<PgpKeyInfo> kPgpSpec{"struct PgpKeyInfo", kPgpFields};

constexpr json::Field<SmimeCertInfo> kSmimeFields[] = {
    out<&SmimeCertInfo::fingerprint>("fingerprint"),
    out<&SmimeCertInfo::subject>("subject"),
    out<&SmimeCertInfo::email>("email"),
    out<&SmimeCertInfo::issuer>("issuer"),
    out<&SmimeCertInfo::not_before>("not_before"),
    out<&SmimeCertInfo::not_after>("not_after"),
    out<&SmimeCertInfo::has_private_key>("has_private_key"),
};
constexpr json::RecordSpec<SmimeCertInfo> kSmimeSpec{"struct SmimeCertInfo", kSmimeFields};

constexpr json::Field<DecryptedBody> kBodyFields[] = {
    out<&DecryptedBody::body_text>("body_text"),
    out<&DecryptedBody::body_html>("body_html"),
    out<&DecryptedBody::signature_valid>("signature_valid"),
    out<&DecryptedBody::signer_email>("signer_email"),
};
constexpr json::RecordSpec<DecryptedBody> kBodySpec{"struct DecryptedBody", kBodyFields};

}  // namespace

void Encoder<PgpKeyInfo>::write(json::Writer& w, const PgpKeyInfo& v) {
    json::write_record(w, v, kPgpSpec);
}
void Encoder<SmimeCertInfo>::write(json::Writer& w, const SmimeCertInfo& v) {
    json::write_record(w, v, kSmimeSpec);
}
void Encoder<DecryptedBody>::write(json::Writer& w, const DecryptedBody& v) {
    json::write_record(w, v, kBodySpec);
}

}  // namespace wf::wire
