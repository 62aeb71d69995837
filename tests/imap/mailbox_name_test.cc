#include <gtest/gtest.h>

#include "imap/mailbox_name.h"

namespace wf::imap {
namespace {

TEST(MailboxName, EncodesPlainNames) {
    struct Case {
        const char* plain;
        const char* wire;
    };
    const Case cases[] = {
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"A&B", "A&-B"},
        {"Q\tA", "Q&AAk-A"},
        {"\xf0\x9f\x98\x80", "&2D3eAA-"},
        {"Men\xc3\xbc", "Men&APw-"},
        {"", ""},
        {"Plain ASCII [x]", "Plain ASCII [x]"},
        {"a\x7f"
         "b",
         "a&AH8-b"},
        {"Entw&APw-rfe", "Entw&-APw-rfe"},  // not idempotent
        {"line\r\nbreak", "line&AA0ACg-break"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_mailbox_name(c.plain), c.wire) << c.plain;
}

TEST(MailboxName, RoundTripsThroughDecoding) {
    for (const char* plain :
         {"Entw\xc3\xbcrfe", "A&B", "\xf0\x9f\x98\x80 smile", "Q\tA", "&&&", "-&-"}) {
        EXPECT_EQ(decode_modified_utf7(encode_mailbox_name(plain)), plain);
    }
}

TEST(MailboxName, DisplayNameOfAPath) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"INBOX.Entw&APw-rfe", "Entw\xc3\xbcrfe"},
        {"[Gmail]/Sent Mail", "Sent Mail"},
        {"Archive/2023.Q1", "2023.Q1"},
        {"Lists.Work", "Work"},
        {"INBOX.Sent/Items", "Items"},
        {"Archive/", ""},
        {"", ""},
        {"Tom & Jerry", "Tom & Jerry"},
        {"a&-b", "a&b"},
        {"&AGE-", "a"},               // a direct character written as a run still decodes
        {"&2D0-", "\xef\xbf\xbd"},    // a lone high surrogate
        {"&AGEA-", "a\xef\xbf\xbd"},  // an odd byte left over
        {"x&A G-y", "x&A G-y"},       // not modified base64: shown as it is
        {"x&AGF-", "x&AGF-"},         // stray bits at the end
        {"x&A-", "x&A-"},             // a length that cannot come from whole bytes
        {"&&AGE-", "&&AGE-"},         // a second ampersand inside the run
    };
    for (const auto& c : cases) EXPECT_EQ(decode_folder_leaf_name(c.path), c.name) << c.path;
}

TEST(MailboxName, LeafSplitsOnTheListedDelimiter) {
    EXPECT_EQ(decode_folder_leaf_name("Release 1.5", '/'), "Release 1.5");
    EXPECT_EQ(decode_folder_leaf_name("Work/Projects.2024", '/'), "Projects.2024");
    EXPECT_EQ(decode_folder_leaf_name("INBOX.Entw&APw-rfe", '.'), "Entw\xc3\xbcrfe");
    EXPECT_EQ(decode_folder_leaf_name("INBOX.a/b", '.'), "a/b");
    EXPECT_EQ(decode_folder_leaf_name("Flat.Name", std::nullopt), "Flat.Name");
}

TEST(MailboxName, SpecialUseAttributes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(map_special_use(V{"\\HasNoChildren", "\\Sent"}), SpecialFolder::Sent);
    EXPECT_EQ(map_special_use(V{"\\Junk", "\\Trash"}), SpecialFolder::Junk);
    EXPECT_EQ(map_special_use(V{"\\Archive", "\\Junk"}), SpecialFolder::Archive);
    EXPECT_EQ(map_special_use(V{"\\IMPORTANT"}), SpecialFolder::Important);
    EXPECT_EQ(map_special_use(V{"\\important"}), SpecialFolder::Important);
    EXPECT_EQ(map_special_use(V{"\\Importantly"}), std::nullopt);
    EXPECT_EQ(map_special_use(V{"\\Flagged"}), SpecialFolder::Starred);
    EXPECT_EQ(map_special_use(V{"\\drafts"}), SpecialFolder::Drafts);
    EXPECT_EQ(map_special_use(V{"\\All"}), std::nullopt);
    EXPECT_EQ(map_special_use(V{}), std::nullopt);
}

}  // namespace
}  // namespace wf::imap
