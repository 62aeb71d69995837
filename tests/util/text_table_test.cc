// The text table: one number per distinct text, texts that stay where they are while the table
// grows, and texts of every length, empty and long ones included.
#include "util/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace wf {
namespace {

TEST(TextTable, OneNumberPerDistinctTextInTheOrderTheyCame) {
    TextTable t;
    EXPECT_EQ(t.find("a@x"), TextTable::kNone);
    const std::string with_nul("a\0b", 3);
    const std::vector<std::string_view> texts = {"a@x", "b@x", "", "A@x", with_nul, "a"};
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t.intern(texts[i]), i) << i;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(t.intern(texts[i]), i) << "again " << i;
        EXPECT_EQ(t.find(texts[i]), i) << i;
        EXPECT_EQ(t.text(static_cast<std::uint32_t>(i)), texts[i]) << i;
    }
    EXPECT_EQ(t.size(), texts.size());
    EXPECT_EQ(t.find(std::string_view("a\0", 2)), TextTable::kNone);  // a prefix is another text
}

// Many texts, some longer than a block's share, interleaved: every view handed out earlier still
// shows its text after the table and its blocks have grown many times.
TEST(TextTable, TextsStayInPlaceWhileTheTableGrows) {
    TextTable t;
    std::vector<std::string> texts;
    std::vector<std::string_view> first_views;
    for (int i = 0; i < 50'000; ++i) {
        std::string s = "<" + std::to_string(i * 7919) + "@mail.example.org>";
        if (i % 5000 == 0) s += std::string(20'000 + i, static_cast<char>('a' + i % 26));
        if (i % 9999 == 0) s += std::string(60'000, 'z');  // more than a shared block's room
        texts.push_back(std::move(s));
        const std::uint32_t n = t.intern(texts.back());
        ASSERT_EQ(n, static_cast<std::uint32_t>(i));
        if (i < 100) first_views.push_back(t.text(n));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(t.find(texts[i]), i) << i;
        ASSERT_EQ(t.text(static_cast<std::uint32_t>(i)), texts[i]) << i;
    }
    for (std::size_t i = 0; i < first_views.size(); ++i) EXPECT_EQ(first_views[i], texts[i]);
    EXPECT_EQ(t.find("<0@mail.example.org>"), TextTable::kNone);  // text 0 has a long tail
}

}  // namespace
}  // namespace wf
