#include "util/utf8.h"

#include <gtest/gtest.h>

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
        {"a\xFF" "b", false, "a" + r + "b"},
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

TEST(Utf8, LengthCountsCodePoints) {
    EXPECT_EQ(utf8_length("abc"), 3u);
    EXPECT_EQ(utf8_length("Привет"), 6u);
    EXPECT_EQ(utf8_length("🙂x"), 2u);
}

}  // namespace
}  // namespace wf
