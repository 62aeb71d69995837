// Shared by the writer tests: fixed identifiers and instants, and a check that a text is one
// compact JSON value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/record_fields.h"
#include "json/record_writer.h"
#include "util/time.h"
#include "util/uuid.h"
#include "wire/encode/encoder.h"

namespace wf::wire::testing {

inline Uuid uuid(std::string_view text) {
    auto id = Uuid::parse(text);
    EXPECT_TRUE(id) << text;
    return id ? *id : Uuid{};
}

inline constexpr std::string_view kId1 = "0b6f6a8e-3c1d-4e2f-9a7b-5c4d3e2f1a0b";
inline constexpr std::string_view kId2 = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view kId3 = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// 2024-03-01T08:05:09Z plus nanos.
inline Instant march_first(std::uint32_t nanos = 0) {
    return Instant{1709280309, nanos};
}

// True when text is one JSON value with no whitespace outside its strings.
inline ::testing::AssertionResult is_compact_json(const std::string& text) {
    if (!json::parse_json_value(text)) return ::testing::AssertionFailure() << "not JSON: " << text;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return ::testing::AssertionFailure() << "whitespace at " << i << ": " << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// The text of one value, checked to be compact JSON.
template <class T>
std::string written(const T& value) {
    std::string text = encode(value);
    EXPECT_TRUE(is_compact_json(text));
    return text;
}

}  // namespace wf::wire::testing
