// parse_raw_message on a generated folder of mail in mixed non-UTF-8 charsets (encoded-word
// subjects and names, 8-bit and quoted-printable bodies, some multipart/alternative), and on
// the same mail in UTF-8 as a control.
//
// Each figure is printed beside its peer measured in the same run: the same parse with the
// converter cache switched off, so that every conversion opens and closes its converter (as
// parsing did before the cache). The uncached pass runs first, before any converter is kept.
//
//   build/bin/bench_mime_charsets [--messages N] [--rounds R] [--cached-only] [--smoke]
//   (--smoke: 50 messages, one round)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mime/detail/charsets.h"
#include "mime/message.h"
#include "support/smoke.h"

using namespace wf;

namespace {

using Clock = std::chrono::steady_clock;

struct Charset {
    const char* label;
    const char* word;  // a few words in that charset
};

// Text that each charset reads, written as its own bytes.
const Charset kCharsets[] = {
    {"iso-8859-1",
     "Caf\xe9 cr\xe8me br\xfbl\xe9"
     "e, \xe0 bient\xf4t"},
    {"windows-1252", "\x93Quoted\x94 \x80 10 \x96 na\xefve"},
    {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4 \xcd\xc9\xd2"},
    {"shift_jis", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67"},
    {"gb2312", "\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7"},
    {"iso-8859-2", "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1"},
    {"big5", "\xa7\x41\xa6\x6e\xa1\x41\xa5\x40\xac\xc9"},
    {"euc-kr", "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4"},
    {"iso-8859-7", "\xca\xe1\xeb\xe7\xec\xdd\xf1\xe1"},
    {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0"},
};

std::string q_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ') {
            out += '_';
        } else if (c >= 0x80 || c == '=' || c == '?' || c == '_') {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string make_message(int i, const Charset& cs, bool as_utf8) {
    const char* label = as_utf8 ? "utf-8" : cs.label;
    // The UTF-8 control carries ASCII text in the same shapes.
    std::string words = as_utf8 ? std::string("plain words here") : std::string(cs.word);
    std::string raw;
    raw += "From: =?" + std::string(label) + "?Q?" + q_encode(words) + "?= <sender" +
           std::to_string(i % 50) + "@example.com>\r\n";
    raw += "To: someone@example.org\r\n";
    raw += "Subject: =?" + std::string(label) + "?Q?" + q_encode(words + " " + std::to_string(i)) +
           "?=\r\n";
    raw += "Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n";
    raw += "Message-ID: <m" + std::to_string(i) + "@example.com>\r\nMIME-Version: 1.0\r\n";
    std::string text;
    for (int l = 0; l < 12; ++l)
        text += words + " and some ascii words on line " + std::to_string(l) + "\r\n";
    if (i % 3 == 0) {
        raw += "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n";
        raw += "Content-Type: text/plain; charset=" + std::string(label) +
               "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text + "--b\r\n";
        raw += "Content-Type: text/html; charset=" + std::string(label) +
               "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>" + text + "</p>\r\n--b--\r\n";
    } else {
        raw += "Content-Type: text/plain; charset=" + std::string(label) +
               "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    }
    return raw;
}

// The best of `rounds` passes over the corpus, in microseconds per message: the least disturbed
// by other work on the machine.
double micros_per_message(const std::vector<std::string>& corpus, int rounds) {
    const Uuid id = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    std::size_t sink = 0;
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (const auto& raw : corpus) {
            auto m = mime::parse_raw_message(raw, id, id, Instant{0, 0});
            if (!m.ok()) {
                std::fprintf(stderr, "bench_mime_charsets: a message did not parse\n");
                std::exit(1);
            }
            sink += m->subject.size() + m->body_text.value_or("").size();
        }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                    static_cast<double>(corpus.size());
        if (r == 0 || us < best) best = us;
    }
    if (sink == 0) std::fprintf(stderr, "(no text)\n");
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 5000;
    int rounds = 5;
    bool cached_only = false;  // --cached-only: no uncached pass, for profiling the cached one
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--cached-only")) cached_only = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--messages")) messages = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    if (smoke) messages = 50, rounds = 1;
    const std::size_t n_charsets = sizeof(kCharsets) / sizeof(kCharsets[0]);
    std::vector<std::string> mixed, utf8;
    for (int i = 0; i < messages; ++i) {
        const Charset& cs = kCharsets[(i * 7 + i / 3) % n_charsets];
        mixed.push_back(make_message(i, cs, false));
        utf8.push_back(make_message(i, cs, true));
    }
    std::printf("bench_mime_charsets: %d messages x %d rounds, %zu charsets\n", messages, rounds,
                n_charsets);

    double mixed_before = 0, utf8_before = 0;
    if (!cached_only) {
        mime::detail::set_converter_cache_enabled(false);
        mixed_before = micros_per_message(mixed, rounds);
        utf8_before = micros_per_message(utf8, rounds);
        mime::detail::set_converter_cache_enabled(true);
    }
    double mixed_after = micros_per_message(mixed, rounds);
    double utf8_after = micros_per_message(utf8, rounds);

    std::printf("%-34s %10s %12s %8s\n", "", "cached", "uncached", "ratio");
    std::printf("%-34s %7.1f us %9.1f us %7.2fx\n", "mixed non-UTF-8 charsets, per msg",
                mixed_after, mixed_before, mixed_before / mixed_after);
    std::printf("%-34s %7.1f us %9.1f us %7.2fx\n", "UTF-8 control, per msg", utf8_after,
                utf8_before, utf8_before / utf8_after);
    // The floor of the mixed mail: the same shapes in UTF-8, which need no converter module.
    std::printf("%-34s %7.1f us %9.1f us %7.2fx\n", "mixed cached beside UTF-8 control",
                mixed_after, utf8_after, mixed_after / utf8_after);
    if (smoke) wf::bench::smoke_reached_end("bench_mime_charsets");
    return 0;
}
