#include "util/uuid.h"

#include <gtest/gtest.h>

#include <set>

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
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(r->to_string(), canonical) << text;
    }
}

TEST(Uuid, FailureReasons) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"abc", "invalid length: expected length 32 for simple format, found 3"},
        {"inbox", "invalid character: found `i` at 1"},
        {"67e5504410b1426f9247bb680e5fe0c",
         "invalid length: expected length 32 for simple format, found 31"},
        {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
        {"{}", "invalid group count: expected 5, found 1"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8a",
         "invalid group length in group 4: expected 12, found 13"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c}",
         "invalid group length in group 4: expected 12, found 11"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 36"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 45"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cé", "invalid character: found `é` at 36"},
    };
    for (const auto& c : cases) {
        auto r = Uuid::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.reason) << c.text;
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

TEST(Uuid, Version5MatchesKnownVectors) {
    // Reference values of RFC 4122 implementations (Python's uuid.uuid5).
    EXPECT_EQ(Uuid::name_v5(kUuidNamespaceDns, "python.org").to_string(),
              "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(Uuid::name_v5(kUuidNamespaceUrl, "http://python.org/").to_string(),
              "4c565f0d-3f5a-5890-b41b-20cf47701c5e");
}

}  // namespace
}  // namespace wf
