#include <gtest/gtest.h>

#include "imap/detail/idle.h"
#include "imap/error.h"
#include "imap/types.h"
#include "imap/wire/parser.h"

namespace wf::imap {
namespace {

TEST(ImapError, DisplayTexts) {
    EXPECT_EQ(ImapError::connection("x").display(), "connection error: x");
    EXPECT_EQ(ImapError::authentication("x").display(), "authentication error: x");
    EXPECT_EQ(ImapError::protocol("").display(), "protocol error: ");
    EXPECT_EQ(ImapError::no("x").display(), "IMAP NO: x");
    EXPECT_EQ(ImapError::bad("x").display(), "IMAP BAD: x");
    EXPECT_EQ(ImapError::tls("x").display(), "TLS error: x");
    EXPECT_EQ(ImapError::parse("x").display(), "parse error: x");
    EXPECT_EQ(ImapError::idle("x").display(), "idle error: x");
    EXPECT_EQ(ImapError::timeout().display(), "operation timed out");
}

TEST(FlagText, SystemFlagsKeywordsAndOtherCase) {
    struct Case {
        const char* wire;
        const char* text;
    };
    const Case cases[] = {
        {"\\Seen", "Seen"},
        {"\\Answered", "Answered"},
        {"\\Flagged", "Flagged"},
        {"\\Deleted", "Deleted"},
        {"\\Draft", "Draft"},
        {"\\Recent", "Recent"},
        {"\\*", "MayCreate"},
        {"\\SEEN", "Custom(\"\\\\SEEN\")"},
        {"$Forwarded", "Custom(\"$Forwarded\")"},
        {"\\Junk", "Custom(\"\\\\Junk\")"},
        {"we\"ird", "Custom(\"we\\\"ird\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(flag_text(c.wire), c.text) << c.wire;
}

TEST(InternalDate, ReadsTheImapFormInUtc) {
    auto t = parse_internal_date("17-Jul-1996 02:44:25 -0700");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_rfc3339(*t, UtcSuffix::Z), "1996-07-17T09:44:25Z");
    EXPECT_EQ(format_rfc3339(*parse_internal_date(" 1-Jan-2024 00:00:00 +0100"), UtcSuffix::Z),
              "2023-12-31T23:00:00Z");
    EXPECT_EQ(format_rfc3339(*parse_internal_date("01-jan-1960 12:00:00 +0000"), UtcSuffix::Z),
              "1960-01-01T12:00:00Z");
    for (const char* bad :
         {"", "17-Jul-1996", "32-Jan-2020 00:00:00 +0000", "17-Foo-1996 02:44:25 -0700",
          "17-Jul-1996 25:00:00 +0000", "17-Jul-1996 02:44:25 0700", "garbage"})
        EXPECT_FALSE(parse_internal_date(bad)) << bad;
}

TEST(Capabilities, ExactTokensOnly) {
    auto c = capabilities_from_names({"IMAP4rev1", "IDLE", "MOVE", "UIDPLUS", "AUTH=PLAIN"});
    ImapCapabilities expected;
    expected.idle = true;
    expected.move = true;
    EXPECT_EQ(c, expected);
    EXPECT_FALSE(capabilities_from_names({"idle"}).idle);
    EXPECT_TRUE(capabilities_from_names({"COMPRESS=DEFLATE"}).compress);
    EXPECT_FALSE(capabilities_from_names({"COMPRESS=LZ4"}).compress);
    EXPECT_TRUE(capabilities_from_names({"THREAD=ORDEREDSUBJECT"}).thread);
    EXPECT_FALSE(capabilities_from_names({"THREAD=REFS"}).thread);
    EXPECT_TRUE(capabilities_from_names({"X-GM-EXT-1"}).gmail_extensions);
}

TEST(Xoauth2, InitialResponse) {
    EXPECT_EQ(build_xoauth2_string("me@example.com", "tok"),
              std::string("user=me@example.com\x01"
                          "auth=Bearer tok\x01\x01"));
}

TEST(Namespace, ParsesTheThreeSections) {
    struct Case {
        const char* text;
        NamespaceInfo expected;
    };
    using E = NamespaceEntry;
    const Case cases[] = {
        {"* NAMESPACE ((\"\" \"/\")) NIL NIL", {{E{"", "/"}}, {}, {}}},
        {"* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL", {{E{"INBOX.", "."}}, {}, {}}},
        {"* NAMESPACE ((\"\" \"/\")) ((\"Other Users/\" \"/\")) ((\"Public/\" \"/\"))",
         {{E{"", "/"}}, {E{"Other Users/", "/"}}, {E{"Public/", "/"}}}},
        {"* NAMESPACE ((\"\" NIL)) NIL NIL", {{E{"", std::nullopt}}, {}, {}}},
        {"* NAMESPACE ((\"a\" \"/\")(\"b\" \"/\")) nil NIL", {{E{"a", "/"}, E{"b", "/"}}, {}, {}}},
        {"* NAMESPACE ((\"a\" \"/\") (\"b\" \".\")) NIL NIL", {{E{"a", "/"}, E{"b", "."}}, {}, {}}},
        {"* NAMESPACE Nil ((\"x\" \"/\")) NIL", {{}, {}, {}}},
        {"* NAMESPACE ((\"\" \"/\" \"X-PARAM\" (\"a\" \"b\"))) ((\"o\" \"/\")) NIL",
         {{E{"", "/"}}, {}, {}}},
        {"* NAMESPACE ((\"we\\\"ird\" \"/\")) NIL NIL", {{E{"we\\\"ird", "/"}}, {}, {}}},
        {"* NAMESPACE ((\"\" \"\\\\\")) NIL NIL", {{E{"", "\\"}}, {}, {}}},
        {"* NAMESPACE ((\"\" \"\")) NIL NIL", {{E{"", std::nullopt}}, {}, {}}},
        {"* CAPABILITY IMAP4rev1 NAMESPACE", {{}, {}, {}}},
        {"no namespace here", {{}, {}, {}}},
        {"* NAMESPACE ((\"unterminated", {{E{"unterminated", std::nullopt}}, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_namespace_response(c.text), c.expected) << c.text;
}

TEST(Namespace, DebugRendering) {
    NamespaceInfo info{{NamespaceEntry{"", "/"}}, {}, {NamespaceEntry{"a\"b", std::nullopt}}};
    EXPECT_EQ(
        debug_string(info),
        "NamespaceInfo { personal: [NamespaceEntry { prefix: \"\", delimiter: Some('/') }], "
        "other_users: [], shared: [NamespaceEntry { prefix: \"a\\\"b\", delimiter: None }] }");
}

TEST(Idle, ClassifiesWhatEndsTheWait) {
    struct Case {
        const char* frame;
        IdleEvent event;
    };
    const Case cases[] = {
        {"* 3 EXISTS", IdleEvent::NewMail},
        {"* 0 EXISTS", IdleEvent::NewMail},
        {"* 2 RECENT", IdleEvent::NewMail},
        {"* 0 RECENT", IdleEvent::MailboxChanged},
        {"* 7 EXPUNGE", IdleEvent::MailboxChanged},
        {"* 3 FETCH (FLAGS (\\Seen))", IdleEvent::MailboxChanged},
        {"* NO trouble", IdleEvent::MailboxChanged},
        {"* BYE shutting down", IdleEvent::MailboxChanged},
        {"* VANISHED 5", IdleEvent::MailboxChanged},
    };
    for (const auto& c : cases) {
        auto r = wire::parse_response(c.frame);
        ASSERT_TRUE(r.ok()) << c.frame;
        EXPECT_FALSE(detail::idle_ignores(*r)) << c.frame;
        EXPECT_EQ(detail::classify_idle_response(*r), c.event) << c.frame;
    }
    for (const char* ignored : {"* OK Still here", "+ idling", "a9 OK done", "* OK [ALERT] hi"}) {
        auto r = wire::parse_response(ignored);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(detail::idle_ignores(*r)) << ignored;
    }
}

}  // namespace
}  // namespace wf::imap
