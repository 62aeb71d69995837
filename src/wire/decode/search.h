// Readers of the advanced-search filters (search_emails_advanced `filters`), the five message
// flags (update_email_flags `flags`) and the lists of text and of UUIDs that commands take
// (`emailIds`, `folderIds`, `references`, the settings lists).
//
// Filter keys are camelCase, flag keys single lower-case words, both matched exactly:
//
//     auto f = wire::deserialize_search_filters_input(args["filters"]);   // {} gives all none
//     auto flags = wire::deserialize_email_flags(args["flags"]);  // all five keys required
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/email.h"
#include "model/search_args.h"
#include "util/uuid.h"
#include "wire/decode/forms.h"

namespace wf::wire {

// Fourteen optional criteria; the array form needs all fourteen elements (null for none).
json::Decoded<SearchFiltersInput> deserialize_search_filters_input(const json::Value& v);
json::Decoded<SearchFiltersInput> deserialize_search_filters_input_seq(const json::Value& array);
json::Decoded<SearchFiltersInput> deserialize_search_filters_input_map(const json::Value& object);
std::optional<std::size_t> identify_search_filters_input_field(std::string_view key);

// seen, starred, answered, draft, deleted: all required, null refused.
json::Decoded<EmailFlags> deserialize_email_flags(const json::Value& v);
json::Decoded<EmailFlags> deserialize_email_flags_seq(const json::Value& array);
json::Decoded<EmailFlags> deserialize_email_flags_map(const json::Value& object);
std::optional<std::size_t> identify_email_flags_field(std::string_view key);

// An array of strings, kept in order with duplicates and empty texts ("a sequence" for another
// kind of value, "a string" for an element).
json::Decoded<std::vector<std::string>> deserialize_string_list(const json::Value& v);
// The elements of an array the caller has checked.
json::Decoded<std::vector<std::string>> collect_string_list(const json::Value& array);
// An array of UUID texts (resync_emails `emailIds`).
json::Decoded<std::vector<Uuid>> deserialize_uuid_list(const json::Value& v);

struct SearchFiltersInputForm {
    using type = SearchFiltersInput;
    static json::Decoded<SearchFiltersInput> from_value(const json::Value& v);
    static void write(json::Writer& w, const SearchFiltersInput& f);
};
struct StringListForm {
    using type = std::vector<std::string>;
    static json::Decoded<type> from_value(const json::Value& v);
    static void write(json::Writer& w, const type& list);
};
struct UuidListForm {
    using type = std::vector<Uuid>;
    static json::Decoded<type> from_value(const json::Value& v);
    static void write(json::Writer& w, const type& list);
};

}  // namespace wf::wire
