// Table-driven readers and writers: one field table gives a record its value reader (object and
// array forms), its JSON-text reader and its writer, with the exact messages.
//
// A codec is a type with `using type = T;` and up to three static functions:
//     static Decoded<T> from_value(const Value&);     // from a parsed value (command arguments)
//     static Decoded<T> from_text(TextReader&);        // straight from JSON text
//     static void write(Writer&, const T&);
// The codecs of std::string, bool, the integers, double, Uuid, Instant, CivilDate,
// std::optional<T>, std::vector<T> and std::map<std::string, std::string> are found through
// DefaultCodec<T>; specialise DefaultCodec for your records and enumerations.
//
// A record (Address with an optional name and a required e-mail):
//
//     struct Address { std::optional<std::string> name; std::string email; };
//
//     inline constexpr json::Field<Address> kAddressFields[] = {
//         json::optional_field<&Address::name>("name"),   // absent: none; array form: required
//         json::required<&Address::email>("email"),
//     };
//     inline constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};
//     template <> struct json::DefaultCodec<Address> : json::RecordCodec<Address, kAddressSpec> {};
//
//     Decoded<Address> deserialize_address(const Value& v) { return json::read_record(v,
//     kAddressSpec); } Decoded<Address> deserialize_address_json(std::string_view text) {
//         return json::decode_json_text<json::DefaultCodec<Address>>(text);
//     }
//     std::string text = json::to_json(address);                // {"name":null,"email":"a@b"}
//
// Presence: required (absent: "missing field"), optional (absent: none; the member must default
// to none; the array form still needs its element, null giving none) and defaulted (absent in
// either form: the member's default initializer stands, so the record's defaults are its
// fill-ins). A defaulted or required field given null is read by its type like any other value.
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
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wf::json {

// ---------------------------------------------------------------------------------------------
// Codecs of the plain types.

struct StringCodec {
    using type = std::string;
    static Decoded<type> from_value(const Value& v) { return read_string(v); }
    static Decoded<type> from_text(TextReader& r) { return read_string_text(r); }
    static void write(Writer& w, const type& s) { w.string(s); }
};

struct BoolCodec {
    using type = bool;
    static Decoded<type> from_value(const Value& v) { return read_bool(v); }
    static Decoded<type> from_text(TextReader& r) { return read_bool_text(r); }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

namespace detail {
template <std::size_t N>
struct FixedName {
    char text[N];
    constexpr FixedName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};
}  // namespace detail

// An integer of type Int read and written with the width's name in messages.
template <class Int, detail::FixedName Width>
struct IntCodec {
    using type = Int;
    static Decoded<type> from_value(const Value& v) {
        if constexpr (std::is_unsigned_v<Int>) {
            WF_TRY(std::uint64_t n,
                   read_unsigned(v, std::numeric_limits<Int>::max(), Width.view()));
            return static_cast<Int>(n);
        } else {
            WF_TRY(std::int64_t n, read_signed(v, std::numeric_limits<Int>::min(),
                                               std::numeric_limits<Int>::max(), Width.view()));
            return static_cast<Int>(n);
        }
    }
    static Decoded<type> from_text(TextReader& r) {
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
    static void write(Writer& w, Int n) {
        if constexpr (std::is_unsigned_v<Int>)
            w.u64(n);
        else
            w.i64(n);
    }
};
using U8Codec = IntCodec<std::uint8_t, "u8">;
using U16Codec = IntCodec<std::uint16_t, "u16">;
using U32Codec = IntCodec<std::uint32_t, "u32">;
using U64Codec = IntCodec<std::uint64_t, "u64">;
using UsizeCodec = IntCodec<std::uint64_t, "usize">;  // an unsigned size argument
using I32Codec = IntCodec<std::int32_t, "i32">;
using I64Codec = IntCodec<std::int64_t, "i64">;

struct F64Codec {
    using type = double;
    static Decoded<type> from_value(const Value& v) { return read_f64(v); }
    static Decoded<type> from_text(TextReader& r) { return read_f64_text(r); }
    static void write(Writer& w, double d) { w.f64(d); }
};

struct UuidCodec {
    using type = Uuid;
    static Decoded<type> from_value(const Value& v) { return read_uuid(v); }
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const Uuid& id) { w.string(id.to_string()); }
};

struct DateTimeCodec {
    using type = Instant;
    static Decoded<type> from_value(const Value& v) { return read_datetime(v); }
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const Instant& t) { w.string(format_rfc3339(t, UtcSuffix::Z)); }
};

struct DateCodec {
    using type = CivilDate;
    static Decoded<type> from_value(const Value& v) { return read_date(v); }
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const CivilDate& d) { w.string(format_date(d)); }
};

