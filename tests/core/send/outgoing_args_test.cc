// The message made of the front end's send arguments, before anything is built or sent.
#include <gtest/gtest.h>

#include "core/send/send.h"
#include "util/base64.h"

namespace wf::core::send {
namespace {

TEST(OutgoingFromArgs, AttachmentsDecodeWithLineBreaksAndSpacesOrFailByName) {
    using namespace std::string_literals;
    const std::string bytes = "the figures\x00\xff\x7f of the year"s;
    const std::string text = base64_encode(bytes);
    struct Case {
        std::string data;
        std::optional<std::string> decoded;  // none: refused
    };
    const Case cases[] = {
        {text, bytes},
        {text.substr(0, 8) + "\r\n" + text.substr(8, 8) + "\n" + text.substr(16) + "\r\n", bytes},
        {" " + text.substr(0, 4) + "\t" + text.substr(4, 12) + "\v\f " + text.substr(16), bytes},
        {"Zm9vYg=\n=", "foob"},
        {"", ""},
        {"\r\n", ""},
        {text.substr(0, 4) + "-" + text.substr(4), std::nullopt},
        {text + "\x85", std::nullopt},
        {text.substr(1), std::nullopt},
    };
    Account account;
    account.email = "alice@example.org";
    for (const auto& c : cases) {
        SendEmailArgs args;
        args.message.to = {{std::nullopt, "bob@example.com"}};
        args.message.attachments = {{"figures.bin", "application/octet-stream", c.data}};
        auto made = outgoing_from_args(account, args);
        if (!c.decoded) {
            ASSERT_FALSE(made) << c.data;
            EXPECT_EQ(made.error().display(), "Attachment figures.bin is not valid base64");
            continue;
        }
        ASSERT_TRUE(made) << c.data << ": " << made.error();
        ASSERT_EQ(made->attachments.size(), 1u);
        EXPECT_EQ(made->attachments[0].data, *c.decoded) << c.data;
    }
}

}  // namespace
}  // namespace wf::core::send

namespace wf::core::send {
namespace {

// Sent mail says whose it is: its Message-ID carries the sender's domain, never a made-up one.
TEST(SenderMessageId, TakesTheSendersDomainInItsAsciiForm) {
    const Uuid id = *Uuid::parse("0b5e2b8c-7a41-4c55-9d1e-6a3f2c9e1d07");
    const struct {
        const char* sender;
        const char* domain;
    } cases[] = {
        {"alice@example.org", "example.org"},
        {"Ann@Mail.Example.ORG", "mail.example.org"},
        {"info@b\xc3\xbc" "cher.example", "xn--bcher-kva.example"},
        {"\"odd@name\"@example.net", "example.net"},  // the domain after the last "@"
        {"nobody", "localhost"},
        {"trailing@", "localhost"},
        {"bad@exa mple.org", "localhost"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sender_message_id(id, c.sender),
                  "<0b5e2b8c-7a41-4c55-9d1e-6a3f2c9e1d07@" + std::string(c.domain) + ">")
            << c.sender;
}

}  // namespace
}  // namespace wf::core::send
