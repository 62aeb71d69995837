// Golden tables for readers: (reader, JSON input, decoded value or exact message).
//
// A case's expected text is either "= " followed by the decoded value written back as compact
// JSON (so defaults and none are visible), or the reader's exact message (display(), so a
// reader of JSON text shows its position).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "util/result.h"

namespace wf::wire::testing {

// Input text → the written-back value, or the message.
using Reader = std::function<Result<std::string, std::string>(std::string_view input)>;

template <class T, class Write>
Result<std::string, std::string> outcome(json::Decoded<T> r, Write&& write) {
    if (!r) return Err{r.error().display()};
    json::Writer w;
    write(w, *r);
    return std::move(w).take();
}

// A reader of a parsed value: the input is parsed first (it must be well-formed JSON).
template <class Form, class Fn>
Reader value_reader(Fn fn) {
    return [fn](std::string_view input) -> Result<std::string, std::string> {
        auto v = json::parse_json_value(input);
        if (!v) return Err{"bad test input: " + v.error().display()};
        return outcome(fn(*v), [](json::Writer& w, const auto& x) { Form::write(w, x); });
    };
}
template <class Form>
Reader value_reader() {
    return value_reader<Form>([](const json::Value& v) { return Form::from_value(v); });
}

// A reader of JSON text, given the whole input.
template <class Form, class Fn>
Reader text_reader(Fn fn) {
    return [fn](std::string_view input) -> Result<std::string, std::string> {
        return outcome(fn(input), [](json::Writer& w, const auto& x) { Form::write(w, x); });
    };
}

struct GoldenCase {
    const char* reader;
    std::string_view input;
    std::string_view expected;
};

inline void run_golden(const std::map<std::string, Reader>& readers,
                       std::span<const GoldenCase> cases) {
    for (const GoldenCase& c : cases) {
        auto it = readers.find(c.reader);
        ASSERT_NE(it, readers.end()) << "no reader " << c.reader;
        auto got = it->second(c.input);
        std::string shown = got ? "= " + *got : got.error();
        EXPECT_EQ(shown, c.expected) << c.reader << " reading " << c.input;
    }
}

}  // namespace wf::wire::testing
