// Table-driven readers: one field table gives a record its value reader (object and array
// forms) and its JSON-text reader, with the exact messages. Walks parsed values through the
// shape accessors of value.h, so it needs no JSON library either.
//
//     inline constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};
//     template <> struct json::DefaultCodec<Address> : json::RecordCodec<Address, kAddressSpec> {};
//
//     Decoded<Address> deserialize_address(const Value& v) {
//         return json::read_record(v, kAddressSpec);
//     }
//     Decoded<Address> deserialize_address_json(std::string_view text) {
//         return json::decode_json_text<json::DefaultCodec<Address>>(text);
//     }
//
// Object form: entries in ascending key order (parsed value) or text order (text); keys match
// byte for byte; unknown keys are passed over (in text, their value is still checked); a repeated
// key is "duplicate field"; missing required keys are reported after all present ones, in
// declaration order. Array form: elements in declaration order; too few gives "invalid length
// N, expected struct T with K elements" (N the field's position); too many gives "fewer elements
// in array" (parsed value) or "trailing characters" (text).
//
// Enumerations of unit variants: `UnitEnumCodec<E, kNames>` over an array of names indexed by
// the enumerator. Variants with data: write the variant reader with read_variant_value /
// read_variant_text below and plug it in with FnCodec.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/decode_error.h"
#include "json/record_fields.h"
#include "json/record_writer.h"
#include "json/text_reader.h"
#include "json/value.h"

namespace wf::json {

// ---------------------------------------------------------------------------------------------
// The reading halves of the template codecs (record_fields.h).

template <class Int, detail::FixedName Width>
Decoded<Int> IntCodec<Int, Width>::from_value(const Value& v) {
    if constexpr (std::is_unsigned_v<Int>) {
        WF_TRY(std::uint64_t n, read_unsigned(v, std::numeric_limits<Int>::max(), Width.view()));
        return static_cast<Int>(n);
    } else {
        WF_TRY(std::int64_t n, read_signed(v, std::numeric_limits<Int>::min(),
                                           std::numeric_limits<Int>::max(), Width.view()));
        return static_cast<Int>(n);
    }
}

template <class Int, detail::FixedName Width>
Decoded<Int> IntCodec<Int, Width>::from_text(TextReader& r) {
    if constexpr (std::is_unsigned_v<Int>) {
        WF_TRY(std::uint64_t n,
               read_unsigned_text(r, std::numeric_limits<Int>::max(), Width.view()));
        return static_cast<Int>(n);
    } else {
        WF_TRY(std::int64_t n, read_signed_text(r, std::numeric_limits<Int>::min(),
                                                std::numeric_limits<Int>::max(), Width.view()));
        return static_cast<Int>(n);
    }
}

template <class Inner>
auto OptionalCodec<Inner>::from_value(const Value& v) -> Decoded<type> {
    if (is_null(v)) return type();
    WF_TRY(auto x, Inner::from_value(v));
    return type(std::move(x));
}

template <class Inner>
auto OptionalCodec<Inner>::from_text(TextReader& r) -> Decoded<type> {
    WF_TRY(bool null, take_null_text(r));
    if (null) return type();
    WF_TRY(auto x, Inner::from_text(r));
    return type(std::move(x));
}

template <class Elem>
auto ListCodec<Elem>::from_value(const Value& v) -> Decoded<type> {
    if (!is_array(v)) return Err{invalid_type(describe_value(v), "a sequence")};
    type out;
    const std::size_t n = size_of(v);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        WF_TRY(auto x, Elem::from_value(element_at(v, i)));
        out.push_back(std::move(x));
    }
    return out;
}

template <class Elem>
auto ListCodec<Elem>::from_text(TextReader& r) -> Decoded<type> {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != '[') return Err{r.invalid_type_here("a sequence")};
    WF_TRY_VOID(r.enter());
    r.eat();
    Decoded<type> result = elements(r);
    r.leave();
    Status end = r.end_array();
    if (result && !end) return Err{std::move(end).error()};
    return r.fixed(std::move(result));
}

template <class Elem>
auto ListCodec<Elem>::elements(TextReader& r) -> Decoded<type> {
    type out;
    bool first = true;
    while (true) {
        WF_TRY(bool more, r.next_element(first));
        if (!more) return out;
        WF_TRY(auto x, Elem::from_text(r));
        out.push_back(std::move(x));
    }
}

