// The inbox shield's classifier over a table of messages: each header step, the sender prefixes,
// snippet phrases in several languages, the two subject patterns and their order, and the user's
// word lists.
#include "core/triage/inbox_shield.h"

#include <gtest/gtest.h>

namespace wf::triage {
namespace {

using C = EmailCategory;

// Holds the classifier's expectations as a table and runs each row through shield_classify. A row
// names just the fields it is about; the rest keep defaults that point to no category, so a row
// left to them comes out Personal. Header fields are optional because a header that is present but
// empty differs from a missing one. The test turns each row into a ShieldInput plus the user's
// ShieldWords and compares the category. A second test covers the step before that, taking the
// sender address out of stored JSON.
struct Case {
    const char* name;
    std::string sender = "";
    std::string subject = "";
    std::optional<std::string> list_unsubscribe = std::nullopt;
    std::optional<std::string> precedence = std::nullopt;
    std::optional<std::string> x_mailer = std::nullopt;
    std::optional<std::string> x_campaign = std::nullopt;
    std::string snippet = "";
    std::vector<std::string> keywords = {};
    std::vector<std::string> snippets = {};
    C expected = C::Personal;
};

// Rows use designated initialisers, which must follow the order in which Case declares its fields.
// A new field therefore needs a default and a place that fits the existing rows.
const std::vector<Case>& cases() {
    // Many rows come in pairs that fix a boundary. "Border crossing" is Transactional because that
    // pattern has no word limits and finds "order" inside "Border", while "wholesale" stays
    // Personal because "sale" must stand as a word. "Confirm your 20% discount" fits both subject
    // patterns and comes out Transactional, so swapping the two checks would break it. The webinar
    // subject is Marketing with the user's keyword and Personal without it. An empty user snippet
    // is skipped, since it would be found in every text, but a single blank is searched for as it
    // stands.
    static const std::vector<Case> all = {
        // List and bulk headers decide before anything else.
        {.name = "list header beats a transactional subject",
         .subject = "Your order has shipped",
         .list_unsubscribe = "<https://x.example/u>",
         .expected = C::Newsletter},
        {.name = "empty list header", .list_unsubscribe = "", .expected = C::Newsletter},
        {.name = "precedence Bulk", .precedence = "Bulk", .expected = C::Newsletter},
        {.name = "precedence mailing-list",
         .precedence = "mailing-list",
         .expected = C::Newsletter},
        {.name = "precedence junk", .precedence = "junk", .expected = C::Personal},
        {.name = "x-mailer MailerLite", .x_mailer = "MailerLite Mailer", .expected = C::Newsletter},
        {.name = "x-mailer Campaign Monitor",
         .x_mailer = "Campaign Monitor 2.0",
         .expected = C::Newsletter},
        {.name = "x-mailer of a desktop client",
         .x_mailer = "Thunderbird 115",
         .expected = C::Personal},
        {.name = "empty x-campaign", .x_campaign = "", .expected = C::Newsletter},
        // Sender prefixes end at the at sign.
        {.name = "NoReply@ lower-cased first",
         .sender = "NoReply@shop.example",
         .expected = C::Newsletter},
        {.name = "no-reply@", .sender = "no-reply@bank.example", .expected = C::Newsletter},
        {.name = "no.reply@ is not a prefix",
         .sender = "no.reply@x.example",
         .expected = C::Personal},
        {.name = "newsroom@ is not news@",
         .sender = "newsroom@paper.example",
         .expected = C::Personal},
        {.name = "newsletters@ is not newsletter@",
         .sender = "newsletters@x.example",
         .expected = C::Personal},
        {.name = "announcement@ is neither",
         .sender = "announcement@x.example",
         .expected = C::Personal},
        {.name = "announce@", .sender = "announce@x.example", .expected = C::Newsletter},
        {.name = "announcements@", .sender = "announcements@x.example", .expected = C::Newsletter},
        {.name = "digest@", .sender = "digest@forum.example", .expected = C::Newsletter},
        {.name = "a person",
         .sender = "anna@example.com",
         .subject = "Lunch tomorrow?",
         .expected = C::Personal},
        // Unsubscribe phrases in the snippet.
        {.name = "UNSUBSCRIBE in capitals",
         .snippet = "Click to UNSUBSCRIBE here",
         .expected = C::Newsletter},
        {.name = "Polish with a capital",
         .snippet = "Wypisz się z listy",
         .expected = C::Newsletter},
        {.name = "Polish without diacritics",
         .snippet = "kliknij: wypisz sie",
         .expected = C::Newsletter},
        {.name = "Czech", .snippet = "Zrušit odběr novinek", .expected = C::Newsletter},
        {.name = "Slovak", .snippet = "Odhlásiť sa", .expected = C::Newsletter},
        {.name = "opt out", .snippet = "To opt out reply STOP", .expected = C::Newsletter},
        {.name = "user snippet",
         .snippet = "weekly picks for you",
         .snippets = {"Weekly Picks"},
         .expected = C::Newsletter},
        {.name = "empty user snippet skipped",
         .snippet = "hello",
         .snippets = {""},
         .expected = C::Personal},
        {.name = "single blank user snippet matches any blank",
         .snippet = "see you soon",
         .snippets = {" "},
         .expected = C::Newsletter},
        // Subject patterns: transactional before marketing, unanchored, Unicode classes.
        {.name = "Border holds order",
         .subject = "Border crossing tonight",
         .expected = C::Transactional},
        {.name = "invoice", .subject = "Invoice #2024-11", .expected = C::Transactional},
        {.name = "password reset", .subject = "Reset your PASSWORD", .expected = C::Transactional},
        {.name = "subscription.confirm",
         .subject = "subscription-confirmation",
         .expected = C::Transactional},
        {.name = "transactional before marketing",
         .subject = "Confirm your 20% discount",
         .expected = C::Transactional},
        {.name = "percent with a space", .subject = "Save 50 % today", .expected = C::Marketing},
        {.name = "Arabic-Indic digits are digits",
         .subject = "Save ٥٠% now",
         .expected = C::Marketing},
        {.name = "no-break space is white space",
         .subject = "Save 30\u00a0% now",
         .expected = C::Marketing},
        {.name = "akce only as a word", .subject = "Reakce na dopis", .expected = C::Personal},
        {.name = "AKCE as a word", .subject = "AKCE dnes", .expected = C::Marketing},
        {.name = "promotional is not promo",
         .subject = "promotional update",
         .expected = C::Personal},
        {.name = "promo as a word", .subject = "Big PROMO this week", .expected = C::Marketing},
        {.name = "sale as a word", .subject = "Winter sale starts", .expected = C::Marketing},
        {.name = "wholesale is not sale", .subject = "wholesale prices", .expected = C::Personal},
        {.name = "Polish sale word", .subject = "Wielka WYPRZEDAŻ", .expected = C::Marketing},
        {.name = "Czech discount", .subject = "Sleva na vše", .expected = C::Marketing},
        {.name = "Slovak discount", .subject = "Zľava 10 eur", .expected = C::Marketing},
        // The user's marketing keywords.
        {.name = "keyword after lower-casing",
         .subject = "Join our WEBINAR",
         .keywords = {"Webinar"},
         .expected = C::Marketing},
        {.name = "keywords empty", .subject = "Join our webinar", .expected = C::Personal},
        {.name = "nothing hits",
         .sender = "ben@example.org",
         .subject = "Photos from Sunday",
         .snippet = "Here they are",
         .expected = C::Personal},
    };
    // The table is a function-local static, built on the first call, so the returned reference
    // stays valid and later calls share the same rows.
    return all;
}

TEST(ShieldClassify, EachMessageGetsItsCategory) {
    // A loop over an empty table would pass without checking anything, so a floor on the row count
    // guards against rows being lost.
    ASSERT_GE(cases().size(), 40u);
    for (const Case& c : cases()) {
        // The values are positional: sender, subject, four headers that start absent, then the
        // snippet. Reordering the members of ShieldInput would silently shift them.
        ShieldInput in{c.sender,     c.subject,    std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, c.snippet};
        // Each header is set only when the row gives one. The row with an empty list header
        // therefore reaches the classifier as present and empty, and must still come out as
        // Newsletter, as must the empty x-campaign row.
        if (c.list_unsubscribe) in.list_unsubscribe = *c.list_unsubscribe;
        if (c.precedence) in.precedence = *c.precedence;
        if (c.x_mailer) in.x_mailer = *c.x_mailer;
        if (c.x_campaign) in.x_campaign = *c.x_campaign;
        // Keywords come first and snippets second. Both are lists of strings, so a swap would
        // compile and show up only as failing rows: "Webinar" would be looked for in the snippet
        // instead of the subject.
        const ShieldWords words{c.keywords, c.snippets};
        // The row's name is printed on failure, and the loop goes on, so one run reports every row
        // that broke.
        EXPECT_EQ(shield_classify(in, words), c.expected) << c.name;
    }
}

// A missing address, text that is not JSON and an address of the wrong type all give an empty
// sender instead of an error. An empty sender matches no prefix, as the table's rows without one
// show, so such a message is judged by its headers, snippet and subject alone.
TEST(ShieldClassify, SenderOfAStoredFromAddress) {
    EXPECT_EQ(sender_of_from_json(R"({"name":"A","email":"a@x.example"})"), "a@x.example");
    EXPECT_EQ(sender_of_from_json(R"({"name":"A"})"), "");
    EXPECT_EQ(sender_of_from_json("not json"), "");
    EXPECT_EQ(sender_of_from_json(R"({"email":5})"), "");
}

}  // namespace
}  // namespace wf::triage