// null is none; anything else is read by Inner.
template <class Inner>
struct OptionalCodec {
    using type = std::optional<typename Inner::type>;
    static Decoded<type> from_value(const Value& v) {
        if (v.is_null()) return type();
        WF_TRY(auto x, Inner::from_value(v));
        return type(std::move(x));
    }
    static Decoded<type> from_text(TextReader& r) {
        WF_TRY(bool is_null, take_null_text(r));
        if (is_null) return type();
        WF_TRY(auto x, Inner::from_text(r));
        return type(std::move(x));
    }
    static void write(Writer& w, const type& x) {
        if (x)
            Inner::write(w, *x);
        else
            w.null();
    }
};

// An array read element by element; the first failing element decides ("a sequence" for another
// kind of value).
template <class Elem>
struct ListCodec {
    using type = std::vector<typename Elem::type>;
    static Decoded<type> from_value(const Value& v) {
        if (!v.is_array()) return Err{invalid_type(describe_value(v), "a sequence")};
        type out;
        out.reserve(v.size());
        for (const Value& e : v) {
            WF_TRY(auto x, Elem::from_value(e));
            out.push_back(std::move(x));
        }
        return out;
    }
    static Decoded<type> from_text(TextReader& r) {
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
    static void write(Writer& w, const type& xs) {
        w.begin_array();
        for (const auto& x : xs) Elem::write(w, x);
        w.end_array();
    }

  private:
    static Decoded<type> elements(TextReader& r) {
        type out;
        bool first = true;
        while (true) {
            WF_TRY(bool more, r.next_element(first));
            if (!more) return out;
            WF_TRY(auto x, Elem::from_text(r));
            out.push_back(std::move(x));
        }
    }
};

// A JSON object whose values are all strings ("a map" for another kind, "a string" for a
// value). A key repeated in text keeps its last value. Written in key order.
struct StringMapCodec {
    using type = std::map<std::string, std::string>;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const type& m);
};

// A JSON text written elsewhere, returned as it is (write only).
struct RawJson {
    std::string text;
};
struct RawJsonCodec {
    using type = RawJson;
    static void write(Writer& w, const RawJson& j) { w.raw(j.text); }
};

// Plugs hand-written functions into tables: FnCodec<T, &read, &read_json, &write>; pass
// nullptr for a direction the type does not have.
template <class T, auto FromValue, auto FromText, auto Write>
struct FnCodec {
    using type = T;
    static Decoded<T> from_value(const Value& v) requires(
        !std::is_null_pointer_v<decltype(FromValue)>) {
        return FromValue(v);
    }
    static Decoded<T> from_text(TextReader& r) requires(
        !std::is_null_pointer_v<decltype(FromText)>) {
        return FromText(r);
    }
    static void write(Writer& w, const T& x) requires(!std::is_null_pointer_v<decltype(Write)>) {
        Write(w, x);
    }
};

template <>
struct DefaultCodec<std::string> : StringCodec {};
template <>
struct DefaultCodec<bool> : BoolCodec {};
template <>
struct DefaultCodec<std::uint8_t> : U8Codec {};
template <>
struct DefaultCodec<std::uint16_t> : U16Codec {};
template <>
struct DefaultCodec<std::uint32_t> : U32Codec {};
template <>
struct DefaultCodec<std::uint64_t> : U64Codec {};
template <>
struct DefaultCodec<std::int32_t> : I32Codec {};
template <>
struct DefaultCodec<std::int64_t> : I64Codec {};
template <>
struct DefaultCodec<double> : F64Codec {};
template <>
struct DefaultCodec<Uuid> : UuidCodec {};
template <>
struct DefaultCodec<Instant> : DateTimeCodec {};
template <>
struct DefaultCodec<CivilDate> : DateCodec {};
template <>
struct DefaultCodec<RawJson> : RawJsonCodec {};
template <>
struct DefaultCodec<std::map<std::string, std::string>> : StringMapCodec {};
template <class T>
struct DefaultCodec<std::optional<T>> : OptionalCodec<DefaultCodec<T>> {};
template <class T>
struct DefaultCodec<std::vector<T>> : ListCodec<DefaultCodec<T>> {};