// Tolerant reading, for texts whose members count only when they have the kind expected (the
// events of outside services, the listing of a stored message): a value of that kind is read by
// Inner; one of any other kind, null included, is passed over and gives none. Reads only.
template <class Inner, ValueKind Kind>
struct WhenKind {
    using type = std::optional<typename Inner::type>;
    static Decoded<type> from_value(const Value& v) requires ReadsValues<Inner> {
        if (!has_kind(v, Kind)) return type();
        WF_TRY(auto x, Inner::from_value(v));
        return type(std::move(x));
    }
    static Decoded<type> from_text(TextReader& r) requires ReadsText<Inner> {
        auto p = r.peek_after_whitespace();
        if (!p) return Err{r.error_at_next("EOF while parsing a value")};
        if (!opens_kind(*p, Kind)) {
            WF_TRY_VOID(r.skip_value());
            return type();
        }
        WF_TRY(auto x, Inner::from_text(r));
        return type(std::move(x));
    }
};

// ---------------------------------------------------------------------------------------------
// Records.

namespace detail {
// Which fields an object has given so far (records have at most 256 fields).
class FieldSet {
  public:
    explicit FieldSet(std::size_t count) {
        if (count > 256) std::abort();  // a field table this large is a programming error
    }
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }

  private:
    std::uint64_t words_[4] = {0, 0, 0, 0};
};

// After the last entry: the first required field not given, in declaration order.
template <class R>
Status settle_missing(const RecordSpec<R>& spec, const FieldSet& seen) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (!seen.test(i) && spec.fields[i].presence == Presence::Required)
            return Err{missing_field(spec.fields[i].key)};
    return {};
}

template <class R>
Decoded<R> record_entries_text(TextReader& r, const RecordSpec<R>& spec) {
    R out{};
    FieldSet seen(spec.fields.size());
    bool first = true;
    while (true) {
        WF_TRY(std::optional<std::string> key, r.next_key(first));
        if (!key) break;
        auto idx = identify_field(spec, *key);
        if (!idx) {
            WF_TRY_VOID(r.object_colon());
            WF_TRY_VOID(r.skip_value());
            continue;
        }
        if (seen.test(*idx)) return Err{duplicate_field(*key)};
        seen.set(*idx);
        WF_TRY_VOID(r.object_colon());
        WF_TRY_VOID(spec.fields[*idx].from_text(r, out));
    }
    WF_TRY_VOID(settle_missing(spec, seen));
    return out;
}

template <class R>
Decoded<R> record_elements_text(TextReader& r, const RecordSpec<R>& spec) {
    R out{};
    bool first = true;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        WF_TRY(bool more, r.next_element(first));
        if (more) {
            WF_TRY_VOID(spec.fields[i].from_text(r, out));
        } else if (spec.fields[i].presence != Presence::Defaulted) {
            return Err{invalid_length(i, with_elements(spec.expecting, spec.fields.size()))};
        }
    }
    return out;
}
}  // namespace detail

// Array form of a parsed value.
template <class R>
Decoded<R> read_record_seq(const Value& array, const RecordSpec<R>& spec) {
    R out{};
    const std::size_t n = size_of(array);
    std::size_t next = 0;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (next < n) {
            WF_TRY_VOID(spec.fields[i].from_value(element_at(array, next), out));
            ++next;
        } else if (spec.fields[i].presence != Presence::Defaulted) {
            return Err{invalid_length(i, with_elements(spec.expecting, spec.fields.size()))};
        }
    }
    if (next < n) return Err{invalid_length(n, "fewer elements in array")};
    return out;
}

// Object form of a parsed value.
template <class R>
Decoded<R> read_record_map(const Value& object, const RecordSpec<R>& spec) {
    R out{};
    detail::FieldSet seen(spec.fields.size());
    WF_TRY_VOID(for_each_entry(object, [&](std::string_view key, const Value& value) -> Status {
        auto idx = identify_field(spec, key);
        if (!idx) return {};
        if (seen.test(*idx)) return Err{duplicate_field(key)};
        seen.set(*idx);
        return spec.fields[*idx].from_value(value, out);
    }));
    WF_TRY_VOID(detail::settle_missing(spec, seen));
    return out;
}

// Value reader: an array to the array form, an object to the object form, anything else an
// invalid type expecting the record.
template <class R>
Decoded<R> read_record(const Value& v, const RecordSpec<R>& spec) {
    if (is_array(v)) return read_record_seq(v, spec);
    if (is_object(v)) return read_record_map(v, spec);
    return Err{invalid_type(describe_value(v), spec.expecting)};
}

