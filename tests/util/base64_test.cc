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

}  // namespace
}  // namespace wf
