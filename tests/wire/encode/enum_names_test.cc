// Every enumeration without data is written as its declared name, case included, one value per
// enumerator in declaration order. A renamed or reordered enumerator shows up here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encode_support.h"
#include "wire/encode/account.h"
#include "wire/encode/events.h"
#include "wire/encode/mail.h"
#include "wire/encode/results.h"
#include "wire/encode/rule_calendar.h"
#include "wire/encode/triage.h"

namespace wf::wire {
namespace {

using testing::written;

// The JSON text of every enumerator of E, from 0 up, one string each.
template <class E>
std::vector<std::string> all_names(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(written(static_cast<E>(i)));
    return out;
}

using Names = std::vector<std::string>;

TEST(EnumerationNames, AreTheDeclaredNamesInDeclarationOrder) {
    EXPECT_EQ(all_names<Security>(3), (Names{R"("None")", R"("Tls")", R"("StartTls")"}));
    EXPECT_EQ(all_names<OAuthProvider>(2), (Names{R"("Google")", R"("Microsoft")"}));
    EXPECT_EQ(all_names<CryptoProtocol>(2), (Names{R"("Pgp")", R"("SMime")"}));
    EXPECT_EQ(all_names<SignatureValidity>(3),
              (Names{R"("Valid")", R"("Unknown")", R"("Invalid")"}));
    EXPECT_EQ(all_names<ThemeMode>(3), (Names{R"("System")", R"("Light")", R"("Dark")"}));
    EXPECT_EQ(all_names<AiProvider>(3), (Names{R"("openai")", R"("anthropic")", R"("ollama")"}));
    EXPECT_EQ(all_names<EventStatus>(3),
              (Names{R"("Confirmed")", R"("Tentative")", R"("Cancelled")"}));
    EXPECT_EQ(all_names<Priority>(3), (Names{R"("Normal")", R"("Vip")", R"("Low")"}));
    EXPECT_EQ(all_names<WatcherState>(3),
              (Names{R"("watching")", R"("reconnecting")", R"("offline")"}));
    EXPECT_EQ(all_names<OpPriority>(2), (Names{R"("User")", R"("Background")"}));
    EXPECT_EQ(all_names<AvatarSource>(6),
              (Names{R"("Contact")", R"("GooglePeople")", R"("Gravatar")", R"("Bimi")",
                     R"("Favicon")", R"("Generated")"}));
}

// The same names where they sit inside records: a priority in a contact and in a rule action, a
// security inside both server settings of an account.
TEST(EnumerationNames, InsideTheirRecords) {
    for (auto [p, name] : {std::pair{Priority::Normal, "Normal"}, std::pair{Priority::Vip, "Vip"},
                           std::pair{Priority::Low, "Low"}}) {
        Contact c;
        c.email = "a@x";
        c.priority = p;
        EXPECT_NE(written(c).find(std::string(R"("priority":")") + name + "\","), std::string::npos)
            << name;
        EXPECT_EQ(written(RuleAction{RuleAction::SetPriority{p}}),
                  std::string(R"({"SetPriority":")") + name + "\"}");
    }
    EXPECT_EQ(written(SmtpConfig{"h", 25, Security::None, "u", false}),
              R"({"host":"h","port":25,"security":"None","username":"u",)"
              R"("accept_invalid_certs":false})");
}

}  // namespace
}  // namespace wf::wire
