// The inbox calls the shell asks for at start must be the page's own: the same arguments as its
// first screen gives list_emails and count_emails (and the health rows of its status line), or
// none.
#include "app/opening_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wf::app {
namespace {

constexpr const char* kInboxA = R"({"id":"a","path":"INBOX","special":"Inbox"})";
constexpr const char* kInboxB = R"({"id":"b","path":"INBOX","special":"Inbox"})";
constexpr const char* kArchive = R"({"id":"c","path":"Archive","special":"Archive"})";
constexpr const char* kPlain = R"({"id":"d","path":"Projects","special":null})";

std::string folders(std::initializer_list<const char*> list) {
    std::string out = "[";
    for (const char* f : list) out += (out.size() > 1 ? "," : "") + std::string(f);
    return out + "]";
}

TEST(InboxOpeningCalls, TheFirstScreensArgumentsOrNone) {
    struct Case {
        const char* name;
        std::string settings, folders;
        const char* list_args;  // null: no calls
        const char* count_args;
    };
    const Case cases[] = {
        {"one inbox, shield on by default", "{}", folders({kPlain, kInboxA, kArchive}),
         R"({"folderId":"a","excludeShield":true,"pageSize":50,"offset":0})",
         R"({"folderId":"a","excludeShield":true})"},
        {"settings not yet saved", "null", folders({kInboxA}),
         R"({"folderId":"a","excludeShield":true,"pageSize":50,"offset":0})",
         R"({"folderId":"a","excludeShield":true})"},
        {"shield switched off", R"({"inbox_shield_enabled":false})", folders({kInboxA}),
         R"({"folderId":"a","pageSize":50,"offset":0})", R"({"folderId":"a"})"},
        {"two accounts: both inboxes, in the order listed", R"({"inbox_shield_enabled":true})",
         folders({kInboxB, kArchive, kInboxA}),
         R"({"folderIds":["b","a"],"excludeShield":true,"pageSize":50,"offset":0})",
         R"({"folderIds":["b","a"],"excludeShield":true})"},
        {"no inbox", "{}", folders({kArchive, kPlain}), nullptr, nullptr},
        {"no folders", "{}", "[]", nullptr, nullptr},
        {"folders that do not read", "{}", "[{", nullptr, nullptr},
        {"folders not a list", "{}", R"({"id":"a"})", nullptr, nullptr},
        {"settings that do not read", "{", folders({kInboxA}), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto calls = inbox_opening_calls(c.settings, c.folders);
        if (!c.list_args) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].command, "list_emails");
        EXPECT_EQ(nlohmann::json::parse(calls[0].args), nlohmann::json::parse(c.list_args));
        EXPECT_EQ(calls[1].command, "count_emails");
        EXPECT_EQ(nlohmann::json::parse(calls[1].args), nlohmann::json::parse(c.count_args));
        EXPECT_EQ(calls[2].command, "get_account_health");
        EXPECT_EQ(calls[2].args, "{}");
    }
}

}  // namespace
}  // namespace wf::app
