/*
 * Checks that the text read from a message part through reused charset converters equals what
 * GMime gives when it opens a converter for each call. Sample bodies are wrapped into small raw
 * messages, parsed, and read both ways, with the converter cache on and off. Further tests cover
 * charset labels that cannot be used as given, and several threads parsing at once. The cache
 * switch outlives the test that flips it, so that test turns it on again at its end.
 */
#include "mime/detail/charsets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mime/detail/gmime.h"
#include "mime/message.h"

namespace wf::mime::detail {
namespace {

// The body is a std::string because one sample holds a NUL, which would cut a C string short.
struct Sample {
    const char* charset;  // null: no charset parameter
    const char* encoding;
    std::string body;
};

// Bodies in many charsets, with bytes their charset does not read, a stateful charset left
// shifted at the end, and a NUL.
const Sample kSamples[] = {
    {nullptr, "8bit", "Caf\xc3\xa9 \xff plain"},
    {"utf-8", "8bit", "Caf\xc3\xa9 \xe2\x82\xac"},
    {"UTF-8", "8bit", "bad \xc3 byte \xff end"},
    {"iso-8859-1", "8bit",
     "Caf\xe9 cr\xe8me br\xfbl\xe9"
     "e"},
    {"latin1", "quoted-printable", "Caf=E9 =\r\nsoft break"},
    {"windows-1252", "8bit", "\x80 10 \x81 undefined \x93quoted\x94"},
    {"koi8-r", "8bit", "\xf0\xd2\xc9\xd7\xc5\xd4"},
    {"shift_jis", "8bit", "\x93\xfa\x96\x7b\x8c\xea \x82 broken"},
    {"gb2312", "base64", "xOO6ww=="},
    {"iso-2022-jp", "7bit", "\x1b$B$3$s\x1b(B ok \x1b$B$K"},  // ends shifted
    {"us-ascii", "8bit", "ascii \xe9 drops"},
    {"iso-8859-2", "8bit", std::string("nul\0after", 9)},
};

// GMime must be initialised before its other calls. The result can be null, so callers assert on
// it before reading the part.
GPtr<GMimeMessage> parse_message(const std::string& raw) {
    init_gmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// The body is appended untouched, so a sample must already be written in the transfer encoding it
// names.
std::string message_of(const Sample& s) {
    std::string raw = "From: a@example.com\r\nContent-Type: text/plain";
    if (s.charset) raw += std::string("; charset=") + s.charset;
    raw += std::string("\r\nContent-Transfer-Encoding: ") + s.encoding + "\r\n\r\n" + s.body;
    return raw;
}

// The part belongs to the message, so the pointer is good only while the caller keeps the message
// alive.
GMimePart* body_part(GMimeMessage* m) {
    return GMIME_PART(g_mime_message_get_mime_part(m));
}

// The text GMime itself gives, converter opened and closed for the one call.
std::string gmime_text(GMimePart* part) {
    // GMime returns a newly allocated string here, and take_gchar takes charge of it.
    return take_gchar(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
}

TEST(PartText, ReadsAsGMimeDoesWithConvertersReused) {
    for (bool cached : {true, false}) {
        set_converter_cache_enabled(cached);
        // A converter left shifted by the iso-2022-jp sample would spoil the next text it reads
        // unless its state is reset, and one round alone would not show that.
        for (int round = 0; round < 3; ++round) {  // later rounds get converters back
            for (const auto& s : kSamples) {
                auto m = parse_message(message_of(s));
                ASSERT_TRUE(m) << (s.charset ? s.charset : "none");
                EXPECT_EQ(text_of_part(body_part(m.get())), gmime_text(body_part(m.get())))
                    << (s.charset ? s.charset : "none") << " round " << round;
            }
        }
    }
    set_converter_cache_enabled(true);
}

TEST(PartText, UnreadableLabelKeepsTheText) {
    struct Case {
        const char* charset;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"x-unheard-of", "Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac"},  // read as windows-1252
        {"x-unheard-of", "Caf\xc3\xa9", "Caf\xc3\xa9"},                // valid UTF-8 kept
        {"\"iso-8859-1", "Caf\xe9", "Caf\xc3\xa9"},                    // stray quote
    };
    for (int round = 0; round < 2; ++round) {  // the second time from the unknown labels
        for (const auto& c : cases) {
            auto m = parse_message(message_of({c.charset, "8bit", c.body}));
            ASSERT_TRUE(m);
            EXPECT_EQ(text_of_part(body_part(m.get())), c.text) << c.charset;
        }
    }
}

TEST(PartText, LeasesAreOneCallerEachAcrossThreads) {
    // Several threads parse whole messages in mixed charsets at once; each must read its own
    // text, whatever converter it was lent.
    std::vector<std::string> raws;
    // Filled by this thread before the others start; after that both vectors are only read, so
    // they need no lock.
    std::vector<std::string> expected;
    const Uuid id = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    for (const auto& s : kSamples) {
        if (!s.charset) continue;
        // The encoded word in the subject needs the same charset as the body, so one parse
        // converts both a header and a body.
        raws.push_back("Subject: =?" + std::string(s.charset) + "?Q?x?=\r\n" + message_of(s));
        auto m = parse_raw_message(raws.back(), id, id, Instant{0, 0});
        ASSERT_TRUE(m.ok());
        expected.push_back(m->body_text.value_or(""));
    }
    // Bounds the run on slow builds: a thread that reaches the deadline stops early, which is not
    // a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each thread counts in its own slot, so the counters need no lock, and they are compared only
    // after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
                // With 11 messages a step of 7 visits them all, and the offset `t` puts the
                // threads on different ones at the same `i`: at `i` = 1 they take 7, 8, 9 and 10.
                std::size_t k = (i * 7 + t) % raws.size();
                auto m = parse_raw_message(raws[k], id, id, Instant{0, 0});
                if (!m.ok() || m->body_text.value_or("") != expected[k]) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace wf::mime::detail
