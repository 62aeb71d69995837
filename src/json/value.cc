/*
 * Turns JSON text into a tree of values and takes such trees apart into typed C++ data.
 * read_value_text builds the tree from a text reader; the scalar readers then test a value's kind
 * before extracting it, so a mismatch comes back as an error worded by describe_value instead of a
 * library exception. The variant functions are steps of one sequence: split the value, find the
 * name's position, check the content. The names and content pointers they hand on refer into the
 * value given, which must outlive them.
 */
#include "json/value.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "json/text_reader.h"
#include "util/strings.h"

namespace wf::json {

bool is_null(const Value& v) {
    return v.is_null();
}
bool is_array(const Value& v) {
    return v.is_array();
}
bool is_object(const Value& v) {
    return v.is_object();
}
std::size_t size_of(const Value& v) {
    return v.size();
}
const Value& element_at(const Value& v, std::size_t i) {
    // The library's const operator[] does no bounds check, so an index past the end is undefined
    // behaviour, not an error result.
    return v[i];
}

// The context pointer goes to visit untouched, which lets for_each_entry pass a callable through a
// plain function pointer. A null value iterates as empty and succeeds without a call; on an array
// with elements, it.key() would throw, so callers check the kind first.
Status visit_entries(const Value& object, void* context, EntryVisitor visit) {
    for (auto it = object.begin(); it != object.end(); ++it)
        WF_TRY_VOID(visit(context, it.key(), it.value()));
    return {};
}

std::string describe_value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return std::string(kFoundNull);
        case Value::value_t::boolean:
            return describe_bool(v.get<bool>());
        case Value::value_t::number_unsigned:
            return describe_unsigned(v.get<std::uint64_t>());
        case Value::value_t::number_integer:
            return describe_signed(v.get<std::int64_t>());
        case Value::value_t::number_float:
            return describe_float(v.get<double>());
        case Value::value_t::string:
            // Borrowed by reference, so the text is not copied just to be quoted in a message.
            return describe_string(v.get_ref<const std::string&>());
        case Value::value_t::array:
            return std::string(kFoundSequence);
        case Value::value_t::object:
            return std::string(kFoundMap);
        case Value::value_t::binary:
            return "byte array";
        // A discarded value has no description of its own and shares the text for null below.
        case Value::value_t::discarded:
            break;
    }
    return std::string(kFoundNull);
}

Decoded<std::string> read_string(const Value& v) {
    if (!v.is_string()) return Err{invalid_type(describe_value(v), "a string")};
    return v.get<std::string>();
}

Decoded<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) return Err{invalid_type(describe_value(v), "a boolean")};
    return v.get<bool>();
}

// A wrong kind and a wrong range fail differently: for u8, 300 is an invalid value, while 3.0 is
// an invalid type because floats are not converted, even when whole.
Decoded<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view width) {
    // This test must come first: is_number_integer() is also true for unsigned numbers, and
    // reading one above INT64_MAX as signed would turn it negative.
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n <= max) return n;
        return Err{invalid_value(describe_unsigned(n), width)};
    }
    if (v.is_number_integer()) {  // a negative integer, or one built in code as signed
        std::int64_t n = v.get<std::int64_t>();
        // The sign is tested before the cast, since -1 cast to unsigned becomes
        // 18446744073709551615 and would pass the limit of read_u64.
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
        return Err{invalid_value(describe_signed(n), width)};
    }
    return Err{invalid_type(describe_value(v), width)};
}

// Takes the same two steps as read_unsigned, because a parsed non-negative number is stored as
// unsigned and only the rest reach the signed branch.
Decoded<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                  std::string_view width) {
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        // The comparison is made in unsigned, so max must not be negative: it would wrap to a huge
        // limit. For i32, 2147483648 exceeds 2147483647 and is refused before the cast.
        if (n <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n);
        return Err{invalid_value(describe_unsigned(n), width)};
    }
    if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        if (n >= min && n <= max) return n;
        return Err{invalid_value(describe_signed(n), width)};
    }
    return Err{invalid_type(describe_value(v), width)};
}

