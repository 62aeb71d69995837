// What readers and writers of records share: the codecs of the plain types and the field table.
//
// A codec is a type with `using type = T;` and up to three static functions:
//     static Decoded<T> from_value(const Value&);     // from a parsed value (command arguments)
//     static Decoded<T> from_text(TextReader&);        // straight from JSON text
//     static void write(Writer&, const T&);
// The codecs of std::string, bool, the integers, double, Uuid, Instant, CivilDate,
// std::optional<T>, std::vector<T> and std::map<std::string, std::string> are found through
// DefaultCodec<T>; specialise DefaultCodec for your records and enumerations.
//
// This header writes: the reading halves of the template codecs are defined in
// record_reader.h, which a file that reads (or builds a field table that reads) includes;
// record_writer.h writes whole records.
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
//
// Presence: required (absent: "missing field"), optional (absent: none; the member must default
// to none; the array form still needs its element, null giving none) and defaulted (absent in
// either form: the member's default initializer stands, so the record's defaults are its
// fill-ins). A defaulted or required field given null is read by its type like any other value.
// `omitted_at_default` is defaulted and also written only when its member differs from the
// member type's default value, so a key added later leaves the records without it as they were.
//
// A record kept inside another whose keys stand beside the outer record's own (one JSON object
// for both) is named member by member with `nested_member`:
//
//     json::required<json::nested_member<&SendEmailArgs::message, &MessageContent::to>>("to")
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::json {

// ---------------------------------------------------------------------------------------------
// Codecs of the plain types.

struct StringCodec {
    using type = std::string;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const type& s) { w.string(s); }
};

struct BoolCodec {
    using type = bool;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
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
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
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
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, double d) { w.f64(d); }
};

struct UuidCodec {
    using type = Uuid;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const Uuid& id) { w.string(id.to_string()); }
};

struct DateTimeCodec {
    using type = Instant;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const Instant& t) { w.string(format_rfc3339(t, UtcSuffix::Z)); }
};

struct DateCodec {
    using type = CivilDate;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const CivilDate& d) { w.string(format_date(d)); }
};

// null is none; anything else is read by Inner.
template <class Inner>
struct OptionalCodec {
    using type = std::optional<typename Inner::type>;
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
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
    static Decoded<type> from_value(const Value& v);
    static Decoded<type> from_text(TextReader& r);
    static void write(Writer& w, const type& xs) {
        w.begin_array();
        for (const auto& x : xs) Elem::write(w, x);
        w.end_array();
    }

  private:
    static Decoded<type> elements(TextReader& r);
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
// Field tables.

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class R>
struct Field {
    std::string_view key;
    Presence presence;
    Status (*from_value)(const Value&, R&);
    Status (*from_text)(TextReader&, R&);
    void (*write)(Writer&, const R&);
    // Whether the record writes this key; none: always.
    bool (*written)(const R&) = nullptr;
};

template <class R>
struct RecordSpec {
    std::string_view expecting;  // "struct Account" (messages); "struct variant E::V" for variants
    std::span<const Field<R>> fields;
};

// A member of a record that is itself a member (Part) of the record R the field table is for.
template <auto Part, auto Member>
struct NestedMember {};
template <auto Part, auto Member>
inline constexpr NestedMember<Part, Member> nested_member{};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using record = C;
    using type = T;
};
template <auto Part, auto Member>
struct MemberOf<NestedMember<Part, Member>> {
    using record = typename MemberOf<decltype(Part)>::record;
    using type = typename MemberOf<decltype(Member)>::type;
};
template <auto Member>
using RecordOf = typename MemberOf<std::remove_cvref_t<decltype(Member)>>::record;
template <auto Member>
using MemberType = typename MemberOf<std::remove_cvref_t<decltype(Member)>>::type;

template <auto Part, auto Member, class R>
auto& member_of_nested(R& record, NestedMember<Part, Member>) {
    return (record.*Part).*Member;
}
// The member a field names, in a record of its table.
template <auto Member, class R>
auto& member_of(R& record) {
    if constexpr (std::is_member_pointer_v<decltype(Member)>) {
        return record.*Member;
    } else {
        return member_of_nested(record, Member);
    }
}

inline Status cannot_read(std::string_view how) {
    return Err{custom_error(std::string("this field cannot be read from ") + std::string(how))};
}
}  // namespace detail

// A field read and written by codec C. The directions C lacks read as an error and write null;
// a table whose codecs read needs record_reader.h where it is defined.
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
            detail::member_of<Member>(r) = std::move(x).value();
            return {};
        };
    } else {
        f.from_value = [](const Value&, R&) -> Status { return detail::cannot_read("a value"); };
    }
    if constexpr (ReadsText<C>) {
        f.from_text = [](TextReader& t, R& r) -> Status {
            auto x = C::from_text(t);
            if (!x) return Err{std::move(x).error()};
            detail::member_of<Member>(r) = std::move(x).value();
            return {};
        };
    } else {
        f.from_text = [](TextReader&, R&) -> Status { return detail::cannot_read("text"); };
    }
    if constexpr (Writes<C>) {
        f.write = [](Writer& w, const R& r) { C::write(w, detail::member_of<Member>(r)); };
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
template <auto Member, class C = DefaultCodec<detail::MemberType<Member>>>
constexpr auto omitted_at_default(std::string_view key) {
    auto f = field<Member, C>(key, Presence::Defaulted);
    f.written = [](const detail::RecordOf<Member>& r) {
        return !(detail::member_of<Member>(r) == detail::MemberType<Member>{});
    };
    return f;
}

// The fields of several tables as one table, in the order given.
template <class R, std::size_t... N>
constexpr std::array<Field<R>, (N + ...)> join_fields(const std::array<Field<R>, N>&... parts) {
    std::array<Field<R>, (N + ...)> out{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
    return out;
}

// The field's position for a key (exact bytes), or none.
template <class R>
std::optional<std::size_t> identify_field(const RecordSpec<R>& spec, std::string_view key) {
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].key == key) return i;
    return std::nullopt;
}

}  // namespace wf::json
