// What the codec files of json_forms.h share: content readers and writers for enumeration
// variants that carry data, and the macros that define a codec over a field table or a list of
// names. For model/json_forms_*.cc only.
#pragma once

#include <string>
#include <string_view>

#include "json/record_reader.h"

namespace wf::forms_detail {

using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

template <class Codec>
Decoded<typename Codec::type> newtype_text(TextReader* content) {
    WF_TRY_VOID(json::newtype_content_text(content));
    return Codec::from_text(*content);
}

template <class Codec>
Decoded<typename Codec::type> newtype_value(const Value* content) {
    WF_TRY(const Value* v, json::newtype_content(content));
    return Codec::from_value(*v);
}

template <class R>
Decoded<R> struct_text(TextReader* content, const json::RecordSpec<R>& spec) {
    WF_TRY_VOID(json::struct_content_text(content));
    return json::read_record_text(*content, spec);
}

template <class R>
Decoded<R> struct_value(const Value* content, const json::RecordSpec<R>& spec) {
    WF_TRY(const Value* v, json::struct_content(content));
    return json::read_record(*v, spec);
}

template <class Codec>
void write_newtype(Writer& w, std::string_view name, const typename Codec::type& x) {
    w.begin_variant(name);
    Codec::write(w, x);
    w.end_variant();
}

template <class R>
void write_struct(Writer& w, std::string_view name, const R& x, const json::RecordSpec<R>& spec) {
    w.begin_variant(name);
    json::write_record(w, x, spec);
    w.end_variant();
}

using StringC = json::DefaultCodec<std::string>;

}  // namespace wf::forms_detail

// The three functions of a record's codec over its field table.
#define WF_DEFINE_RECORD_CODEC(Type, Name, Spec)                             \
    ::wf::json::Decoded<Type> Name::from_value(const ::wf::json::Value& v) { \
        return ::wf::json::read_record(v, Spec);                             \
    }                                                                        \
    ::wf::json::Decoded<Type> Name::from_text(::wf::json::TextReader& r) {   \
        return ::wf::json::read_record_text(r, Spec);                        \
    }                                                                        \
    void Name::write(::wf::json::Writer& w, const Type& x) {                 \
        ::wf::json::write_record(w, x, Spec);                                \
    }

// The three functions of a codec of an enumeration without data, over its names.
#define WF_DEFINE_UNIT_ENUM_CODEC(Type, Name, Names)                         \
    ::wf::json::Decoded<Type> Name::from_value(const ::wf::json::Value& v) { \
        return ::wf::json::UnitEnumCodec<Type, Names>::from_value(v);        \
    }                                                                        \
    ::wf::json::Decoded<Type> Name::from_text(::wf::json::TextReader& r) {   \
        return ::wf::json::UnitEnumCodec<Type, Names>::from_text(r);         \
    }                                                                        \
    void Name::write(::wf::json::Writer& w, const Type& x) {                 \
        ::wf::json::UnitEnumCodec<Type, Names>::write(w, x);                 \
    }
