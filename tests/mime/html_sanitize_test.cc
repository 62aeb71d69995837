// The mail HTML sanitiser judged on what a browser reads, and the character-reference reading it
// relies on.
#include <gtest/gtest.h>

#include "mime/detail/html_entities.h"
#include "mime/html_sanitize.h"

namespace wf::mime {
namespace {

using detail::decode_character_references;
using detail::RefContext;

TEST(CharacterReferences, ReadAsTheHtmlParserReadsThem) {
    struct Case {
        std::string raw;
        std::string attribute;  // as read inside an attribute value
        std::string text;       // as read in text
    } cases[] = {
        {"&#106;avascript:", "javascript:", "javascript:"},
        {"&#x6A;&#X6a&#0000106;", "jjj", "jjj"},
        {"&Tab;x&NewLine;", "\tx\n", "\tx\n"},
        {"javascript&colon;", "javascript:", "javascript:"},
        {"?a=1&b=2&amp;c", "?a=1&b=2&c", "?a=1&b=2&c"},
        // A legacy name without ';' stays as written in an attribute when a letter, digit or
        // '=' follows; in text it is decoded all the same.
        {"&ampb&amp=&amp;", "&ampb&amp=&", "&b&=&"},
        {"&notit; &notin;", "&notit; \xe2\x88\x89", "\xc2\xacit; \xe2\x88\x89"},
        {"&#x80;&#150;", "\xe2\x82\xac\xe2\x80\x93", "\xe2\x82\xac\xe2\x80\x93"},
        {"&#0;&#xD800;&#x110000;&#99999999999;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"&#;&#x;&;&&#", "&#;&#x;&;&&#", "&#;&#x;&;&&#"},
        {"&CounterClockwiseContourIntegral;", "\xe2\x88\xb3", "\xe2\x88\xb3"},
        // The table's first and last names, and a text of two code points at its longest.
        {"&AElig;&zwnj;&NotSubset;", "\xc3\x86\xe2\x80\x8c\xe2\x8a\x82\xe2\x83\x92",
         "\xc3\x86\xe2\x80\x8c\xe2\x8a\x82\xe2\x83\x92"},
        {"&unknownname; &ZZ", "&unknownname; &ZZ", "&unknownname; &ZZ"},
        {std::string("a\0b", 3),
         "a\xef\xbf\xbd"
         "b",
         std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_character_references(c.raw, RefContext::attribute), c.attribute) << c.raw;
        EXPECT_EQ(decode_character_references(c.raw, RefContext::text), c.text) << c.raw;
    }
}

TEST(MailHtml, AddressesAndStylesAreJudgedAsTheBrowserReadsThem) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // Script addresses spelled with character references.
        {"<a href=\"&#106;avascript:alert(1)\">l</a>", "<a>l</a>"},
        {"<a href=\"&Tab;javascript:alert(1)\">l</a>", "<a>l</a>"},
        {"<a href=\"javascript&colon;alert(1)\">l</a>", "<a>l</a>"},
        {"<a href='jav&#x09;ascript&#58;alert(1)'>l</a>", "<a>l</a>"},
        {"<img src=&#x6A;avascript:x>", "<img>"},
        // data: addresses whose document would run script; images stay.
        {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">l</a>", "<a>l</a>"},
        {"<a href=\"DATA:image/svg+xml,<svg onload=x>\">l</a>", "<a>l</a>"},
        {"<img src=\"data:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
        // What would fetch from outside.
        {"<img srcset=\"https://t.example/a.png 1x\" alt=a>", "<img alt=\"a\">"},
        {"<div style=\"background:url(https://t.example/x.png)\">d</div>", "<div>d</div>"},
        {"<div style=\"background:u\\72 l(https://t.example/x.png)\">d</div>", "<div>d</div>"},
        {"<div style=\"background:&#117;rl(https://t.example/x.png)\">d</div>", "<div>d</div>"},
        {"<div style=\"background-image:-webkit-image-set('https://t.example/x.png' 1x)\">d</div>",
         "<div>d</div>"},
        {"<div style=\"color:red\">d</div>", "<div style=\"color:red\">d</div>"},
        {"<div style=\"background:URL( 'cid:logo' )\">d</div>",
         "<div style=\"background:URL( 'cid:logo' )\">d</div>"},
        {"<div style=\"background:url(data:image/png;base64,AA)\">d</div>",
         "<div style=\"background:url(data:image/png;base64,AA)\">d</div>"},
        // SVG animation that would turn a link into a script address.
        {"<svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"/>x</a></svg>",
         "<svg><a>x</a></svg>"},
        // A reference in a value that is no address is left as written.
        {"<p title=\"&#106;avascript: &amp; more\">t</p>",
         "<p title=\"&#106;avascript: &amp; more\">t</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_mail_html(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wf::mime
