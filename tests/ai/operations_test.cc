// The writing operations' prompts and the conversation they send.
#include <gtest/gtest.h>

#include "ai/operations.h"

namespace wf::ai {
namespace {

// Pins how absent values differ: an empty context makes compose_prompt answer as if none were
// given, while an empty tone still counts as a tone for improve_prompt and leaves two spaces in "a
// tone". Only nullopt picks the wording without a tone. Values go in untrimmed, as " x " shows.
TEST(WritingPrompts, InsertTheirValuesUnchanged) {
    struct Case {
        std::string got;
        std::string want;
    };
    const std::vector<Case> cases = {
        {compose_prompt("ask for leave", std::nullopt),
         "Write an email based on this description: ask for leave"},
        {compose_prompt("ask for leave", std::string()),
         "Write an email based on this description: ask for leave"},
        {compose_prompt(" x ", std::string("boss is Ann")),
         "Write an email based on this description:  x \n\nAdditional context: boss is Ann"},
        {improve_prompt("hi", std::string("formal")),
         "Rewrite this email in a formal tone, improving grammar and clarity:\n\nhi"},
        {improve_prompt("hi", std::string()),
         "Rewrite this email in a  tone, improving grammar and clarity:\n\nhi"},
        {improve_prompt("hi", std::nullopt),
         "Improve the grammar, style, and clarity of this email:\n\nhi"},
        {translate_prompt("hi", "German"),
         "Translate this email to German. Keep the same tone and format:\n\nhi"},
        {translate_prompt("", ""), "Translate this email to . Keep the same tone and format:\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

class Recorder : public ChatProvider {
  public:
    // Mutable because stream_chat is const yet has to keep what it was handed. A second call
    // replaces the first conversation.
    mutable std::vector<ChatMessage> sent;
    Result<void, AiError> stream_chat(std::vector<ChatMessage> messages, const ChunkFn& on_chunk,
                                      std::stop_token) const override {
        sent = std::move(messages);
        // One fixed piece and then success, so a test can tell that the operation hands the
        // caller's callback on to the provider.
        on_chunk("ok");
        return {};
    }
    bool check_available() const override { return true; }
};

TEST(WritingOperations, SendTheSystemPromptThenTheUserText) {
    Recorder p;
    std::string got;
    ASSERT_TRUE(translate(p, "Hallo", "English", [&](std::string c) { got += c; }));
    EXPECT_EQ(got, "ok");
    // ASSERT rather than EXPECT, since the checks below index both entries and would read past the
    // end of a shorter list.
    ASSERT_EQ(p.sent.size(), 2u);
    EXPECT_EQ(p.sent[0], (ChatMessage{ChatRole::System, std::string(kSystemPrompt)}));
    EXPECT_EQ(p.sent[1].role, ChatRole::User);
    EXPECT_EQ(p.sent[1].content, translate_prompt("Hallo", "English"));
}

}  // namespace
}  // namespace wf::ai
