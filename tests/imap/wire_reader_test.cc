#include <gtest/gtest.h>

#include <deque>

#include "imap/wire/command.h"
#include "imap/wire/reader.h"

namespace wf::imap::wire {
namespace {

// Hands out scripted chunks; an empty chunk stands for a time-out, the end for a closed stream.
class ScriptedSource : public ByteSource {
  public:
    explicit ScriptedSource(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
    Result<std::size_t, Failure> read_some(char* buf, std::size_t n, Wait) override {
        if (chunks_.empty()) return Err{Failure::closed()};
        std::string& c = chunks_.front();
        if (c.empty()) {
            chunks_.pop_front();
            return Err{Failure::timed_out()};
        }
        std::size_t take = std::min(n, c.size());
        std::copy_n(c.data(), take, buf);
        c.erase(0, take);
        if (c.empty()) chunks_.pop_front();
        ++reads;
        return take;
    }
    int reads = 0;

  private:
    std::deque<std::string> chunks_;
};

std::deque<std::string> bytewise(std::string_view s) {
    std::deque<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

TEST(WireReader, FramesLinesAndLiteralsSplitAnywhere) {
    const std::string stream =
        "* 1 FETCH (BODY[] {12}\r\nab\r\n{3}\r\nxyz UID 5)\r\n* OK fine\r\na1 OK done\r\n";
    for (bool one_byte_at_a_time : {false, true}) {
        ScriptedSource src(one_byte_at_a_time ? bytewise(stream) : std::deque<std::string>{stream});
        ResponseReader reader(src);
        auto first = reader.read_response(kNoDeadline);
        ASSERT_TRUE(first.ok());
        // the literal's own "{3}" and CRLF are data, not a second literal
        EXPECT_EQ(*first, "* 1 FETCH (BODY[] {12}\r\nab\r\n{3}\r\nxyz UID 5)");
        EXPECT_EQ(*reader.read_response(kNoDeadline), "* OK fine");
        EXPECT_EQ(*reader.read_response(kNoDeadline), "a1 OK done");
        auto end = reader.read_response(kNoDeadline);
        ASSERT_FALSE(end.ok());
        EXPECT_EQ(end.error().kind, Failure::Kind::Closed);
        EXPECT_EQ(end.error().description, "connection lost");
        EXPECT_FALSE(end.error().mid_response);
        EXPECT_TRUE(end.error().closed_cleanly());
    }
}

// A stream that stops inside a response has cut the answer off; one that stops between
// responses has not. Callers that accept a close tell the two apart by this mark alone.
TEST(WireReader, AnEndInsideAResponseIsMarkedAsCutOff) {
    const std::string_view cut_offs[] = {
        "* CAPABILITY IMAP4rev1 ID",      // part of a line
        "* CAPABILITY IMAP4rev1\r",       // all but the LF
        "* 1 FETCH (BODY[] {10}\r\n",     // the literal announced, none of it sent
        "* 1 FETCH (BODY[] {10}\r\nabc",  // part of the literal
        "* 1 FETCH (BODY[] {3}\r\nabc",   // the literal whole, its closing line missing
    };
    for (std::string_view cut : cut_offs) {
        SCOPED_TRACE(cut);
        for (bool one_byte_at_a_time : {false, true}) {
            const std::string stream = "* OK first\r\n" + std::string(cut);
            ScriptedSource src(one_byte_at_a_time ? bytewise(stream)
                                                  : std::deque<std::string>{stream});
            ResponseReader reader(src);
            EXPECT_EQ(*reader.read_response(kNoDeadline), "* OK first");
            auto end = reader.read_response(kNoDeadline);
            ASSERT_FALSE(end.ok());
            EXPECT_EQ(end.error().kind, Failure::Kind::Closed);
            EXPECT_EQ(end.error().description, "connection lost");
            EXPECT_TRUE(end.error().mid_response);
            EXPECT_FALSE(end.error().closed_cleanly());
        }
    }
}

TEST(WireReader, ATimedOutReadResumesWhereItStopped) {
    ScriptedSource src({"* 3 EXI", "", "STS\r\n"});
    ResponseReader reader(src);
    auto first = reader.read_response(kNoDeadline);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind, Failure::Kind::TimedOut);
    EXPECT_EQ(*reader.read_response(kNoDeadline), "* 3 EXISTS");
}

TEST(WireReader, SizeCapsEndReading) {
    ReaderLimits limits;
    limits.max_line = 64;
    limits.max_literal = 100;
    {
        ScriptedSource src({std::string(1000, 'x')});
        ResponseReader reader(src, limits);
        auto r = reader.read_response(kNoDeadline);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, Failure::Kind::Limit);
    }
    {
        ScriptedSource src({"* 1 FETCH (BODY[] {101}\r\n"});
        ResponseReader reader(src, limits);
        auto r = reader.read_response(kNoDeadline);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, Failure::Kind::Limit);
        EXPECT_EQ(src.reads, 1);  // refused before waiting for its bytes
    }
    {
        ScriptedSource src({"* 1 FETCH (BODY[] {99999999999999999999}\r\n"});
        ResponseReader reader(src, limits);
        EXPECT_FALSE(reader.read_response(kNoDeadline).ok());
    }
}

TEST(WireReader, GreetingLineHasItsOwnCap) {
    ScriptedSource src({std::string(9000, 'g') + "\r\n"});
    ResponseReader reader(src);
    auto r = reader.read_line(kNoDeadline, 8192);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Failure::Kind::Limit);

