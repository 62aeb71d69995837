// application/x-www-form-urlencoded as OAuth servers and the SMS gateway receive it.
#include "util/form_encoding.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(FormEncoding, ReservedCharactersArePercentEncodedAndABlankIsAPlus) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b+c/d?e=f&g~h*i-j._", "a+b%2Bc%2Fd%3Fe%3Df%26g%7Eh*i-j._"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"%20 %", "%2520+%25"},
        {":;,@#[]!$'()\"<>\\^`{|}",
         "%3A%3B%2C%40%23%5B%5D%21%24%27%28%29%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"é", "%C3%A9"},
        {"+48 600 \xF0\x9F\x98\x80", "%2B48+600+%F0%9F%98%80"},
        {std::string("\x00\t\r\n\x7F\xFF", 6), "%00%09%0D%0A%7F%FF"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(form_urlencode(text), encoded) << text;
        std::string out = "x=";
        append_form_urlencoded(out, text);
        EXPECT_EQ(out, "x=" + encoded) << text;
    }
}

TEST(FormEncoding, FieldsAreJoinedByAmpersands) {
    std::string out;
    append_form_field(out, "to", "+48600100200");
    append_form_field(out, "message", "Zażółć & co");
    append_form_field(out, "empty", "");
    EXPECT_EQ(out, "to=%2B48600100200&message=Za%C5%BC%C3%B3%C5%82%C4%87+%26+co&empty=");
}

}  // namespace
}  // namespace wf
