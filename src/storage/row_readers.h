// Row readers of the storage layer: each turns one result row, read by column position in the
// order of its SELECT list, into one record or one failure of the statement layer. A stored
// value that cannot be converted fails its row; it never ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/account.h"
#include "model/contact.h"
#include "model/folder.h"
#include "storage/database.h"
#include "util/uuid.h"

namespace wf::storage {

// ---- accounts and folders ----

// "SELECT <kAccountColumns> FROM accounts …": id, name, email, incoming_config, outgoing_config,
// signature, is_default, auth_method, calendar_config, calendar_enabled.
inline constexpr std::string_view kAccountColumns =
    "id, name, email, incoming_config, outgoing_config, signature, is_default, auth_method, "
    "calendar_config, calendar_enabled";
// "SELECT <kFolderColumns> FROM folders …".
inline constexpr std::string_view kFolderColumns =
    "id, account_id, name, path, special_type, unread_count, total_count, parent_id, delimiter";

// The ten account columns. An unreadable or invalid auth_method is Password; an invalid
// calendar_config is none; an unreadable calendar_enabled is false.
Result<Account, SqlError> map_account_row(const Row& row);
// The same, with the identifier the caller asked for in place of column 0 (not read).
Result<Account, SqlError> map_account_row_with_id(const Row& row, const Uuid& id);

// The nine folder columns; a special_type that is not a valid role is none.
Result<Folder, SqlError> map_folder_row(const Row& row);

// ---- messages, contacts, calendar, statistics ----

// "SELECT id, date FROM emails …": the identifier and the stored date text, unparsed.
Result<std::pair<Uuid, std::string>, SqlError> map_older_email_row(const Row& row);

// Five required texts: id, subject, date, from_address, snippet.
Result<ContactEmailRef, SqlError> map_contact_email_ref_row(const Row& row);

// A contact group as the query gives it; the store parses the two identifiers.
struct ContactGroupRow {
    std::string id;
    std::string account_id;
    std::string name;
    std::string created_at;
    std::uint32_t member_count = 0;
    friend bool operator==(const ContactGroupRow&, const ContactGroupRow&) = default;
};
Result<ContactGroupRow, SqlError> map_contact_group_row(const Row& row);

// The remote_id text of one event.
Result<std::string, SqlError> map_remote_event_id_row(const Row& row);

// One size bucket of the size distribution: bucket number, message count, total bytes.
struct SizeBucketRow {
    std::uint32_t bucket = 0;
    std::uint32_t count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const SizeBucketRow&, const SizeBucketRow&) = default;
};
Result<SizeBucketRow, SqlError> read_size_bucket_row(const Row& row);

// Column 0 as an unsigned 32-bit count (the COUNT(*) queries).
inline Result<std::uint32_t, SqlError> read_u32_column0(const Row& row) {
    return row.u32(0);
}

}  // namespace wf::storage