    ScriptedSource ok_src(bytewise("* OK [CAPABILITY IMAP4rev1] hi\r\na1"));
    ResponseReader ok_reader(ok_src);
    EXPECT_EQ(*ok_reader.read_line(kNoDeadline, 8192), "* OK [CAPABILITY IMAP4rev1] hi");
    EXPECT_EQ(ok_reader.buffered(), 0u);  // not one byte past the line's end was needed
}

TEST(WireReader, LiteralMarkers) {
    EXPECT_EQ(literal_marker_size("x {12}"), 12);
    EXPECT_EQ(literal_marker_size("x {0}"), 0);
    EXPECT_EQ(literal_marker_size("x {12+}"), 12);
    EXPECT_EQ(literal_marker_size("x ~{4}"), 4);
    EXPECT_EQ(literal_marker_size("x {a}"), -1);
    EXPECT_EQ(literal_marker_size("x }"), -1);
    EXPECT_EQ(literal_marker_size("x {}"), -2);
}

TEST(WireCommand, QuotingAndRefusals) {
    EXPECT_EQ(*quote("plain"), "\"plain\"");
    EXPECT_EQ(*quote("p\"w\\d"), "\"p\\\"w\\\\d\"");
    EXPECT_EQ(*quote(""), "\"\"");
    auto lf = quote("a\r\nb");
    ASSERT_FALSE(lf.ok());
    EXPECT_EQ(lf.error().description, "validate: invalid character in input: '\n'");  // LF first
    auto cr = quote("a\rb");
    ASSERT_FALSE(cr.ok());
    EXPECT_EQ(cr.error().description, "validate: invalid character in input: '\r'");

    auto injected = CommandBuilder("UID FETCH").raw("1:*\r\na2 DELETE INBOX").build();
    EXPECT_FALSE(injected.ok());
}

TEST(WireCommand, LiteralsSplitTheCommand) {
    std::string message = "Subject: x\r\n\r\nbody";
    auto cmd = CommandBuilder("APPEND").quoted("Sent").raw("(\\Seen)").literal(message).build();
    ASSERT_TRUE(cmd.ok());
    ASSERT_EQ(cmd->pieces.size(), 2u);
    EXPECT_EQ(cmd->pieces[0].text, "APPEND \"Sent\" (\\Seen) {18}");
    EXPECT_TRUE(cmd->pieces[0].has_literal);
    EXPECT_EQ(cmd->pieces[0].literal, message);
    EXPECT_EQ(cmd->pieces[1].text, "");

    auto login = CommandBuilder("LOGIN").quoted("u").secret_quoted("hunter2").build();
    EXPECT_EQ(login->pieces[0].text, "LOGIN \"u\" \"hunter2\"");
    EXPECT_EQ(login->loggable.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace wf::imap::wire