Decoded<std::uint8_t> read_u8(const Value& v) {
    WF_TRY(std::uint64_t n, read_unsigned(v, UINT8_MAX, "u8"));
    // read_unsigned has already held n to 255, so the cast loses nothing; the other narrowing
    // readers rely on their limits in the same way.
    return static_cast<std::uint8_t>(n);
}
Decoded<std::uint16_t> read_u16(const Value& v) {
    WF_TRY(std::uint64_t n, read_unsigned(v, UINT16_MAX, "u16"));
    return static_cast<std::uint16_t>(n);
}
Decoded<std::uint32_t> read_u32(const Value& v) {
    WF_TRY(std::uint64_t n, read_unsigned(v, UINT32_MAX, "u32"));
    return static_cast<std::uint32_t>(n);
}
Decoded<std::uint64_t> read_u64(const Value& v) {
    return read_unsigned(v, UINT64_MAX, "u64");
}
Decoded<std::uint64_t> read_usize(const Value& v) {
    return read_unsigned(v, UINT64_MAX, "usize");
}
Decoded<std::int32_t> read_i32(const Value& v) {
    WF_TRY(std::int64_t n, read_signed(v, INT32_MIN, INT32_MAX, "i32"));
    return static_cast<std::int32_t>(n);
}
Decoded<std::int64_t> read_i64(const Value& v) {
    return read_signed(v, INT64_MIN, INT64_MAX, "i64");
}

Decoded<double> read_f64(const Value& v) {
    // Integers are converted too, and beyond 2^53 they may round: 9007199254740993 becomes
    // 9007199254740992.
    if (v.is_number()) return v.get<double>();
    return Err{invalid_type(describe_value(v), "f64")};
}

Decoded<Uuid> read_uuid(const Value& v) {
    if (!v.is_string()) return Err{invalid_type(describe_value(v), "a formatted UUID string")};
    auto id = Uuid::parse(v.get_ref<const std::string&>());
    // A string that does not parse gives a custom error, not an invalid type, and only here does
    // the parser's text get a prefix; the date readers pass it on unchanged.
    if (!id) return Err{custom_error("UUID parsing failed: " + id.error().text)};
    return *id;
}

Decoded<Instant> read_datetime(const Value& v) {
    if (!v.is_string()) {
        return Err{invalid_type(describe_value(v), "an RFC 3339 formatted date and time string")};
    }
    auto t = parse_rfc3339_relaxed(v.get_ref<const std::string&>());
    if (!t) return Err{custom_error(t.error().text)};
    return *t;
}

Decoded<CivilDate> read_date(const Value& v) {
    if (!v.is_string()) return Err{invalid_type(describe_value(v), "a formatted date string")};
    auto d = parse_date(v.get_ref<const std::string&>());
    if (!d) return Err{custom_error(d.error().text)};
    return *d;
}

Decoded<VariantRef> split_variant(const Value& v) {
    // The name is a view of the string inside v, so a temporary value must not be passed in. The
    // null pointer marks the bare string form, which the content checks tell apart from a JSON
    // null.
    if (v.is_string()) return VariantRef{v.get_ref<const std::string&>(), nullptr};
    if (v.is_object()) return split_single_entry(v);
    return Err{invalid_type(describe_value(v), "string or map")};
}

Decoded<VariantRef> split_single_entry(const Value& object) {
    // The size alone is not enough: scalars and one-element arrays also have size 1, and it.key()
    // throws on them.
    if (!object.is_object() || object.size() != 1)
        return Err{invalid_value(kFoundMap, "map with a single key")};
    auto it = object.begin();
    // Both parts refer to the map entry itself, not to the iterator, so they stay usable after
    // this returns for as long as the object is unchanged.
    return VariantRef{it.key(), &it.value()};
}

Decoded<std::size_t> identify_variant(std::string_view name,
                                      std::span<const std::string_view> names) {
    // The first match wins, and callers may cast the index to an enumeration, so the names must
    // stand in the order of its enumerators.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return Err{unknown_variant(name, names)};
}

Status unit_content(const Value* content) {
    // "A" and {"A":null} are both accepted for a unit variant, while {"A":{}} is refused.
    if (content && !content->is_null()) return Err{invalid_type(describe_value(*content), "unit")};
    return {};
}

Decoded<const Value*> newtype_content(const Value* content) {
    // Only the bare string form fails here. {"A":null} does have content, a JSON null, and whether
    // that suits is left to the reader of the inner type.
    if (!content) return Err{invalid_type(kFoundUnitVariant, "newtype variant")};
    return content;
}

Decoded<const Value*> struct_content(const Value* content) {
    // The pointer is tested before the kind, as the next check dereferences it.
    if (!content) return Err{invalid_type(kFoundUnitVariant, "struct variant")};
    if (!content->is_object()) return Err{invalid_type(describe_value(*content), "struct variant")};
    return content;
}

