#include "wire/encode/results.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

constexpr json::Field<FailedFolder> kFailedFolderFields[] = {
    out<&FailedFolder::path>("path"),
    out<&FailedFolder::error>("error"),
};
constexpr json::RecordSpec<FailedFolder> kFailedFolderSpec{"struct FailedFolder",
                                                           kFailedFolderFields};

constexpr json::Field<FailedAccount> kFailedAccountFields[] = {
    out<&FailedAccount::account_id>("account_id"),
    out<&FailedAccount::email>("email"),
    out<&FailedAccount::error>("error"),
    out<&FailedAccount::sign_in_again>("sign_in_again"),
    out<&FailedAccount::failed_folders>("failed_folders"),
};
constexpr json::RecordSpec<FailedAccount> kFailedAccountSpec{"struct FailedAccount",
                                                             kFailedAccountFields};

constexpr json::Field<SyncStats> kSyncStatsFields[] = {
    out<&SyncStats::folders_synced>("folders_synced"),
    out<&SyncStats::emails_fetched>("emails_fetched"),
    out<&SyncStats::junk_emails>("junk_emails"),
    out<&SyncStats::failed_accounts>("failed_accounts"),
};
constexpr json::RecordSpec<SyncStats> kSyncStatsSpec{"struct SyncStats", kSyncStatsFields};

constexpr json::Field<SearchCoverage> kSearchCoverageFields[] = {
    out<&SearchCoverage::matches>("matches"),
    out<&SearchCoverage::searched>("searched"),
    out<&SearchCoverage::headers_only>("headers_only"),
};
constexpr json::RecordSpec<SearchCoverage> kSearchCoverageSpec{"struct SearchCoverage",
                                                               kSearchCoverageFields};

constexpr json::Field<SmsAccountInfo> kSmsAccountFields[] = {
    out<&SmsAccountInfo::username>("username"),
    out<&SmsAccountInfo::points>("points"),
    out<&SmsAccountInfo::account_type>("account_type"),
};
constexpr json::RecordSpec<SmsAccountInfo> kSmsAccountSpec{"struct SmsAccountInfo",
                                                           kSmsAccountFields};

constexpr json::Field<SmsSettings> kSmsSettingsFields[] = {
    out<&SmsSettings::enabled>("enabled"),
    out<&SmsSettings::default_sender>("default_sender"),
    out<&SmsSettings::default_phone_prefix>("default_phone_prefix"),
    out<&SmsSettings::has_api_key>("has_api_key"),
};
constexpr json::RecordSpec<SmsSettings> kSmsSettingsSpec{"struct SmsSettings", kSmsSettingsFields};

constexpr json::Field<SmsSendResult> kSmsSendFields[] = {
    out<&SmsSendResult::success>("success"),
    out<&SmsSendResult::message_id>("message_id"),
    out<&SmsSendResult::error_code>("error_code"),
    out<&SmsSendResult::error_message>("error_message"),
};
constexpr json::RecordSpec<SmsSendResult> kSmsSendSpec{"struct SmsSendResult", kSmsSendFields};

constexpr json::Field<SmsHistoryEntry> kSmsHistoryFields[] = {
    out<&SmsHistoryEntry::id>("id"),
    out<&SmsHistoryEntry::recipients>("recipients"),
    out<&SmsHistoryEntry::message>("message"),
    out<&SmsHistoryEntry::sender>("sender"),
    out<&SmsHistoryEntry::message_type>("message_type"),
    out<&SmsHistoryEntry::flash>("flash"),
    out<&SmsHistoryEntry::fast>("fast"),
    out<&SmsHistoryEntry::scheduled_at>("scheduled_at"),
    out<&SmsHistoryEntry::sent_at>("sent_at"),
    out<&SmsHistoryEntry::success>("success"),
    out<&SmsHistoryEntry::message_id>("message_id"),
    out<&SmsHistoryEntry::error_code>("error_code"),
    out<&SmsHistoryEntry::error_message>("error_message"),
};
constexpr json::RecordSpec<SmsHistoryEntry> kSmsHistorySpec{"struct SmsHistoryEntry",
                                                            kSmsHistoryFields};

