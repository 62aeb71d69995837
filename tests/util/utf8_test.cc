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

TEST(Utf8, BidirectionalControlsAreLeftOutOfNames) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"invoice\u202Efdp.html", "invoicefdp.html"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee", "abcde"},
        {"\u2066x\u2067y\u2068z\u2069.txt", "xyz.txt"},
        {"\u200Ea\u200Fb\u061Cc", "abc"},
        // Their neighbours in the same blocks stay: a zero-width joiner, a word joiner, an
        // en dash, Arabic letters and text written right to left without controls.
        {"a\u200Db\u2060c\u2013d", "a\u200Db\u2060c\u2013d"},
        {"\u0645\u0644\u0641.pdf", "\u0645\u0644\u0641.pdf"},
        // Bytes that are not UTF-8 stay as they are, even around a control.
        {"\xE2\x80\xE2\x80\xAEz\xD8", "\xE2\x80z\xD8"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_bidi_controls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wf
