// Writing records over their field tables: keys in declaration order, every key present (but
// those of omitted_at_default fields at their default), an absent value as null. Names no JSON
// library and no reader.
//
//     std::string text = json::to_json(address);                // {"name":null,"email":"a@b"}
#pragma once

#include <string>
#include <string_view>

#include "json/record_fields.h"
#include "json/writer.h"

namespace wf::json {

// The fields alone, in declaration order, inside an object the caller has opened (tag-key
// records write their tag first).
template <class R>
void write_record_fields(Writer& w, const R& record, const RecordSpec<R>& spec) {
    for (const auto& f : spec.fields) {
        if (f.written && !f.written(record)) continue;
        w.key(f.key);
        f.write(w, record);
    }
}

template <class R>
void write_record(Writer& w, const R& record, const RecordSpec<R>& spec) {
    w.begin_object();
    write_record_fields(w, record, spec);
    w.end_object();
}

// {"<tag_key>":"<tag>", fields...}
template <class R>
void write_tagged_record(Writer& w, std::string_view tag_key, std::string_view tag, const R& record,
                         const RecordSpec<R>& spec) {
    w.begin_object();
    w.key(tag_key);
    w.string(tag);
    write_record_fields(w, record, spec);
    w.end_object();
}

template <class T, class C = DefaultCodec<T>>
std::string to_json(const T& value, Writer::Style style = Writer::Style::Compact) {
    Writer w(style);
    C::write(w, value);
    return std::move(w).take();
}

}  // namespace wf::json
