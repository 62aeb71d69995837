#include "search/detail/schema.h"

namespace wf::search::detail {
namespace {

std::string_view kind_name(FieldKind k) {
    switch (k) {
        case FieldKind::UniqueId:
            return "id";
        case FieldKind::Text:
            return "text";
        case FieldKind::Date:
            return "date";
        case FieldKind::Flag:
            return "flag";
        case FieldKind::Keyword:
            return "keyword";
    }
    return "?";
}

}  // namespace

std::string schema_signature() {
    std::string out = std::to_string(kAnalysisVersion);
    for (const FieldSpec& f : kSchema) {
        out += ';';
        out += f.name;
        out += '=';
        out += f.prefix;
        out += '/';
        out += kind_name(f.kind);
        if (f.stored) out += "/stored";
    }
    return out;
}

}  // namespace wf::search::detail
