// The one-pass string writer and the written-form test against their references: the writer's
// own string form, util's UTF-8 check, and "reads as a JSON string that the writer writes back
// byte for byte".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "json/string_form.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/utf8.h"

namespace wf::json {
namespace {

// Texts that are valid UTF-8 and some that are not, each long enough somewhere to pass the
// eight-byte steps and short enough elsewhere to end inside one.
std::vector<std::string> samples() {
    std::vector<std::string> out = {
        "",
        "a",
        "plain ascii text longer than eight bytes",
        "quote \" and backslash \\ after sixteen",
        "\"\\\"\\",
        "tab\tnl\nff\fcr\rbs\b",
        std::string("nul \0 inside", 12),
        "\x01\x1f\x7f",
        "zażółć gęślą jaźń",
        "café",
        "emoji \xF0\x9F\x98\x80 end",
        "U+10FFFF \xF4\x8F\xBF\xBF",
        "slash / stays",
        "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
        // Not UTF-8: lone continuation, truncated, overlong, surrogate, past U+10FFFF, 0xFF.
        "abcdefgh\x80",
        "caf\xC3",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "ok ok ok \xFF ok",
        "\xF0\x9F\x98",
    };
    for (int c = 0; c < 0x20; ++c) out.push_back("x" + std::string(1, static_cast<char>(c)) + "y");
    return out;
}

TEST(StringForm, OnePassWriterMatchesTheWriterOrLeavesInvalidTextAlone) {
    for (const std::string& s : samples()) {
        std::string out = "prefix";
        const bool ok = append_json_string_if_utf8(out, s);
        EXPECT_EQ(ok, is_valid_utf8(s)) << s;
        if (ok) {
            std::string want = "prefix";
            append_json_string(want, s);
            EXPECT_EQ(out, want) << s;
        } else {
            EXPECT_EQ(out, "prefix") << s;
        }
    }
}

// Each piece a scan must stop at, at every position of texts long enough for the sixteen-byte
// blocks and their overlapping last block, crossing block ends where it is longer than a byte;
// the same through a StringSink as through a plain string, and the written form's end found.
TEST(StringForm, EveryStopAtEveryPositionOfLongTexts) {
    const std::vector<std::string> pieces = {
        "\"",
        "\\",
        "\n",
        "\x01",
        "\x1f",
        "\x7f",
        "/",
        "\xC3\xA9",          // é
        "\xE2\x82\xAC",      // €
        "\xF0\x9F\x98\x80",  // 😀
        "\xC3\xA9\xC3\xA9\xE2\x82\xAC\"\xF0\x9F\x98\x80\n",
        // Not UTF-8: truncated, lone continuation, surrogate, overlong, past U+10FFFF.
        "\xC3",
        "\x80",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
        "\xE2\x82",
    };
    for (const std::size_t length : {16u, 17u, 31u, 32u, 33u, 47u}) {
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at + piece.size() <= length; ++at) {
                std::string text(length, 'a');
                text.replace(at, piece.size(), piece);
                SCOPED_TRACE(::testing::Message() << length << " " << at << " " << piece);
                std::string plain = "p";
                const bool ok = append_json_string_if_utf8(plain, text);
                EXPECT_EQ(ok, is_valid_utf8(text));
                std::string want = "p";
                if (ok) append_json_string(want, text);
                EXPECT_EQ(plain, want);

                std::string through = "p";
                {
                    StringSink sink(through);
                    EXPECT_EQ(append_json_string_if_utf8(sink, text), ok);
                    sink.put('!');
                }
                EXPECT_EQ(through, want + "!");
                if (ok) {
                    EXPECT_EQ(end_of_written_string(want + ",", 1), want.size());
                }
            }
        }
    }
}

// The sink grows past its string's capacity as often as needed, drops what is truncated, and
// leaves the string exactly what was written, also when finished and written again.
TEST(StringForm, SinkKeepsExactlyWhatWasWritten) {
    std::string out = "start:";
    std::string want = out;
    {
        StringSink sink(out);
        for (int i = 0; i < 2000; ++i) {
            const std::string piece = "piece " + std::to_string(i) + ";";
            sink.put(piece);
            want += piece;
            if (i % 7 == 0) {
                const std::size_t mark = sink.size();
                sink.literal("dropped");
                EXPECT_FALSE(append_json_string_if_utf8(sink, "bad \xFF"));
                sink.truncate(mark);
            }
            if (i % 100 == 0) {
                char* room = sink.room(3);
                room[0] = 'x';
                room[1] = 'y';
                sink.advance(2);
                want += "xy";
            }
        }
        EXPECT_EQ(sink.size(), want.size());
        sink.finish();
        EXPECT_EQ(out, want);
        out += "|";  // the string is the caller's once finished
        want += "|";
        sink.put('z');  // and a later write goes after its end
        want += "z";
    }
    EXPECT_EQ(out, want);
}

// The reference: the text from `at` reads as one JSON string and writing that string again
// gives exactly the bytes read.
std::size_t reference_end(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return std::string_view::npos;
    if (!is_valid_utf8(text)) return std::string_view::npos;
    // The string's end: the first quote not escaped.
    std::size_t end = at + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) return std::string_view::npos;
    const std::string_view piece = text.substr(at, end + 1 - at);
    auto read = parse_json_value(piece);
    if (!read || !read->is_string()) return std::string_view::npos;
    std::string again;
    append_json_string(again, read->get<std::string>());
    return again == piece ? end + 1 : std::string_view::npos;
}

TEST(StringForm, WrittenFormIsExactlyWhatTheWriterWritesBack) {
    std::vector<std::string> texts;
    for (const std::string& s : samples()) {
        std::string written;
        append_json_string(written, s);
        texts.push_back(written + ",tail");
        texts.push_back("\"" + s + "\"");  // raw, unescaped
    }
    // Every escape the reader takes, the writer's own and the others.
    for (const std::string e : {"\\\"",
                                "\\\\",
                                "\\/",
                                "\\b",
                                "\\f",
                                "\\n",
                                "\\r",
                                "\\t",
                                "\\a",
                                "\\",
                                "\\u00e9",
                                "\\u00E9",
                                "\\u001F",
                                "\\u001f",
                                "\\u0008",
                                "\\u0009",
                                "\\u000a",
                                "\\u000c",
                                "\\u000d",
                                "\\u0000",
                                "\\u0020",
                                "\\u0041",
                                "\\ud83d\\ude00",
                                "\\u00",
                                "\\u001"})
        texts.push_back("\"long enough prefix " + e + " suffix\"");
    for (int v = 0; v < 0x30; ++v) {
        static constexpr char kHex[] = "0123456789abcdef";
        texts.push_back(std::string("\"\\u00") + kHex[v >> 4] + kHex[v & 15] + "\"");
    }
    for (const std::string t : {"", "x", "\"", "\"unterminated", "\"a\\\"", "\"a\\\\\"b"})
        texts.push_back(t);
    for (const std::string& t : texts) {
        EXPECT_EQ(end_of_written_string(t, 0), reference_end(t, 0)) << t;
        const std::string shifted = "[" + t;
        EXPECT_EQ(end_of_written_string(shifted, 1), reference_end(shifted, 1)) << t;
    }
}

}  // namespace
}  // namespace wf::json
