// Readers of the triage commands' arguments: an EmailCategory by its lower-case name
// ("personal", "newsletter", "marketing", "transactional"), letter case included.
#pragma once

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/email.h"

namespace wf::wire {

struct EmailCategoryForm {
    using type = EmailCategory;
    static json::Decoded<EmailCategory> from_value(const json::Value& v);
};

}  // namespace wf::wire
