#include "mime/detail/base64_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace wf::mime::detail {
namespace {

constexpr Base64Encoder kEncoders[] = {Base64Encoder::Portable, Base64Encoder::Ssse3,
                                       Base64Encoder::Avx2};

const char* name_of(Base64Encoder e) {
    return e == Base64Encoder::Avx2 ? "AVX2" : e == Base64Encoder::Ssse3 ? "SSSE3" : "portable";
}

// The plain definition, a character at a time: RFC 4648 base64, broken after every 76
// characters, each line ended by CRLF.
std::string reference_lines(std::string_view bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        chars += k[(v >> 18) & 63];
        chars += k[(v >> 12) & 63];
        chars += n > 1 ? k[(v >> 6) & 63] : '=';
        chars += n > 2 ? k[v & 63] : '=';
    }
    std::string lines;
    for (std::size_t i = 0; i < chars.size(); i += 76) lines += chars.substr(i, 76) + "\r\n";
    return lines;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Each encoder, given the bytes in a heap block of exactly their size (so a read outside them is
// an out-of-bounds read the sanitizer reports), appends the reference's lines after what the
// string held.
void expect_every_encoder_matches(const std::string& bytes) {
    const std::string expected = reference_lines(bytes);
    ASSERT_EQ(base64_lines_size(bytes.size()), expected.size()) << bytes.size();
    const auto exact = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    for (Base64Encoder e : kEncoders) {
        if (!base64_encoder_runs_here(e)) continue;
        std::string out = "prefix";
        append_base64_lines(out, std::string_view(exact.get(), bytes.size()), e);
        ASSERT_EQ(out.substr(0, 6), "prefix") << name_of(e) << ", " << bytes.size() << " bytes";
        const std::string_view got = std::string_view(out).substr(6);
        if (got == expected) continue;
        // The first difference and a line around it, not a megabyte of text.
        std::size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        const std::size_t from = at < 40 ? 0 : at - 40;
        ADD_FAILURE() << name_of(e) << ", " << bytes.size() << " bytes: " << got.size()
                      << " characters for " << expected.size() << ", first difference at " << at
                      << "\n  got      " << got.substr(from, 80) << "\n  expected "
                      << std::string_view(expected).substr(from, 80);
        return;
    }
}

TEST(Base64Lines, EveryEncoderMatchesTheReferenceForEveryLengthUpTo2000) {
    const std::string bytes = random_bytes(2000, 1);
    for (std::size_t n = 0; n <= 2000 && !::testing::Test::HasFailure(); ++n)
        expect_every_encoder_matches(bytes.substr(0, n));
}

TEST(Base64Lines, EveryEncoderMatchesTheReferenceOnLargeInputs) {
    // Every byte value at every position of a group, then random runs of a few sizes.
    std::string all;
    for (int a = 0; a < 256; ++a)
        for (int at = 0; at < 3; ++at) {
            std::string group(3, '\0');
            group[at] = static_cast<char>(a);
            all += group;
        }
    expect_every_encoder_matches(all);
    expect_every_encoder_matches(std::string(100'000, '\xff'));
    const std::size_t sizes[] = {57 * 64 * 3 + 13, 100'003, 1 << 20};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        expect_every_encoder_matches(random_bytes(sizes[i], static_cast<std::uint32_t>(i + 2)));
}

TEST(Base64Lines, TheChosenEncoderIsTheFastestHereUnderTheLimit) {
    EXPECT_TRUE(base64_encoder_runs_here(Base64Encoder::Portable));
    for (Base64Encoder limit : kEncoders) {
        limit_base64_encoder(limit);
        const Base64Encoder chosen = chosen_base64_encoder();
        EXPECT_LE(chosen, limit);
        EXPECT_TRUE(base64_encoder_runs_here(chosen));
        if (base64_encoder_runs_here(limit)) {
            EXPECT_EQ(chosen, limit);
        }
    }
    limit_base64_encoder(Base64Encoder::Avx2);
}

}  // namespace
}  // namespace wf::mime::detail
