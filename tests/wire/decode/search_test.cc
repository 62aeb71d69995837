// Search filters, message flags and the lists of text and UUIDs: the golden table.
#include "wire/decode/search.h"

#include "wire/decode/golden.h"

namespace wf::wire {
namespace {

using testing::GoldenCase;

// Ties the reader name in the first column of each golden case to the function that decodes that
// record and the form that writes the result back as JSON. A case passes through name, decoder and
// form, and the outcome is compared as text: a decoded value stands after "= ", a refusal is the
// bare error message. The key matchers, which say which place a key has in a record, are tested
// separately.
const std::map<std::string, testing::Reader>& search_readers() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid while the table runs.
    static const std::map<std::string, testing::Reader> r = {
        {"search_filters",
         testing::value_reader<SearchFiltersInputForm>(deserialize_search_filters_input)},
        {"email_flags", testing::value_reader<EmailFlagsForm>(deserialize_email_flags)},
        {"string_list", testing::value_reader<StringListForm>(deserialize_string_list)},
        {"uuid_list", testing::value_reader<UuidListForm>(deserialize_uuid_list)},
    };
    return r;
}

// A macro and not a constant, because the cases join it to "= " by literal concatenation, which
// works on literals alone. The 14 keys stand in the order of the array form, so a new filter field
// changes this text, the array cases and the lengths 13 and 15 below.
#define NONE14 \
    R"({"query":null,"from":null,"to":null,"subject":null,"after":null,"before":null,"hasAttachment":null,"accountId":null,"isUnread":null,"isStarred":null,"folderId":null,"folderIds":null,"sortAsc":null,"excludeShield":null})"

// Absent, null and unknown keys leave filters null, and keys match by exact case: "Query" is
// ignored like "limit". An array must hold exactly 14 values. With sortAsc 1 and query 2 the error
// names the 2, since query sorts first whatever the order in the text. EmailFlags needs all five
// flags, and a wrong value is reported ahead of a missing one: "deleted":null beats the absent
// starred. Lists keep order, duplicates and empty strings, while a UUID in upper case without
// hyphens comes out hyphenated in lower case.
constexpr GoldenCase kSearchCases[] = {
    // SearchFiltersInput.
    {"search_filters", "{}", "= " NONE14},
    {"search_filters", R"({"query":null,"sortAsc":null,"Query":"x","limit":50})", "= " NONE14},
    {"search_filters", R"({"accountId":"abc","folderIds":[]})",
     R"(= {"query":null,"from":null,"to":null,"subject":null,"after":null,"before":null,"hasAttachment":null,"accountId":"abc","isUnread":null,"isStarred":null,"folderId":null,"folderIds":[],"sortAsc":null,"excludeShield":null})"},
    {"search_filters", R"({"after":"2024-05-01","before":"yesterday","query":""})",
     R"(= {"query":"","from":null,"to":null,"subject":null,"after":"2024-05-01","before":"yesterday","hasAttachment":null,"accountId":null,"isUnread":null,"isStarred":null,"folderId":null,"folderIds":null,"sortAsc":null,"excludeShield":null})"},
    {"search_filters",
     R"(["q","f","t","s","a","b",true,"acc",false,true,"fold",["x","x",""],false,true])",
     R"(= {"query":"q","from":"f","to":"t","subject":"s","after":"a","before":"b","hasAttachment":true,"accountId":"acc","isUnread":false,"isStarred":true,"folderId":"fold","folderIds":["x","x",""],"sortAsc":false,"excludeShield":true})"},
    {"search_filters", "[null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
     "= " NONE14},
    {"search_filters", "[null,null,null,null,null,null,null,null,null,null,null,null,null]",
     "invalid length 13, expected struct SearchFiltersInput with 14 elements"},
    {"search_filters",
     "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
     "invalid length 15, expected fewer elements in array"},
    {"search_filters", R"({"folderIds":["a",1]})", "invalid type: integer `1`, expected a string"},
    {"search_filters", R"({"folderIds":"a"})", "invalid type: string \"a\", expected a sequence"},
    {"search_filters", R"({"sortAsc":1,"query":2})",
     "invalid type: integer `2`, expected a string"},
    {"search_filters", R"({"isUnread":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    {"search_filters", R"("from:bob")",
     "invalid type: string \"from:bob\", expected struct SearchFiltersInput"},
    {"search_filters", "null", "invalid type: null, expected struct SearchFiltersInput"},

    // EmailFlags.
    {"email_flags",
     R"({"seen":true,"starred":false,"answered":true,"draft":false,"deleted":false,"flagged":true})",
     R"(= {"seen":true,"starred":false,"answered":true,"draft":false,"deleted":false})"},
    {"email_flags", "{}", "missing field `seen`"},
    {"email_flags", R"({"seen":true})", "missing field `starred`"},
    {"email_flags", R"({"seen":true,"starred":true,"answered":true,"draft":true})",
     "missing field `deleted`"},
    {"email_flags", R"({"seen":true,"deleted":null})", "invalid type: null, expected a boolean"},
    {"email_flags", R"({"seen":1,"starred":true,"answered":true,"draft":true,"deleted":true})",
     "invalid type: integer `1`, expected a boolean"},
    {"email_flags", R"({"Seen":true,"starred":true,"answered":true,"draft":true,"deleted":true})",
     "missing field `seen`"},
    {"email_flags", "[true,false,false,false,false]",
     R"(= {"seen":true,"starred":false,"answered":false,"draft":false,"deleted":false})"},
    {"email_flags", "[true,false,false,false]",
     "invalid length 4, expected struct EmailFlags with 5 elements"},
    {"email_flags", "[true,false,false,false,false,false]",
     "invalid length 6, expected fewer elements in array"},
    {"email_flags", "null", "invalid type: null, expected struct EmailFlags"},

    // Lists.
    {"string_list", R"(["b","a","b",""])", R"(= ["b","a","b",""])"},
    {"string_list", "[]", "= []"},
    {"string_list", R"("a")", "invalid type: string \"a\", expected a sequence"},
    {"string_list", R"(["a",null])", "invalid type: null, expected a string"},
    {"uuid_list", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","67E5504410B1426F9247BB680E5FE0C8"])",
     R"(= ["67e55044-10b1-426f-9247-bb680e5fe0c8","67e55044-10b1-426f-9247-bb680e5fe0c8"])"},
    {"uuid_list", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",7])",
     "invalid type: integer `7`, expected a formatted UUID string"},
    {"uuid_list", R"(["67e55044-10b1-426f-9247"])",
     "UUID parsing failed: invalid group count: expected 5, found 4"},
    {"uuid_list", "{}", "invalid type: map, expected a sequence"},
};

// A new record needs its entry in search_readers() before a case can name it.
TEST(SearchAndFlags, GoldenTable) {
    testing::run_golden(search_readers(), kSearchCases);
}

// A matcher returns the zero-based place of a key, the same place its value has in the array form:
// excludeShield is the last of 14, hence 13.
TEST(SearchAndFlags, KeyMatchers) {
    EXPECT_EQ(identify_search_filters_input_field("excludeShield"), 13u);
    // The snake_case spelling is no alias; a name that matches no field gives nullopt.
    EXPECT_EQ(identify_search_filters_input_field("exclude_shield"), std::nullopt);
    EXPECT_EQ(identify_email_flags_field("deleted"), 4u);
    // The golden case for EmailFlags carries this same extra key, and it leaves no trace in the
    // result.
    EXPECT_EQ(identify_email_flags_field("flagged"), std::nullopt);
}

}  // namespace
}  // namespace wf::wire
