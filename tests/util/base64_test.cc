#include "util/base64.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(Base64, EncodesAndDecodesEveryTailLength) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto back = base64_decode_strict(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(*back, plain);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode_strict(base64_encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
    for (const char* text : {
             "Zg",        // padding left off
             "Zg=",       // padding cut short
             "Zh==",      // stray bits in the last character
             "Zm9=",      // stray bits before a single pad
             "Zg==Zg==",  // padding before the end
             "Z===",      // three pad characters
             "====",
             "Zm9v\n",    // a line break
             "Zm 9v",     // a space
             "Zm9v-_==",  // the URL-safe alphabet
             "Zm9\xC3\xA9",
         }) {
        EXPECT_FALSE(base64_decode_strict(text)) << text;
    }
}

// Long texts go through the decoder's group loop: every byte value at every place of a group
// comes back, and one character outside the alphabet in any group before the last (the last's
// cases are above) refuses the whole text.
TEST(Base64, LongTextsDecodeWholeOrNotAtAll) {
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i * 7 + round);
    for (std::size_t n : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        const std::string text = base64_encode(bytes.substr(0, n));
        EXPECT_EQ(base64_decode_strict(text), bytes.substr(0, n)) << n;
        for (std::size_t at = 0; at + 4 < text.size(); at += 37) {
            for (char stray : {'=', '-', '\n', '\0', '\xff'}) {
                if (text[at] == stray) continue;
                std::string bad = text;
                bad[at] = stray;
                EXPECT_FALSE(base64_decode_strict(bad)) << "at " << at << " of " << text.size();
            }
        }
    }
}

}  // namespace
}  // namespace wf
