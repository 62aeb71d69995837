#include "util/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace wf {
namespace {

TEST(Utf8, ValidationAndRepair) {
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"Привет, 世界 🙂", true, "Привет, 世界 🙂"},
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
        {"\xC3", false, r},                          // truncated two-byte sequence
        {"\xE2\x82", false, r},                      // truncated three-byte: one replacement
        {"\xED\xA0\x80", false, r + r + r},          // surrogate: each byte replaced
        {"\xC0\xAF", false, r + r},                  // overlong
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x99", false, r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(repair_utf8(c.in), c.repaired) << c.in;
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
    }
}

// Every lead byte with every second byte, whole and cut short, against the shortest prefix that
// is valid text.
TEST(Utf8, SequenceLengthIsTheFirstCodePointsLength) {
    const auto reference = [](std::string_view s) -> std::size_t {
        for (std::size_t k = 1; k <= std::min<std::size_t>(4, s.size()); ++k)
            if (is_valid_utf8(s.substr(0, k))) return k;
        return 0;
    };
    EXPECT_EQ(utf8_sequence_length(""), 0u);
    for (int lead = 0; lead < 256; ++lead) {
        for (int second = 0; second < 256; ++second) {
            for (const std::string tail : {"", "\x80", "\x80\x80", "\xBF\xBFz"}) {
                std::string s = {static_cast<char>(lead), static_cast<char>(second)};
                s += tail;
                EXPECT_EQ(utf8_sequence_length(s), reference(s)) << lead << " " << second;
            }
        }
        const std::string alone(1, static_cast<char>(lead));
        EXPECT_EQ(utf8_sequence_length(alone), reference(alone)) << lead;
    }
}

TEST(Utf8, LengthCountsCodePoints) {
    EXPECT_EQ(utf8_length("abc"), 3u);
    EXPECT_EQ(utf8_length("Привет"), 6u);
    EXPECT_EQ(utf8_length("🙂x"), 2u);
}

}  // namespace
}  // namespace wf