constexpr json::Field<SmsTemplate> kSmsTemplateFields[] = {
    out<&SmsTemplate::id>("id"),
    out<&SmsTemplate::name>("name"),
    out<&SmsTemplate::body>("body"),
    out<&SmsTemplate::created_at>("created_at"),
};
constexpr json::RecordSpec<SmsTemplate> kSmsTemplateSpec{"struct SmsTemplate", kSmsTemplateFields};

constexpr json::Field<DecryptedBody> kDecryptedFields[] = {
    out<&DecryptedBody::body_text>("body_text"),
    out<&DecryptedBody::body_html>("body_html"),
    out<&DecryptedBody::signature_valid>("signature_valid"),
    out<&DecryptedBody::signer_email>("signer_email"),
    out<&DecryptedBody::signer_key>("signer_key"),
    out<&DecryptedBody::simplified>("simplified"),
};
constexpr json::RecordSpec<DecryptedBody> kDecryptedSpec{"struct DecryptedBody", kDecryptedFields};

constexpr json::Field<AttachmentPayload> kAttachmentPayloadFields[] = {
    out<&AttachmentPayload::filename>("filename"),
    out<&AttachmentPayload::mime_type>("mimeType"),
    out<&AttachmentPayload::data>("data"),
    out<&AttachmentPayload::size>("size"),
};
constexpr json::RecordSpec<AttachmentPayload> kAttachmentPayloadSpec{"struct AttachmentPayload",
                                                                     kAttachmentPayloadFields};

constexpr json::Field<RemoteImage> kRemoteImageFields[] = {
    out<&RemoteImage::data_uri>("data_uri"),
    out<&RemoteImage::url>("url"),
};
constexpr json::RecordSpec<RemoteImage> kRemoteImageSpec{"struct RemoteImage", kRemoteImageFields};

constexpr json::Field<OpenedAttachment> kOpenedAttachmentFields[] = {
    out<&OpenedAttachment::path>("path"),
    out<&OpenedAttachment::opened>("opened"),
};
constexpr json::RecordSpec<OpenedAttachment> kOpenedAttachmentSpec{"struct OpenedAttachment",
                                                                   kOpenedAttachmentFields};

constexpr json::Field<AiKeyInfo> kAiKeyFields[] = {
    out<&AiKeyInfo::stored>("stored"),
    out<&AiKeyInfo::key_len>("key_len"),
    out<&AiKeyInfo::key_hint>("key_hint"),
};
constexpr json::RecordSpec<AiKeyInfo> kAiKeySpec{"struct AiKeyInfo", kAiKeyFields};

constexpr json::Field<LogLine> kLogLineFields[] = {
    out<&LogLine::timestamp>("timestamp"),
    out<&LogLine::level>("level"),
    out<&LogLine::target>("target"),
    out<&LogLine::message>("message"),
};
constexpr json::RecordSpec<LogLine> kLogLineSpec{"struct LogLine", kLogLineFields};

constexpr json::Field<LogPage> kLogPageFields[] = {
    out<&LogPage::lines>("lines"),
    out<&LogPage::total_lines>("total_lines"),
    out<&LogPage::has_more>("has_more"),
    out<&LogPage::filename>("filename"),
};
constexpr json::RecordSpec<LogPage> kLogPageSpec{"struct LogPage", kLogPageFields};

constexpr json::Field<TrackedEmail> kTrackedFields[] = {
    out<&TrackedEmail::id>("id"),
    out<&TrackedEmail::message_id>("message_id"),
    out<&TrackedEmail::tracking_id>("tracking_id"),
    out<&TrackedEmail::account_id>("account_id"),
    out<&TrackedEmail::subject>("subject"),
    out<&TrackedEmail::recipients>("recipients"),
    out<&TrackedEmail::sent_at>("sent_at"),
    out<&TrackedEmail::opened_at>("opened_at"),
    out<&TrackedEmail::open_count>("open_count"),
    out<&TrackedEmail::last_clicked_at>("last_clicked_at"),
    out<&TrackedEmail::click_count>("click_count"),
};
constexpr json::RecordSpec<TrackedEmail> kTrackedSpec{"struct TrackedEmail", kTrackedFields};

