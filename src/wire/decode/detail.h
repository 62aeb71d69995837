// Pieces the readers of this folder share, for their .cc files.
#pragma once

#include <span>
#include <string_view>

#include "json/record_reader.h"

namespace wf::wire::detail {

// The entries of an object standing for one enumeration value: exactly one, whose key names the
// variant and whose value is its content ("map with a single key" otherwise).
template <class F>
auto read_one_key_object(const json::Value& object, F&& read_variant)
    -> decltype(read_variant(std::string_view(), static_cast<const json::Value*>(nullptr))) {
    WF_TRY(json::VariantRef entry, json::split_single_entry(object));
    return read_variant(entry.name, entry.content);
}

// An enumeration value: a string is a bare name, an object goes to read_one_key_object, any
// other kind is "string or map".
template <class F>
auto read_enum_value(const json::Value& v, F&& read_variant)
    -> decltype(read_variant(std::string_view(), static_cast<const json::Value*>(nullptr))) {
    WF_TRY(json::VariantRef ref, json::split_variant(v));
    return read_variant(ref.name, ref.content);
}

}  // namespace wf::wire::detail

namespace wf::wire::detail {

// Codecs over parsed values only (for fields whose types are never read from text): null is
// none, anything else is read by Inner.
template <class Inner>
struct OptionalValue {
    using type = std::optional<typename Inner::type>;
    static json::Decoded<type> from_value(const json::Value& v) {
        if (json::is_null(v)) return type();
        WF_TRY(auto x, Inner::from_value(v));
        return type(std::move(x));
    }
    static void write(json::Writer& w, const type& x) {
        if (x)
            Inner::write(w, *x);
        else
            w.null();
    }
};

// An array read element by element ("a sequence" for another kind); the first failing element
// decides.
template <class Elem>
struct ListValue {
    using type = std::vector<typename Elem::type>;
    static json::Decoded<type> from_value(const json::Value& v) {
        if (!json::is_array(v))
            return Err{json::invalid_type(json::describe_value(v), "a sequence")};
        type out;
        const std::size_t n = json::size_of(v);
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            WF_TRY(auto x, Elem::from_value(json::element_at(v, i)));
            out.push_back(std::move(x));
        }
        return out;
    }
    static void write(json::Writer& w, const type& xs) {
        w.begin_array();
        for (const auto& x : xs) Elem::write(w, x);
        w.end_array();
    }
};

}  // namespace wf::wire::detail
