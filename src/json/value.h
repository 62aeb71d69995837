// Readers over a parsed JSON value (nlohmann::json): the scalar rules, descriptions of what was
// found, and the pieces every enumeration reader is built from.
//
// A parsed value keeps unsigned, negative and floating-point numbers apart and visits object
// keys in ascending byte order, each once. Scalar readers:
//
//     // "invalid value: integer `65536`, expected u16"
//     WF_TRY(std::uint16_t port, read_u16(v));
//     // "UUID parsing failed: ..."
//     WF_TRY(Uuid id, read_uuid(v));
//
// Enumerations are declared in record_reader.h (UnitEnumCodec for unit variants,
// read_variant_value for variants with data); what those are built from is here: the value
// split, the variant named, its content checked, as a unit variant's reader would do it by hand:
//
//     WF_TRY(VariantRef ref, split_variant(v));         // string, or a one-key object
//     WF_TRY(std::size_t i, identify_variant(ref.name, kSecurityNames));
//     WF_TRY_VOID(unit_content(ref.content));            // null or nothing beside a unit name
//     return static_cast<Security>(i);
//
// This header only forward-declares nlohmann::json; include <nlohmann/json.hpp> where a value is
// built or taken apart. The shape accessors below let header templates (record_reader.h) walk a
// value without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/decode_error.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::json {

using Value = nlohmann::json;
class TextReader;

// The shape of a value, as the JSON library answers it.
bool is_null(const Value& v);
bool is_array(const Value& v);
bool is_object(const Value& v);
// The library's size(): elements of an array, entries of an object, 0 for null, 1 otherwise.
std::size_t size_of(const Value& v);
// The element at i of an array (i < size_of(v)).
const Value& element_at(const Value& v, std::size_t i);

// Calls visit(key, value) for each entry of an object in ascending key order, stopping at the
// first failure, which it returns.
using EntryVisitor = Status (*)(void* context, std::string_view key, const Value& value);
Status visit_entries(const Value& object, void* context, EntryVisitor visit);
template <class F>
Status for_each_entry(const Value& object, F&& visit) {
    return visit_entries(object, &visit, [](void* c, std::string_view k, const Value& v) {
        return Status((*static_cast<std::remove_reference_t<F>*>(c))(k, v));
    });
}

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_value(const Value& v);

Decoded<std::string> read_string(const Value& v);  // "a string"
Decoded<bool> read_bool(const Value& v);           // "a boolean"
// Integers of a width: any integer in [min, max]; a float or another kind is an invalid type.
Decoded<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view width);
Decoded<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                  std::string_view width);
Decoded<std::uint8_t> read_u8(const Value& v);
Decoded<std::uint16_t> read_u16(const Value& v);
Decoded<std::uint32_t> read_u32(const Value& v);
Decoded<std::uint64_t> read_u64(const Value& v);
Decoded<std::uint64_t> read_usize(const Value& v);  // as u64, expecting "usize"
Decoded<std::int32_t> read_i32(const Value& v);
Decoded<std::int64_t> read_i64(const Value& v);
Decoded<double> read_f64(const Value& v);  // any number
Decoded<Uuid> read_uuid(const Value& v);   // four text forms; "a formatted UUID string"
// RFC 3339 with an offset ("Z", "UTC", +hh:mm), held in UTC.
Decoded<Instant> read_datetime(const Value& v);
Decoded<CivilDate> read_date(const Value& v);  // year-month-day

// An enumeration value taken apart: a string is a name without content; an object with exactly
// one entry is its key and value. Anything else: "string or map"; another object: "map with a
// single key".
struct VariantRef {
    std::string_view name;
    const Value* content = nullptr;  // none for the string form
};
Decoded<VariantRef> split_variant(const Value& v);
// The object form alone: the only entry of an object that has exactly one, else "map with a
// single key".
Decoded<VariantRef> split_single_entry(const Value& object);
// The variant's position in `names` (compared byte for byte), or the unknown-variant message.
Decoded<std::size_t> identify_variant(std::string_view name,
                                      std::span<const std::string_view> names);
// A unit variant takes no content or null ("unit"); a newtype variant needs content
// ("newtype variant"); a struct variant needs an object ("struct variant").
Status unit_content(const Value* content);
Decoded<const Value*> newtype_content(const Value* content);
Decoded<const Value*> struct_content(const Value* content);

// Records that carry their variant in a key of their own ({"type":"x", ...}): the position of
// the tag's word. Not an object: invalid type with `expecting`; no tag: missing field.
Decoded<std::size_t> identify_tag(const Value& v, std::string_view tag_key,
                                  std::string_view expecting,
                                  std::span<const std::string_view> names);

// Parses JSON text into a value with the text reader's rules and messages (nesting budget 128,
// exactly one value, valid UTF-8 in every string). A key repeated in one object keeps its last
// value, as command arguments do.
Decoded<Value> parse_json_value(std::string_view text);
// The same for the one value at a reader's place, inside a larger text (its objects and arrays
// take levels of the reader's budget).
Decoded<Value> read_value_text(TextReader& r);

// Kinds of value a tolerant reader takes a member of (WhenKind, record_reader.h).
enum class ValueKind : std::uint8_t { String, Boolean, Object, Array };
bool has_kind(const Value& v, ValueKind kind);
// Whether a value whose first byte is `first` is of the kind.
constexpr bool opens_kind(unsigned char first, ValueKind kind) {
    switch (kind) {
        case ValueKind::String:
            return first == '"';
        case ValueKind::Boolean:
            return first == 't' || first == 'f';
        case ValueKind::Object:
            return first == '{';
        case ValueKind::Array:
            return first == '[';
    }
    return false;
}

}  // namespace wf::json
