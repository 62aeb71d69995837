#include "wire/encode/stats.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

constexpr json::Field<StatsOverview> kOverviewFields[] = {
    out<&StatsOverview::total_messages>("totalMessages"),
    out<&StatsOverview::total_bytes>("totalBytes"),
    out<&StatsOverview::total_attachments>("totalAttachments"),
    out<&StatsOverview::total_attachment_bytes>("totalAttachmentBytes"),
    out<&StatsOverview::average_size_bytes>("averageSizeBytes"),
    out<&StatsOverview::accounts_count>("accountsCount"),
    out<&StatsOverview::folders_count>("foldersCount"),
};
constexpr json::RecordSpec<StatsOverview> kOverviewSpec{"struct StatsOverview", kOverviewFields};

constexpr json::Field<FolderSizeStat> kFolderSizeFields[] = {
    out<&FolderSizeStat::folder_id>("folderId"),
    out<&FolderSizeStat::folder_name>("folderName"),
    out<&FolderSizeStat::folder_path>("folderPath"),
    out<&FolderSizeStat::special>("special"),
    out<&FolderSizeStat::account_id>("accountId"),
    out<&FolderSizeStat::message_count>("messageCount"),
    out<&FolderSizeStat::total_bytes>("totalBytes"),
};
constexpr json::RecordSpec<FolderSizeStat> kFolderSizeSpec{"struct FolderSizeStat",
                                                           kFolderSizeFields};

constexpr json::Field<AttachmentCategoryStat> kCategoryFields[] = {
    out<&AttachmentCategoryStat::category>("category"),
    out<&AttachmentCategoryStat::count>("count"),
    out<&AttachmentCategoryStat::total_bytes>("totalBytes"),
};
constexpr json::RecordSpec<AttachmentCategoryStat> kCategorySpec{"struct AttachmentCategoryStat",
                                                                 kCategoryFields};

constexpr json::Field<AttachmentStat> kAttachmentStatFields[] = {
    out<&AttachmentStat::email_id>("emailId"),     out<&AttachmentStat::filename>("filename"),
    out<&AttachmentStat::mime_type>("mimeType"),   out<&AttachmentStat::size_bytes>("sizeBytes"),
    out<&AttachmentStat::from_email>("fromEmail"), out<&AttachmentStat::date>("date"),
};
constexpr json::RecordSpec<AttachmentStat> kAttachmentStatSpec{"struct AttachmentStat",
                                                               kAttachmentStatFields};

constexpr json::Field<SizeBucket> kBucketFields[] = {
    out<&SizeBucket::label>("label"),
    out<&SizeBucket::min_bytes>("minBytes"),
    out<&SizeBucket::max_bytes>("maxBytes"),
    out<&SizeBucket::count>("count"),
    out<&SizeBucket::total_bytes>("totalBytes"),
};
constexpr json::RecordSpec<SizeBucket> kBucketSpec{"struct SizeBucket", kBucketFields};

constexpr json::Field<DomainStat> kDomainFields[] = {
    out<&DomainStat::domain>("domain"),
    out<&DomainStat::message_count>("messageCount"),
    out<&DomainStat::total_bytes>("totalBytes"),
};
constexpr json::RecordSpec<DomainStat> kDomainSpec{"struct DomainStat", kDomainFields};

constexpr json::Field<SenderStat> kSenderStatFields[] = {
    out<&SenderStat::email>("email"),
    out<&SenderStat::display_name>("displayName"),
    out<&SenderStat::message_count>("messageCount"),
    out<&SenderStat::total_bytes>("totalBytes"),
};
constexpr json::RecordSpec<SenderStat> kSenderStatSpec{"struct SenderStat", kSenderStatFields};

constexpr json::Field<VolumePoint> kVolumeFields[] = {
    out<&VolumePoint::period>("period"),          out<&VolumePoint::inbox_count>("inboxCount"),
    out<&VolumePoint::sent_count>("sentCount"),   out<&VolumePoint::other_count>("otherCount"),
    out<&VolumePoint::inbox_bytes>("inboxBytes"), out<&VolumePoint::sent_bytes>("sentBytes"),
    out<&VolumePoint::other_bytes>("otherBytes"),
};
constexpr json::RecordSpec<VolumePoint> kVolumeSpec{"struct VolumePoint", kVolumeFields};

constexpr json::Field<LargeMessage> kLargeFields[] = {
    out<&LargeMessage::email_id>("emailId"),     out<&LargeMessage::subject>("subject"),
    out<&LargeMessage::from_email>("fromEmail"), out<&LargeMessage::date>("date"),
    out<&LargeMessage::size_bytes>("sizeBytes"), out<&LargeMessage::folder_path>("folderPath"),
};
constexpr json::RecordSpec<LargeMessage> kLargeSpec{"struct LargeMessage", kLargeFields};

}  // namespace

void Encoder<StatsOverview>::write(json::Writer& w, const StatsOverview& s) {
    json::write_record(w, s, kOverviewSpec);
}
void Encoder<FolderSizeStat>::write(json::Writer& w, const FolderSizeStat& s) {
    json::write_record(w, s, kFolderSizeSpec);
}
void Encoder<AttachmentCategoryStat>::write(json::Writer& w, const AttachmentCategoryStat& s) {
    json::write_record(w, s, kCategorySpec);
}
void Encoder<AttachmentStat>::write(json::Writer& w, const AttachmentStat& s) {
    json::write_record(w, s, kAttachmentStatSpec);
}
void Encoder<SizeBucket>::write(json::Writer& w, const SizeBucket& s) {
    json::write_record(w, s, kBucketSpec);
}
void Encoder<DomainStat>::write(json::Writer& w, const DomainStat& s) {
    json::write_record(w, s, kDomainSpec);
}
void Encoder<SenderStat>::write(json::Writer& w, const SenderStat& s) {
    json::write_record(w, s, kSenderStatSpec);
}
void Encoder<VolumePoint>::write(json::Writer& w, const VolumePoint& s) {
    json::write_record(w, s, kVolumeSpec);
}
void Encoder<LargeMessage>::write(json::Writer& w, const LargeMessage& s) {
    json::write_record(w, s, kLargeSpec);
}

}  // namespace wf::wire
