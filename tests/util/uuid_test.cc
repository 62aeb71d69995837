#include "util/uuid.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wf {
namespace {

TEST(Uuid, AcceptsTheFourTextFormsInEitherCase) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {
             "67e55044-10b1-426f-9247-bb680e5fe0c8",
             "67E55044-10B1-426F-9247-BB680E5FE0C8",
             "67e5504410b1426f9247bb680e5fe0c8",
             "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
         }) {
        auto r = Uuid::parse(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text;
        EXPECT_EQ(r->to_string(), canonical) << text;
    }
}

TEST(Uuid, TextOfEveryDigitAndTheGroupBreaks) {
    struct Case {
        std::array<std::uint8_t, 16> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{}, "00000000-0000-0000-0000-000000000000"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff},
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32,
          0x10},
         "01234567-89ab-cdef-fedc-ba9876543210"},
    };
    for (const Case& c : cases) {
        const Uuid id(c.bytes);
        EXPECT_EQ(id.to_string(), c.text);
        char written[Uuid::kTextSize + 1] = {};
        id.write_text(written);
        EXPECT_STREQ(written, c.text);
    }
}

TEST(Uuid, FailureReasons) {
    struct Case {
        const char* text;
        const char* reason;
        UuidParseError::Kind kind;
    };
    const Case cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0",
         UuidParseError::Kind::InvalidLength},
        {"abc", "invalid length: expected length 32 for simple format, found 3",
         UuidParseError::Kind::InvalidLength},
        {"inbox", "invalid character: found `i` at 1", UuidParseError::Kind::InvalidCharacter},
        {"67e5504410b1426f9247bb680e5fe0c",
         "invalid length: expected length 32 for simple format, found 31",
         UuidParseError::Kind::InvalidLength},
        {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4",
         UuidParseError::Kind::InvalidGroupCount},
        {"{}", "invalid group count: expected 5, found 1", UuidParseError::Kind::InvalidGroupCount},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7",
         UuidParseError::Kind::InvalidGroupLength},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
         "invalid group length in group 4: expected 12, found 13",
         UuidParseError::Kind::InvalidGroupLength},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c}",
         "invalid group length in group 4: expected 12, found 11",
         UuidParseError::Kind::InvalidGroupLength},
        {"67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 36",
         UuidParseError::Kind::InvalidCharacter},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 45",
         UuidParseError::Kind::InvalidCharacter},
        {"67e55044-10b1-426f-9247-bb680e5fe0cé", "invalid character: found `é` at 36",
         UuidParseError::Kind::InvalidCharacter},
    };
    for (const auto& c : cases) {
        auto r = Uuid::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text, c.reason) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
}

TEST(Uuid, RandomVersion4IsWellFormedAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid u = Uuid::random_v4();
        EXPECT_EQ(u.version(), 4);
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
        std::string s = u.to_string();
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s.find_first_of("ABCDEF"), std::string::npos);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// The ids come from a buffer of random bytes per thread: a forked child must not go on with its
// parent's buffer, or both would hand out the same ids from there.
TEST(Uuid, ForkedChildMakesOtherIdsThanItsParent) {
    (void)Uuid::random_v4();  // the buffer is filled before the fork
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = Uuid::random_v4().to_string();
        const bool written =
            ::write(pipe_fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    const std::string parent_id = Uuid::random_v4().to_string();
    char buf[64] = {};
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(n, 36);
    EXPECT_NE(std::string(buf, 36), parent_id);
}

// Past many refills of each thread's buffer, on threads side by side: every id once.
TEST(Uuid, IdsOfThreadsSideBySideAreDistinct) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;  // some eight buffers of 4 KB each
    std::vector<std::vector<std::string>> made(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&made, t] {
                for (int i = 0; i < kEach; ++i) made[t].push_back(Uuid::random_v4().to_string());
            });
    }
    std::set<std::string> seen;
    for (const auto& ids : made) seen.insert(ids.begin(), ids.end());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Uuid, Version5MatchesKnownVectors) {
    // Reference values of RFC 4122 implementations (Python's uuid.uuid5).
    EXPECT_EQ(Uuid::name_v5(kUuidNamespaceDns, "python.org").to_string(),
              "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(Uuid::name_v5(kUuidNamespaceUrl, "http://python.org/").to_string(),
              "4c565f0d-3f5a-5890-b41b-20cf47701c5e");
}

}  // namespace
}  // namespace wf
