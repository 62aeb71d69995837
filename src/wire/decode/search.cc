/*
 * Maps the JSON of search filters, message flags and string or UUID lists to their C++ types and
 * back. Each record has one compile-time table of fields, wrapped in a spec, and every reader, key
 * lookup and writer of that record goes through that spec, so they agree on keys and order. The
 * lists go through one codec per element type. The form structs at the end hand their work to
 * these same functions and codecs.
 */
#include "wire/decode/search.h"

#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::Value;

using S = SearchFiltersInput;
using json::optional_field;
// The order is part of the wire format: the array form fills members by position, so element 0 is
// query and element 13 excludeShield. Moving or inserting a line changes what an existing array
// means, while the object form goes by key alone.
constexpr json::Field<S> kFilterFields[] = {
    optional_field<&S::query>("query"),
    optional_field<&S::from>("from"),
    optional_field<&S::to>("to"),
    optional_field<&S::subject>("subject"),
    optional_field<&S::after>("after"),
    optional_field<&S::before>("before"),
    optional_field<&S::has_attachment>("hasAttachment"),
    optional_field<&S::account_id>("accountId"),
    optional_field<&S::is_unread>("isUnread"),
    optional_field<&S::is_starred>("isStarred"),
    optional_field<&S::folder_id>("folderId"),
    optional_field<&S::folder_ids>("folderIds"),
    optional_field<&S::sort_asc>("sortAsc"),
    optional_field<&S::exclude_shield>("excludeShield"),
};
constexpr json::RecordSpec<S> kFilterSpec{"struct SearchFiltersInput", kFilterFields};

// With each flag required, an object that leaves one out is an error, not a message whose missing
// flag quietly becomes false.
constexpr json::Field<EmailFlags> kFlagFields[] = {
    json::required<&EmailFlags::seen>("seen"),
    json::required<&EmailFlags::starred>("starred"),
    json::required<&EmailFlags::answered>("answered"),
    json::required<&EmailFlags::draft>("draft"),
    json::required<&EmailFlags::deleted>("deleted"),
};
constexpr json::RecordSpec<EmailFlags> kFlagSpec{"struct EmailFlags", kFlagFields};

using Strings = json::ListCodec<json::StringCodec>;
using Uuids = json::ListCodec<json::UuidCodec>;

}  // namespace

Decoded<SearchFiltersInput> deserialize_search_filters_input(const Value& v) {
    return json::read_record(v, kFilterSpec);
}
Decoded<SearchFiltersInput> deserialize_search_filters_input_seq(const Value& array) {
    return json::read_record_seq(array, kFilterSpec);
}
Decoded<SearchFiltersInput> deserialize_search_filters_input_map(const Value& object) {
    return json::read_record_map(object, kFilterSpec);
}
std::optional<std::size_t> identify_search_filters_input_field(std::string_view key) {
    return json::identify_field(kFilterSpec, key);
}

Decoded<EmailFlags> deserialize_email_flags(const Value& v) {
    return json::read_record(v, kFlagSpec);
}
Decoded<EmailFlags> deserialize_email_flags_seq(const Value& array) {
    return json::read_record_seq(array, kFlagSpec);
}
Decoded<EmailFlags> deserialize_email_flags_map(const Value& object) {
    return json::read_record_map(object, kFlagSpec);
}
std::optional<std::size_t> identify_email_flags_field(std::string_view key) {
    return json::identify_field(kFlagSpec, key);
}

Decoded<std::vector<std::string>> deserialize_string_list(const Value& v) {
    return Strings::from_value(v);
}
// Runs the same codec as deserialize_string_list, so both give the same list and the same errors
// for the same value.
Decoded<std::vector<std::string>> collect_string_list(const Value& array) {
    return Strings::from_value(array);
}
Decoded<std::vector<Uuid>> deserialize_uuid_list(const Value& v) {
    return Uuids::from_value(v);
}

Decoded<SearchFiltersInput> SearchFiltersInputForm::from_value(const Value& v) {
    return deserialize_search_filters_input(v);
}
// Writes through the table the reader uses, so a filter set written here comes back under the same
// keys.
void SearchFiltersInputForm::write(json::Writer& w, const SearchFiltersInput& f) {
    json::write_record(w, f, kFilterSpec);
}

Decoded<StringListForm::type> StringListForm::from_value(const Value& v) {
    return deserialize_string_list(v);
}
void StringListForm::write(json::Writer& w, const type& list) {
    Strings::write(w, list);
}
Decoded<UuidListForm::type> UuidListForm::from_value(const Value& v) {
    return deserialize_uuid_list(v);
}
void UuidListForm::write(json::Writer& w, const type& list) {
    Uuids::write(w, list);
}

}  // namespace wf::wire