constexpr json::Field<ShownBody> kShownBodyFields[] = {
    out<&ShownBody::body_html>("body_html"),
    out<&ShownBody::simplified>("simplified"),
    out<&ShownBody::body_text>("body_text"),
};
constexpr json::RecordSpec<ShownBody> kShownBodySpec{"struct ShownBody", kShownBodyFields};

constexpr json::Field<AvatarResult> kAvatarFields[] = {
    out<&AvatarResult::email>("email"),
    out<&AvatarResult::source>("source"),
    out<&AvatarResult::image_data>("image_data"),
    out<&AvatarResult::mime_type>("mime_type"),
};
constexpr json::RecordSpec<AvatarResult> kAvatarSpec{"struct AvatarResult", kAvatarFields};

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

}  // namespace

void Encoder<FailedFolder>::write(json::Writer& w, const FailedFolder& f) {
    json::write_record(w, f, kFailedFolderSpec);
}
void Encoder<FailedAccount>::write(json::Writer& w, const FailedAccount& a) {
    json::write_record(w, a, kFailedAccountSpec);
}
void Encoder<SyncStats>::write(json::Writer& w, const SyncStats& s) {
    json::write_record(w, s, kSyncStatsSpec);
}
void Encoder<SearchCoverage>::write(json::Writer& w, const SearchCoverage& c) {
    json::write_record(w, c, kSearchCoverageSpec);
}
void Encoder<SmsAccountInfo>::write(json::Writer& w, const SmsAccountInfo& a) {
    json::write_record(w, a, kSmsAccountSpec);
}
void Encoder<SmsSettings>::write(json::Writer& w, const SmsSettings& s) {
    json::write_record(w, s, kSmsSettingsSpec);
}
void Encoder<SmsSendResult>::write(json::Writer& w, const SmsSendResult& r) {
    json::write_record(w, r, kSmsSendSpec);
}
void Encoder<SmsHistoryEntry>::write(json::Writer& w, const SmsHistoryEntry& e) {
    json::write_record(w, e, kSmsHistorySpec);
}
void Encoder<SmsTemplate>::write(json::Writer& w, const SmsTemplate& t) {
    json::write_record(w, t, kSmsTemplateSpec);
}
void Encoder<DecryptedBody>::write(json::Writer& w, const DecryptedBody& b) {
    json::write_record(w, b, kDecryptedSpec);
}
void Encoder<AttachmentPayload>::write(json::Writer& w, const AttachmentPayload& p) {
    json::write_record(w, p, kAttachmentPayloadSpec);
}
void Encoder<RemoteImage>::write(json::Writer& w, const RemoteImage& i) {
    json::write_record(w, i, kRemoteImageSpec);
}

void Encoder<OpenedAttachment>::write(json::Writer& w, const OpenedAttachment& a) {
    json::write_record(w, a, kOpenedAttachmentSpec);
}
void Encoder<AiKeyInfo>::write(json::Writer& w, const AiKeyInfo& k) {
    json::write_record(w, k, kAiKeySpec);
}
void Encoder<LogLine>::write(json::Writer& w, const LogLine& l) {
    json::write_record(w, l, kLogLineSpec);
}
void Encoder<LogPage>::write(json::Writer& w, const LogPage& p) {
    json::write_record(w, p, kLogPageSpec);
}
void Encoder<TrackedEmail>::write(json::Writer& w, const TrackedEmail& t) {
    json::write_record(w, t, kTrackedSpec);
}
void Encoder<AppSettings>::write(json::Writer& w, const AppSettings& s) {
    write_app_settings(w, s);
}
void Encoder<AvatarSource>::write(json::Writer& w, const AvatarSource& s) {
    w.string(avatar_source_word(s));
}
void Encoder<ShownBody>::write(json::Writer& w, const ShownBody& b) {
    json::write_record(w, b, kShownBodySpec);
}

void Encoder<AvatarResult>::write(json::Writer& w, const AvatarResult& a) {
    json::write_record(w, a, kAvatarSpec);
}
void Encoder<PgpKeyInfo>::write(json::Writer& w, const PgpKeyInfo& k) {
    json::write_record(w, k, kPgpSpec);
}
void Encoder<SmimeCertInfo>::write(json::Writer& w, const SmimeCertInfo& c) {
    json::write_record(w, c, kSmimeSpec);
}

}  // namespace wf::wire
