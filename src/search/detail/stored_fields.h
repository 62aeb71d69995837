// The values a hit can read back (email_id, subject, from_email, date), as the document data
// holds them: a tag byte, then the fields, compressed with zstd when that makes them smaller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf::search::detail {

struct StoredFields {
    std::string email_id;
    std::string subject;
    std::string from_email;
    std::int64_t date = 0;
    friend bool operator==(const StoredFields&, const StoredFields&) = default;
};

std::string encode_stored_fields(const StoredFields& fields);
// None for data this code did not write (an unknown tag, a truncated or damaged text).
std::optional<StoredFields> decode_stored_fields(std::string_view data);

}  // namespace wf::search::detail
