// Pieces the readers of this folder share; include in .cc files only (pulls in nlohmann/json).
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "json/record.h"

namespace wf::wire::detail {

// The entries of an object standing for one enumeration value: exactly one, whose key names the
// variant and whose value is its content ("map with a single key" otherwise).
template <class F>
auto read_one_key_object(const json::Value& object, F&& read_variant)
    -> decltype(read_variant(std::string_view(), static_cast<const json::Value*>(nullptr))) {
    if (!object.is_object() || object.size() != 1)
        return Err{json::invalid_value(json::kFoundMap, "map with a single key")};
    auto it = object.begin();
    return read_variant(std::string_view(it.key()), &it.value());
}

// An enumeration value: a string is a bare name, an object goes to read_one_key_object, any
// other kind is "string or map".
template <class F>
auto read_enum_value(const json::Value& v, F&& read_variant)
    -> decltype(read_variant(std::string_view(), static_cast<const json::Value*>(nullptr))) {
    if (v.is_string()) return read_variant(v.get_ref<const std::string&>(), nullptr);
    if (v.is_object()) return read_one_key_object(v, read_variant);
    return Err{json::invalid_type(json::describe_value(v), "string or map")};
}

}  // namespace wf::wire::detail

namespace wf::wire::detail {

// Codecs over parsed values only (for fields whose types are never read from text): null is
// none, anything else is read by Inner.
template <class Inner>
struct OptionalValue {
    using type = std::optional<typename Inner::type>;
    static json::Decoded<type> from_value(const json::Value& v) {
        if (v.is_null()) return type();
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
        if (!v.is_array()) return Err{json::invalid_type(json::describe_value(v), "a sequence")};
        type out;
        out.reserve(v.size());
        for (const json::Value& e : v) {
            WF_TRY(auto x, Elem::from_value(e));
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