template <class C>
concept ReadsValues = requires(const Value& v) {
    C::from_value(v);
};
template <class C>
concept ReadsText = requires(TextReader& r) {
    C::from_text(r);
};
template <class C>
concept Writes = requires(Writer& w, const typename C::type& x) {
    C::write(w, x);
};

// ---------------------------------------------------------------------------------------------
// Records.

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class R>
struct Field {
    std::string_view key;
    Presence presence;
    Status (*from_value)(const Value&, R&);
    Status (*from_text)(TextReader&, R&);
    void (*write)(Writer&, const R&);
};

template <class R>
struct RecordSpec {
    std::string_view expecting;  // "struct Account" (messages); "struct variant E::V" for variants
    std::span<const Field<R>> fields;
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using record = C;
    using type = T;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::record;
template <auto Member>
using MemberType = typename MemberOf<decltype(Member)>::type;

inline Status cannot_read(std::string_view how) {
    return Err{custom_error(std::string("this field cannot be read from ") + std::string(how))};
}
}  // namespace detail

template <auto Member, class C = DefaultCodec<detail::MemberType<Member>>>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key, Presence presence) {
    using R = detail::RecordOf<Member>;
    static_assert(std::is_same_v<typename C::type, detail::MemberType<Member>>,
                  "the codec's type differs from the member's");
    Field<R> f{key, presence, nullptr, nullptr, nullptr};
    if constexpr (ReadsValues<C>) {
        f.from_value = [](const Value& v, R& r) -> Status {
            auto x = C::from_value(v);
            if (!x) return Err{std::move(x).error()};
            r.*Member = std::move(x).value();
            return {};
        };
    } else {
        f.from_value = [](const Value&, R&) -> Status { return detail::cannot_read("a value"); };
    }
    if constexpr (ReadsText<C>) {
        f.from_text = [](TextReader& t, R& r) -> Status {
            auto x = C::from_text(t);
            if (!x) return Err{std::move(x).error()};
            r.*Member = std::move(x).value();
            return {};
        };
    } else {
        f.from_text = [](TextReader&, R&) -> Status { return detail::cannot_read("text"); };
    }
    if constexpr (Writes<C>) {
        f.write = [](Writer& w, const R& r) { C::write(w, r.*Member); };
    } else {
        f.write = [](Writer& w, const R&) { w.null(); };
    }
    return f;
}
template <auto Member, class C = DefaultCodec<detail::MemberType<Member>>>
constexpr auto required(std::string_view key) {
    return field<Member, C>(key, Presence::Required);
}
template <auto Member, class C = DefaultCodec<detail::MemberType<Member>>>
constexpr auto optional_field(std::string_view key) {
    return field<Member, C>(key, Presence::Optional);
}
template <auto Member, class C = DefaultCodec<detail::MemberType<Member>>>
constexpr auto defaulted(std::string_view key) {
    return field<Member, C>(key, Presence::Defaulted);
}

// The field's position for a key (exact bytes), or none.
template <class R>
std::optional<std::size_t> identify_field(const RecordSpec<R>& spec, std::string_view key) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].key == key) return i;
    return std::nullopt;
}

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
    const std::size_t n = array.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (next < n) {
            WF_TRY_VOID(spec.fields[i].from_value(array[next], out));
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
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto idx = identify_field(spec, it.key());
        if (!idx) continue;
        if (seen.test(*idx)) return Err{duplicate_field(it.key())};
        seen.set(*idx);
        WF_TRY_VOID(spec.fields[*idx].from_value(it.value(), out));
    }
    WF_TRY_VOID(detail::settle_missing(spec, seen));
    return out;
}

// Value reader: an array to the array form, an object to the object form, anything else an
// invalid type expecting the record.
template <class R>
Decoded<R> read_record(const Value& v, const RecordSpec<R>& spec) {
    if (v.is_array()) return read_record_seq(v, spec);
    if (v.is_object()) return read_record_map(v, spec);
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

// The fields alone, in declaration order, inside an object the caller has opened (tag-key
// records write their tag first).
template <class R>
void write_record_fields(Writer& w, const R& record, const RecordSpec<R>& spec) {
    for (const auto& f : spec.fields) {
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

template <class T, class C = DefaultCodec<T>>
std::string to_json(const T& value, Writer::Style style = Writer::Style::Compact) {
    Writer w(style);
    C::write(w, value);
    return std::move(w).take();
}

}  // namespace wf::json
