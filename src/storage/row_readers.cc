#include "storage/row_readers.h"

namespace wf::storage {

Result<std::pair<Uuid, std::string>, SqlError> map_older_email_row(const Row& row) {
    WF_TRY(Uuid id, row.uuid(0));
    WF_TRY(std::string date, row.text(1));
    return std::pair<Uuid, std::string>(id, std::move(date));
}

Result<ContactEmailRef, SqlError> map_contact_email_ref_row(const Row& row) {
    ContactEmailRef r;
    WF_TRY(r.id, row.text(0));
    WF_TRY(r.subject, row.text(1));
    WF_TRY(r.date, row.text(2));
    WF_TRY(r.from_address, row.text(3));
    WF_TRY(r.snippet, row.text(4));
    return r;
}

Result<ContactGroupRow, SqlError> map_contact_group_row(const Row& row) {
    ContactGroupRow g;
    WF_TRY(g.id, row.text(0));
    WF_TRY(g.account_id, row.text(1));
    WF_TRY(g.name, row.text(2));
    WF_TRY(g.created_at, row.text(3));
    WF_TRY(g.member_count, row.u32(4));
    return g;
}

Result<std::string, SqlError> map_remote_event_id_row(const Row& row) {
    return row.text(0);
}

Result<SizeBucketRow, SqlError> read_size_bucket_row(const Row& row) {
    SizeBucketRow b;
    WF_TRY(b.bucket, row.u32(0));
    WF_TRY(b.count, row.u32(1));
    WF_TRY(b.total_bytes, row.u64(2));
    return b;
}

}  // namespace wf::storage
