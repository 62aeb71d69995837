#include "json/record_reader.h"

#include <nlohmann/json.hpp>

namespace wf::json {
namespace {

// A string at the reader, handed to `parse`; its failure is placed right after the string.
template <class T, class Parse>
Decoded<T> parsed_string_text(TextReader& r, std::string_view expected, Parse&& parse) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != '"') return Err{r.invalid_type_here(expected)};
    r.eat();
    WF_TRY(std::string s, r.read_string_body());
    auto value = parse(s);
    if (!value) return Err{r.error_here(std::move(value).error().text)};
    return std::move(value).value();
}

}  // namespace

Decoded<std::string> StringCodec::from_value(const Value& v) {
    return read_string(v);
}
Decoded<std::string> StringCodec::from_text(TextReader& r) {
    return read_string_text(r);
}

Decoded<bool> BoolCodec::from_value(const Value& v) {
    return read_bool(v);
}
Decoded<bool> BoolCodec::from_text(TextReader& r) {
    return read_bool_text(r);
}

Decoded<double> F64Codec::from_value(const Value& v) {
    return read_f64(v);
}
Decoded<double> F64Codec::from_text(TextReader& r) {
    return read_f64_text(r);
}

Decoded<Uuid> UuidCodec::from_value(const Value& v) {
    return read_uuid(v);
}

Decoded<Instant> DateTimeCodec::from_value(const Value& v) {
    return read_datetime(v);
}

Decoded<CivilDate> DateCodec::from_value(const Value& v) {
    return read_date(v);
}

Decoded<Uuid> UuidCodec::from_text(TextReader& r) {
    return parsed_string_text<Uuid>(
        r, "a formatted UUID string", [](const std::string& s) -> Result<Uuid, UuidParseError> {
            auto id = Uuid::parse(s);
            if (!id)
                return Err{
                    UuidParseError{id.error().kind, "UUID parsing failed: " + id.error().text}};
            return *id;
        });
}

Decoded<Instant> DateTimeCodec::from_text(TextReader& r) {
    return parsed_string_text<Instant>(
        r, "an RFC 3339 formatted date and time string",
        [](const std::string& s) { return parse_rfc3339_relaxed(s); });
}

Decoded<CivilDate> DateCodec::from_text(TextReader& r) {
    return parsed_string_text<CivilDate>(r, "a formatted date string",
                                         [](const std::string& s) { return parse_date(s); });
}

Decoded<StringMapCodec::type> StringMapCodec::from_value(const Value& v) {
    if (!v.is_object()) return Err{invalid_type(describe_value(v), "a map")};
    type out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        WF_TRY(std::string s, read_string(it.value()));
        out[it.key()] = std::move(s);
    }
    return out;
}

Decoded<StringMapCodec::type> StringMapCodec::from_text(TextReader& r) {
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != '{') return Err{r.invalid_type_here("a map")};
    WF_TRY_VOID(r.enter());
    r.eat();
    auto entries = [&]() -> Decoded<type> {
        type out;
        bool first = true;
        while (true) {
            WF_TRY(std::optional<std::string> key, r.next_key(first));
            if (!key) return out;
            WF_TRY_VOID(r.object_colon());
            WF_TRY(std::string value, read_string_text(r));
            out[std::move(*key)] = std::move(value);  // a repeated key keeps its last value
        }
    };
    Decoded<type> result = entries();
    r.leave();
    Status end = r.end_object();
    if (result && !end) return Err{std::move(end).error()};
    return r.fixed(std::move(result));
}

void StringMapCodec::write(Writer& w, const type& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
        w.key(k);
        w.string(v);
    }
    w.end_object();
}

Status unit_content_text(TextReader* content) {
    if (!content) return {};
    TextReader& r = *content;
    auto p = r.peek_after_whitespace();
    if (!p) return Err{r.error_at_next("EOF while parsing a value")};
    if (*p != 'n') return Err{r.invalid_type_here("unit")};
    r.eat();
    return r.expect_ident("ull");
}

Status newtype_content_text(const TextReader* content) {
    if (!content) return Err{invalid_type(kFoundUnitVariant, "newtype variant")};
    return {};
}

Status struct_content_text(const TextReader* content) {
    if (!content) return Err{invalid_type(kFoundUnitVariant, "struct variant")};
    return {};
}

}  // namespace wf::json
