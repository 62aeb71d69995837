// Unicode case mapping and White_Space.
#include "util/text_case.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(TextCase, FullMappingsBeyondAscii) {
    EXPECT_EQ(to_upper_unicode("warn"), "WARN");
    EXPECT_EQ(to_upper_unicode("straße"), "STRASSE");
    EXPECT_EQ(to_lower_unicode("ÜBER Sync"), "über sync");
    EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");            // final sigma
    EXPECT_EQ(to_upper_unicode("a\xff"), "A\xef\xbf\xbd");  // invalid bytes repaired first
}

// Mappings that change the length, each past the room first guessed for it.
TEST(TextCase, MappingsThatGrowOrShrinkTheText) {
    std::string many_sharp_s, many_upper_s;
    for (int i = 0; i < 40; ++i) {
        many_sharp_s += "ß";
        many_upper_s += "SS";
    }
    const struct {
        std::string in;
        bool upper;
        std::string out;
    } cases[] = {
        {"", true, ""},
        {"", false, ""},
        {many_sharp_s, true, many_upper_s},       // 80 bytes to 80, 40 units to 80
        {"ﬃ ﬃ ﬃ ﬃ ﬃ ﬃ ﬃ ﬃ ﬃ", true, "FFI FFI FFI FFI FFI FFI FFI FFI FFI"},
        {"İSTANBUL", false, "i\u0307stanbul"},  // root locale: the dot stays
        {"ΣΑΣ ΣΑ", false, "σας σα"},              // final and other sigmas
        {std::string(10000, 'A') + "É", false, std::string(10000, 'a') + "é"},
        {"ǅungla", true, "ǄUNGLA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 30));
        EXPECT_EQ(c.upper ? to_upper_unicode(c.in) : to_lower_unicode(c.in), c.out);
    }
}

TEST(TextCase, WhiteSpaceIsTheUnicodeProperty) {
    for (std::uint32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u,
                            0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
        EXPECT_TRUE(is_unicode_whitespace(c)) << std::hex << c;
    for (std::uint32_t c : {0x00u, 0x1Fu, 0x200Bu, 0xFEFFu, 0x180Eu, 0x61u})
        EXPECT_FALSE(is_unicode_whitespace(c)) << std::hex << c;
    EXPECT_EQ(trim_unicode_whitespace("\u3000 a b\u00a0\n"), "a b");
    EXPECT_EQ(trim_start_unicode_whitespace("\u2003x "), "x ");
    EXPECT_EQ(trim_end_unicode_whitespace(" x\u2029"), " x");
    EXPECT_EQ(find_unicode_whitespace("INFO\u2003t"), 4u);
    EXPECT_EQ(find_unicode_whitespace("none"), std::string_view::npos);
    EXPECT_EQ(trim_unicode_whitespace("\u200bx"), "\u200bx");  // zero width space is not space
}

}  // namespace
}  // namespace wf
