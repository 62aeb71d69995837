#include "json/core_records.h"

#include "json/record_reader.h"

namespace wf {
namespace {

constexpr json::Field<ImapCapabilities> kCapabilityFields[] = {
    json::required<&ImapCapabilities::idle>("idle"),
    json::required<&ImapCapabilities::condstore>("condstore"),
    json::required<&ImapCapabilities::qresync>("qresync"),
    json::required<&ImapCapabilities::move>("move"),
    json::required<&ImapCapabilities::compress>("compress"),
    json::required<&ImapCapabilities::sort>("sort"),
    json::required<&ImapCapabilities::thread>("thread"),
    json::required<&ImapCapabilities::namespace_>("namespace"),
    json::required<&ImapCapabilities::id>("id"),
    json::required<&ImapCapabilities::esearch>("esearch"),
    json::required<&ImapCapabilities::literal_plus>("literal_plus"),
    json::required<&ImapCapabilities::sasl_ir>("sasl_ir"),
    json::required<&ImapCapabilities::special_use>("special_use"),
    json::required<&ImapCapabilities::gmail_extensions>("gmail_extensions"),
};
constexpr json::RecordSpec<ImapCapabilities> kCapabilitySpec{"struct ImapCapabilities",
                                                             kCapabilityFields};

constexpr json::Field<TokenResponse> kTokenFields[] = {
    json::required<&TokenResponse::access_token>("access_token"),
    json::optional_field<&TokenResponse::refresh_token>("refresh_token"),
    json::required<&TokenResponse::expires_in>("expires_in"),
    json::required<&TokenResponse::token_type>("token_type"),
    json::optional_field<&TokenResponse::id_token>("id_token"),
};
constexpr json::RecordSpec<TokenResponse> kTokenSpec{"struct TokenResponse", kTokenFields};

constexpr std::string_view kAvatarSourceWords[] = {"Contact", "GooglePeople", "Gravatar",
                                                   "Bimi",    "Favicon",      "Generated"};
using AvatarSourceCodec = json::UnitEnumCodec<AvatarSource, kAvatarSourceWords>;

constexpr json::Field<CacheMeta> kCacheMetaFields[] = {
    json::required<&CacheMeta::source, AvatarSourceCodec>("source"),
    json::required<&CacheMeta::mime_type>("mime_type"),
    json::required<&CacheMeta::fetched_at>("fetched_at"),
    json::required<&CacheMeta::ttl_secs>("ttl_secs"),
};
constexpr json::RecordSpec<CacheMeta> kCacheMetaSpec{"struct CacheMeta", kCacheMetaFields};

template <class R, const json::RecordSpec<R>& Spec>
json::Decoded<R> read_text(std::string_view text) {
    return json::decode_json_text<json::RecordCodec<R, Spec>>(text);
}

}  // namespace

std::string serialize_imap_capabilities(const ImapCapabilities& caps) {
    return json::to_json<ImapCapabilities, json::RecordCodec<ImapCapabilities, kCapabilitySpec>>(
        caps);
}

json::Decoded<TokenResponse> deserialize_token_response_json(std::string_view body) {
    return read_text<TokenResponse, kTokenSpec>(body);
}

std::string_view avatar_source_word(AvatarSource s) {
    return AvatarSourceCodec::name_of(s);
}

std::string serialize_cache_meta(const CacheMeta& meta) {
    return json::to_json<CacheMeta, json::RecordCodec<CacheMeta, kCacheMetaSpec>>(meta);
}

json::Decoded<CacheMeta> deserialize_cache_meta_json(std::string_view bytes) {
    return read_text<CacheMeta, kCacheMetaSpec>(bytes);
}

}  // namespace wf
