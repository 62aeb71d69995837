// For the writers' .cc files only: write-only field tables over json::RecordSpec.
//
//     constexpr json::Field<Folder> kFolderFields[] = {
//         out<&Folder::id>("id"),                 // Uuid: json's writer for it
//         out<&Folder::special>("special"),       // optional<SpecialFolder>: Encoder, or null
//     };
//
// A member is written by Encoder<T> when there is one, else by json::DefaultCodec<T> (the column
// codecs of model/json_forms.h; text, numbers, booleans, identifiers, instants, dates, lists and
// optionals of those). Only the write
// direction is instantiated.
#pragma once

#include <string_view>
#include <type_traits>
#include <variant>

#include "json/record_fields.h"
#include "json/record_writer.h"
#include "wire/encode/encoder.h"

namespace wf::wire::detail {

template <class T>
struct DefaultWriter {
    using type = T;
    static void write(json::Writer& w, const T& x) { write_value(w, x); }
};

template <class C>
struct WriteOnly {
    using type = typename C::type;
    static void write(json::Writer& w, const type& x) { C::write(w, x); }
};

template <auto Member, class C = DefaultWriter<json::detail::MemberType<Member>>>
constexpr auto out(std::string_view key) {
    return json::field<Member, WriteOnly<C>>(key, json::Presence::Required);
}

// A unit-variant enumeration written by its name: Names[i] for the enumerator of value i.
template <class E, const auto& Names>
void write_name(json::Writer& w, E e) {
    w.string(Names[static_cast<std::size_t>(e)]);
}

// std::visit over lambdas.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace wf::wire::detail