// Reader of JSON text at the current place: "[" or "{" (one level of the budget).
template <class R>
Decoded<R> read_record_text(TextReader& r, const RecordSpec<R>& spec) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    const unsigned char open = *p;
    if (open != '[' && open != '{') return Err{r.invalid_type_here(spec.expecting)};
    WF_TRY_VOID(r.enter());
    r.eat();
    Decoded<R> result =
        open == '[' ? detail::record_elements_text(r, spec) : detail::record_entries_text(r, spec);
    r.leave();
    // The closing bracket is looked for even after a fault, so a fault of the record itself is
    // placed after it.
    Status end = open == '[' ? r.end_array() : r.end_object();
    if (result && !end) return Err{std::move(end).error()};
    return r.fixed(std::move(result));
}

template <class R, const RecordSpec<R>& Spec>
struct RecordCodec {
    using type = R;
    static Decoded<R> from_value(const Value& v) { return read_record(v, Spec); }
    static Decoded<R> from_text(TextReader& r) { return read_record_text(r, Spec); }
    static void write(Writer& w, const R& x) { write_record(w, x, Spec); }
};

// ---------------------------------------------------------------------------------------------
// Enumerations.

// A parsed value: `read(index, content)` gets the position of the named variant and its content
// (null for the string form); see unit_content / newtype_content / struct_content (value.h).
template <class T, class F>
Decoded<T> read_variant_value(const Value& v, std::span<const std::string_view> names, F&& read) {
    WF_TRY(VariantRef ref, split_variant(v));
    WF_TRY(std::size_t index, identify_variant(ref.name, names));
    return read(index, ref.content);
}

// Content checks in text; `content` is null for the string form.
Status unit_content_text(TextReader* content);           // null literal only ("unit")
Status newtype_content_text(const TextReader* content);  // needs content ("newtype variant")
Status struct_content_text(const TextReader* content);   // needs content ("struct variant")

// JSON text: a string is a bare name; "{" (one level) holds the name as its only key, then the
// content, then "}". `read(index, content)` reads the content from the reader (null for the
// string form). Unknown names are reported right after the name.
template <class T, class F>
Decoded<T> read_variant_text(TextReader& r, std::span<const std::string_view> names, F&& read) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p == '"') {
        r.eat();
        WF_TRY(std::string name, r.read_string_body());
        auto index = identify_variant(name, names);
        if (!index) return Err{r.error_here(std::move(index).error().message)};
        return r.fixed(read(*index, static_cast<TextReader*>(nullptr)));
    }
    if (*p != '{') return Err{r.error_at_next("expected value")};
    WF_TRY_VOID(r.enter());
    r.eat();
    auto q = r.peek_after_whitespace();
    if (!q) return Err{r.error_at_next("EOF while parsing a value")};
    if (*q != '"') return Err{r.invalid_type_here("variant identifier")};
    r.eat();
    WF_TRY(std::string name, r.read_string_body());
    auto index = identify_variant(name, names);
    if (!index) return Err{r.error_here(std::move(index).error().message)};
    WF_TRY_VOID(r.object_colon());
    auto result = r.fixed(read(*index, &r));
    if (!result) return result;
    r.leave();
    auto end = r.peek_after_whitespace();
    if (!end) return Err{r.error_here("EOF while parsing an object")};
    if (*end != '}') return Err{r.error_here("expected value")};
    r.eat();
    return result;
}

// An enumeration whose variants carry nothing: a name, or a one-key object holding null.
// Names[i] is the JSON word of the enumerator with value i.
template <class E, const auto& Names>
struct UnitEnumCodec {
    using type = E;
    static std::span<const std::string_view> names() { return Names; }
    static Decoded<E> from_value(const Value& v) {
        return read_variant_value<E>(v, names(), [](std::size_t i, const Value* c) -> Decoded<E> {
            WF_TRY_VOID(unit_content(c));
            return static_cast<E>(i);
        });
    }
    static Decoded<E> from_text(TextReader& r) {
        return read_variant_text<E>(r, names(), [](std::size_t i, TextReader* c) -> Decoded<E> {
            WF_TRY_VOID(unit_content_text(c));
            return static_cast<E>(i);
        });
    }
    static void write(Writer& w, E e) { w.string(Names[static_cast<std::size_t>(e)]); }
    static std::string_view name_of(E e) { return Names[static_cast<std::size_t>(e)]; }
};

// ---------------------------------------------------------------------------------------------
// Whole texts.

// Reads one text holding exactly one value of codec C (nesting budget 128).
template <class C>
Decoded<typename C::type> decode_json_text(std::string_view text) {
    return read_whole_text(text, [](TextReader& r) { return C::from_text(r); });
}

}  // namespace wf::json
