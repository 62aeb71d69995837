#include "wire/decode/triage.h"

#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

constexpr std::string_view kCategoryNames[] = {"personal", "newsletter", "marketing",
                                               "transactional"};

json::Decoded<EmailCategory> read_category_variant(std::string_view name,
                                                   const json::Value* content) {
    WF_TRY(std::size_t index, json::identify_variant(name, kCategoryNames));
    WF_TRY_VOID(json::unit_content(content));
    return static_cast<EmailCategory>(index);
}

}  // namespace

json::Decoded<EmailCategory> EmailCategoryForm::from_value(const json::Value& v) {
    return detail::read_enum_value(v, read_category_variant);
}

}  // namespace wf::wire
