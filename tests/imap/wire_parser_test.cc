#include <gtest/gtest.h>

#include <string>

#include "imap/wire/parser.h"

namespace wf::imap::wire {
namespace {

Response parse_ok(std::string_view frame) {
    auto r = parse_response(frame);
    EXPECT_TRUE(r.ok()) << frame << " -> " << (r.ok() ? "" : r.error().message);
    return r.ok() ? std::move(r).value() : Response{Continuation{}};
}

template <class T>
T as(std::string_view frame) {
    Response r = parse_ok(frame);
    EXPECT_TRUE(std::holds_alternative<T>(r)) << frame << " parsed as " << describe(r);
    return std::holds_alternative<T>(r) ? std::get<T>(std::move(r)) : T{};
}

TEST(WireParser, TaggedCompletionsKeepCodeAndWholeText) {
    auto ok = as<Tagged>("a1 OK [READ-WRITE] Select completed");
    EXPECT_EQ(ok.tag, "a1");
    EXPECT_EQ(ok.response.status, Status::Ok);
    ASSERT_TRUE(ok.response.code);
    EXPECT_EQ(ok.response.code->name, "READ-WRITE");
    EXPECT_EQ(ok.response.text, "Select completed");

    auto no = as<Tagged>("a7 no [ALREADYEXISTS] Mailbox already exists");
    EXPECT_EQ(no.response.status, Status::No);
    EXPECT_EQ(no.response.full_text, "[ALREADYEXISTS] Mailbox already exists");

    auto bare = as<Tagged>("a2 BAD");
    EXPECT_EQ(bare.response.status, Status::Bad);
    EXPECT_EQ(bare.response.text, "");
}

TEST(WireParser, ResponseCodesWithArguments) {
    auto u = as<UntaggedStatus>("* OK [UIDVALIDITY 3857529045] UIDs valid");
    ASSERT_TRUE(u.response.code);
    EXPECT_EQ(u.response.code->number(), 3857529045u);

    auto p = as<UntaggedStatus>("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited");
    EXPECT_EQ(p.response.code->name, "PERMANENTFLAGS");
    EXPECT_EQ(p.response.code->args, "(\\Deleted \\Seen \\*)");

    auto a = as<Tagged>("a3 OK [APPENDUID 38505 3955] APPEND completed");
    EXPECT_EQ(a.response.code->words(), (std::vector<std::string>{"38505", "3955"}));

    auto c = as<Tagged>("a1 OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] Logged in");
    EXPECT_EQ(c.response.code->words(), (std::vector<std::string>{"IMAP4rev1", "IDLE", "UIDPLUS"}));

    auto bye = as<UntaggedStatus>("* BYE Logging out");
    EXPECT_EQ(bye.response.status, Status::Bye);
}

TEST(WireParser, ContinuationAndCapability) {
    EXPECT_EQ(as<Continuation>("+ idling").text, "idling");
    EXPECT_EQ(as<Continuation>("+").text, "");
    EXPECT_EQ(as<Continuation>("+ eyJzdGF0dXMiOiI0MDEifQ==").text, "eyJzdGF0dXMiOiI0MDEifQ==");
    auto cap = as<CapabilityData>("* CAPABILITY IMAP4rev1 IDLE MOVE COMPRESS=DEFLATE X-GM-EXT-1");
    EXPECT_EQ(cap.names, (std::vector<std::string>{"IMAP4rev1", "IDLE", "MOVE", "COMPRESS=DEFLATE",
                                                   "X-GM-EXT-1"}));
}

TEST(WireParser, ListEntries) {
    struct Case {
        const char* frame;
        std::vector<std::string> attributes;
        std::optional<char> delimiter;
        std::string mailbox;
    };
    const Case cases[] = {
        {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent", {"\\HasNoChildren", "\\Sent"}, '/', "Sent"},
        {"* LIST () \".\" INBOX.Entw&APw-rfe", {}, '.', "INBOX.Entw&APw-rfe"},
        {"* LIST (\\Noselect) NIL \"\"", {"\\Noselect"}, std::nullopt, ""},
        {"* LIST () \"\\\\\" \"a \\\"b\\\"\"", {}, '\\', "a \"b\""},
        {"* LIST (\\Marked) \"/\" {11}\r\nTwo\r\nLines!", {"\\Marked"}, '/', "Two\r\nLines!"},
        {"* LIST (\\HasChildren) \"/\" \"[Gmail]\" (\"CHILDINFO\" (\"SUBSCRIBED\"))",
         {"\\HasChildren"},
         '/',
         "[Gmail]"},
        {"* list (\\All) \"/\" [Gmail]/All*", {"\\All"}, '/', "[Gmail]/All*"},
    };
    for (const auto& c : cases) {
        auto l = as<ListData>(c.frame);
        EXPECT_EQ(l.attributes, c.attributes) << c.frame;
        EXPECT_EQ(l.delimiter, c.delimiter) << c.frame;
        EXPECT_EQ(l.mailbox, c.mailbox) << c.frame;
    }
}

TEST(WireParser, SearchResults) {
    EXPECT_EQ(as<SearchData>("* SEARCH 2 84 882").numbers,
              (std::vector<std::uint32_t>{2, 84, 882}));
    EXPECT_TRUE(as<SearchData>("* SEARCH").numbers.empty());
    EXPECT_TRUE(as<SearchData>("* SEARCH ").numbers.empty());
    auto m = as<SearchData>("* SEARCH 2 5 (MODSEQ 917162500)");
    EXPECT_EQ(m.numbers, (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(m.modseq, 917162500u);
}

TEST(WireParser, MessageCounts) {
    EXPECT_EQ(as<ExistsData>("* 23 EXISTS").count, 23u);
    EXPECT_EQ(as<RecentData>("* 0 RECENT").count, 0u);
    EXPECT_EQ(as<ExpungeData>("* 7 EXPUNGE").sequence, 7u);
    auto other = as<OtherData>("* 3 XWEIRD");
    EXPECT_EQ(other.keyword, "XWEIRD");
}

TEST(WireParser, FetchItems) {
    std::string header = "Subject: hi\r\nFrom: a@b\r\n\r\n";
    std::string frame =
        "* 12 FETCH (UID 4827 FLAGS (\\Seen $Forwarded \\*) INTERNALDATE "
        "\"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 44827 BODY[HEADER] {" +
        std::to_string(header.size()) + "}\r\n" + header + ")";
    auto f = as<FetchData>(frame);
    EXPECT_EQ(f.sequence, 12u);
    EXPECT_EQ(f.uid, 4827u);
    EXPECT_EQ(*f.flags, (std::vector<std::string>{"\\Seen", "$Forwarded", "\\*"}));
    EXPECT_EQ(*f.internal_date, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(f.rfc822_size, 44827u);
    ASSERT_NE(f.section("HEADER"), nullptr);
    EXPECT_EQ(*f.section("HEADER")->data, header);
}

TEST(WireParser, FetchSkipsStructuresAndReadsOtherForms) {
    auto f = as<FetchData>(
        "* 1 FETCH (ENVELOPE (\"date\" \"subj\" ((\"n\" NIL \"u\" \"h\")) NIL NIL NIL NIL NIL NIL "
        "\"<id>\") "
        "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1)(\"text\" "
        "\"html\" NIL NIL "
        "NIL \"7bit\" 5 1) \"alternative\") MODSEQ (624140003) X-GM-LABELS (\\Inbox \"a b\") UID "
        "9)");
    EXPECT_EQ(f.uid, 9u);
    EXPECT_EQ(f.modseq, 624140003u);

    auto g = as<FetchData>(
        "* 2 FETCH (BODY[] NIL UID 3 BODY[HEADER.FIELDS (SUBJECT FROM)] {3}\r\nabc "
        "BODY[1]<0> \"x\" RFC822 {2}\r\nhi)");
    ASSERT_NE(g.section(""), nullptr);
    EXPECT_FALSE(g.section("")->data.has_value());  // BODY[] NIL comes first
    EXPECT_EQ(*g.section("HEADER.FIELDS (SUBJECT FROM)")->data, "abc");
    EXPECT_EQ(g.section("1")->origin, 0u);
    EXPECT_EQ(g.sections.back().section, "");
    EXPECT_EQ(*g.sections.back().data, "hi");
}

TEST(WireParser, OtherResponsesKeepTheirRawText) {
    auto ns = as<OtherData>("* NAMESPACE ((\"\" \"/\")) NIL NIL");
    EXPECT_EQ(ns.keyword, "NAMESPACE");
    EXPECT_EQ(ns.raw, "* NAMESPACE ((\"\" \"/\")) NIL NIL");
    EXPECT_EQ(as<OtherData>("* STATUS INBOX (MESSAGES 3)").keyword, "STATUS");
    EXPECT_EQ(as<FlagsData>("* FLAGS (\\Answered \\Flagged)").flags.size(), 2u);
}

TEST(WireParser, MalformedInputIsAnErrorNeverACrash) {
    const std::string deep = "* 1 FETCH (X " + std::string(200, '(') + std::string(200, ')') + ")";
    const char* cases[] = {
        "",
        "*",
        "* ",
        "a1",
        "a1 MAYBE done",
        "a1 PREAUTH hello",
        "* 1 FETCH",
        "* 1 FETCH (UID)",
        "* 1 FETCH (UID 99999999999)",
        "* 1 FETCH (BODY[] {10}\r\nshort)",
        "* 1 FETCH (BODY[] {5}abcde)",
        "* 1 FETCH (BODY[HEADER \"unterminated)",
        "* 1 FETCH (FLAGS (\\Seen)",
        "* LIST (\\Noselect) \"//\" x",
        "* LIST () \"/\"",
        "* OK [UIDVALIDITY 1",
        "* SEARCH 1 x",
        "* 4294967296 EXISTS",
        deep.c_str(),
    };
    for (const char* frame : cases) {
        auto r = parse_response(frame);
        EXPECT_FALSE(r.ok()) << "parsed: " << frame;
        if (!r.ok()) {
            EXPECT_EQ(r.error().message.rfind("unable to parse", 0), 0u) << r.error().message;
        }
    }
}

TEST(WireParser, TaggedStatusOtherThanOkNoBadIsTheStatusText) {
    auto r = parse_response("a1 BYE now");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("unable to parse status response"), std::string::npos);
}

}  // namespace
}  // namespace wf::imap::wire