Decoded<std::size_t> identify_tag(const Value& v, std::string_view tag_key,
                                  std::string_view expecting,
                                  std::span<const std::string_view> names) {
    if (!v.is_object()) return Err{invalid_type(describe_value(v), expecting)};
    // The tag is looked up by key, so it may stand anywhere in the object; the other entries are
    // not looked at.
    auto it = v.find(tag_key);
    if (it == v.end()) return Err{missing_field(tag_key)};
    if (!it->is_string()) return Err{invalid_type(describe_value(*it), "variant identifier")};
    return identify_variant(it->get_ref<const std::string&>(), names);
}

// Builds the value without recursion: `open` holds the containers being filled.
Decoded<Value> read_value_text(TextReader& r) {
    Value root;
    // The pointers stay valid because only the innermost container grows. An array may move its
    // elements when it gets another, but by then the containers inside it are closed and off the
    // stack.
    struct Open {
        Value* container;
        bool first = true;
    };
    std::vector<Open> open;
    // One string serves every depth: place uses the key up before a nested object can read its
    // own.
    std::string pending_key;
    // Where the next value goes: the root, the end of an array, or the pending key of an object.
    auto place = [&](Value&& v) -> Value* {
        if (open.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& c = *open.back().container;
        if (c.is_array()) {
            c.push_back(std::move(v));
            return &c.back();
        }
        Value& slot = c[pending_key];  // a repeated key keeps its last value
        slot = std::move(v);
        return &slot;
    };

    // After a value or an opening bracket: find the next value's place, or close containers.
    // Returns true when a value is to be read next.
    auto advance = [&]() -> Decoded<bool> {
        // A closed container is itself a finished value of its parent, hence the loop. In [[1]],
        // after the 1, the first pass closes the inner array, the second the outer one, and false
        // reports that the root is complete.
        while (!open.empty()) {
            Open& top = open.back();
            if (top.container->is_array()) {
                WF_TRY(bool more, r.next_element(top.first));
                if (more) return true;
            } else {
                WF_TRY(auto key, r.next_key(top.first));
                if (key) {
                    pending_key = std::move(*key);
                    WF_TRY_VOID(r.object_colon());
                    return true;
                }
            }
            r.eat();  // the closing bracket
            // Gives back the level taken by enter() at the opening bracket, so the budget limits
            // depth and not the number of containers.
            r.leave();
            open.pop_back();
        }
        return false;
    };

    while (true) {
        auto p = r.peek_after_whitespace();
        if (!p) return Err{r.error_at_next("EOF while parsing a value")};
        switch (*p) {
            case '[':
            case '{': {
                // The level is taken before anything is built, so text nested too deeply fails
                // here.
                WF_TRY_VOID(r.enter());
                r.eat();
                // Placed before it is pushed: place attaches to the innermost open container,
                // which must still be the parent.
                Value* c = place(*p == '[' ? Value::array() : Value::object());
                open.push_back({c, true});
                break;
            }
            case 'n':
                r.eat();
                WF_TRY_VOID(r.expect_ident("ull"));
                place(Value());
                break;
            case 't':
                r.eat();
                WF_TRY_VOID(r.expect_ident("rue"));
                place(Value(true));
                break;
            case 'f':
                r.eat();
                WF_TRY_VOID(r.expect_ident("alse"));
                place(Value(false));
                break;
            case '"': {
                r.eat();
                WF_TRY(std::string s, r.read_string_body());
                place(Value(std::move(s)));
                break;
            }
            default: {
                // Only a minus sign or a digit can start a number, so a leading plus or point is
                // refused here.
                if (*p != '-' && (*p < '0' || *p > '9')) {
                    return Err{r.error_at_next("expected value")};
                }
                WF_TRY(Number n, r.read_number());
                // Each kind is stored through its own member, which keeps the distinction that
                // read_unsigned and read_signed branch on.
                switch (n.kind) {
                    case Number::Kind::Unsigned:
                        place(Value(n.u));
                        break;
                    case Number::Kind::Signed:
                        place(Value(n.i));
                        break;
                    case Number::Kind::Float:
                        place(Value(n.f));
                        break;
                }
            }
        }
        WF_TRY(bool more, advance());
        // Returns as soon as the root is complete and does not look at what follows, which lets a
        // caller read one value inside a larger text.
        if (!more) return root;
    }
}

Decoded<Value> parse_json_value(std::string_view text) {
    return read_whole_text(text, [](TextReader& r) { return read_value_text(r); });
}

// Numbers and null match none of the kinds, so the answer for them is false whatever is asked.
bool has_kind(const Value& v, ValueKind kind) {
    switch (kind) {
        case ValueKind::String:
            return v.is_string();
        case ValueKind::Boolean:
            return v.is_boolean();
        case ValueKind::Object:
            return v.is_object();
        case ValueKind::Array:
            return v.is_array();
    }
    return false;
}

}  // namespace wf::json
