/*
 * Pins down where a header block that runs into its body without a blank line needs one, at the
 * top of a message and in the parts of a multipart. missing_header_breaks gives offsets into the
 * raw text, and with_header_breaks puts a line break in at each offset it is handed. The two are
 * tested apart, the first through lines_at_breaks, which turns offsets into readable lines. The
 * last test feeds deep nesting and a great many parts and looks only at how many offsets come
 * back.
 */
#include "mime/detail/header_breaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::mime::detail {
namespace {

// The lines (up to their line break) that begin at each offset found.
std::vector<std::string> lines_at_breaks(const std::string& raw) {
    std::vector<std::string> out;
    for (std::size_t at : missing_header_breaks(raw)) {
        // For CRLF the search stops at the CR, so neither byte gets into the result; a last line
        // without a break is taken to the end.
        std::size_t nl = raw.find_first_of("\r\n", at);
        out.push_back(raw.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    }
    return out;
}

TEST(MissingHeaderBreaks, WhereTheBodyBegins) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string raw;
        Lines breaks;
    };
    // Ends with its blank line, so the top header block is well formed and the offsets expected
    // after it come from the parts alone.
    const std::string mp = "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    const Case cases[] = {
        {"well formed", "From: a@x\r\nSubject: s\r\n\r\nBody\r\n", {}},
        {"a field after the junk, no blank line",
         "From: a@x\r\nSubject: s\r\nBody line\r\nNote: later\r\n",
         {}},
        {"top level, later fields absent",
         "From: a@x\r\nSubject: s\r\nBody line\r\n\r\nmore\r\n",
         {"Body line"}},
        {"folded field kept", "From: a@x\r\nSubject: s\r\n folded\r\nBody\r\n", {"Body"}},
        {"indented line after junk is body", "From: a@x\r\nHi\r\n  indented\r\n", {"Hi"}},
        {"junk among fields stays", "From: a@x\r\nX Bad: 1\r\nSubject: s\r\n\r\nBody\r\n", {}},
        {"mbox From_ line", "From a@x Tue Mar 5 2024\r\nFrom: a@x\r\n\r\nBody\r\n", {}},
        {"no field at all", "no header line\r\n", {}},
        {"header block alone", "From: a@x\r\nSubject: s\r\n", {}},
        {"LF only", "From: a@x\nBody\n", {"Body"}},
        {"part", mp + "--b\r\nContent-Type: text/plain\r\nText\r\n--b--\r\n", {"Text"}},
        {"part without headers", mp + "--b\r\nText\r\n--b\r\n\r\nnext\r\n--b--\r\n", {"Text"}},
        {"part ended by its boundary", mp + "--b\r\nContent-Type: text/plain\r\n--b--\r\n", {}},
        {"look-alike boundary is body",
         mp + "--b\r\nContent-Type: text/plain\r\n\r\n--bx\r\n--b\r\nX-A: 1\r\nTwo\r\n--b--\r\n",
         {"Two"}},
        {"missing break before the first delimiter",
         "From: a@x\r\nContent-Type: multipart/mixed; boundary=b\r\n--b\r\nX-A: "
         "1\r\n\r\nt\r\n--b--\r\n",
         {"--b"}},
        {"nested",
         mp + "--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n"
              "Content-Type: text/plain\r\nInner\r\n--c--\r\n--b\r\nX-A: 1\r\nOuter\r\n--b--\r\n",
         {"Inner", "Outer"}},
        {"epilogue is not scanned", mp + "--b\r\n\r\nt\r\n--b--\r\nX-A: 1\r\nTail\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_at_breaks(c.raw), c.breaks) << c.name;
}

TEST(MissingHeaderBreaks, InsertedBreakFollowsTheLineEndings) {
    // "A: 1" and its CRLF take 6 bytes, so offset 6 is the B of "Body".
    EXPECT_EQ(with_header_breaks("A: 1\r\nBody\r\n", {6}), "A: 1\r\n\r\nBody\r\n");
    EXPECT_EQ(with_header_breaks("A: 1\nBody\n", {5}), "A: 1\n\nBody\n");
    // Both offsets count in the input, not in the growing output: "C: 2\n" ends at 12 before the
    // first insertion moves it.
    EXPECT_EQ(with_header_breaks("A: 1\nB\nC: 2\nD\n", {5, 12}), "A: 1\n\nB\nC: 2\n\nD\n");
    EXPECT_EQ(with_header_breaks("A: 1\n", {}), "A: 1\n");
}

TEST(MissingHeaderBreaks, DeepOrLongInputStaysBounded) {
    std::string deep = "From: a@x\r\n";
    for (int i = 0; i < 200; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    // The one line in the input that is neither field, delimiter nor blank, hence at most one
    // offset, whether or not the scan goes this deep.
    deep += "Text\r\n";
    EXPECT_LE(missing_header_breaks(deep).size(), 1u);
    std::string many = "From: a@x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    // Each of the 20,000 parts lacks its break, so the limit below holds only if the scan gives up
    // about halfway.
    for (int i = 0; i < 20000; ++i) many += "--b\r\nX\r\n";
    EXPECT_LE(missing_header_breaks(many).size(), 10001u);
}

}  // namespace
}  // namespace wf::mime::detail
