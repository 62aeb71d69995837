// The contact and avatar commands through the program's dispatcher, on a private data
// directory: decoding, the store's answers as texts, the avatar state's switches from the
// stored settings and from save_settings.
#include <gtest/gtest.h>

#include "app/avatar_service.h"
#include "command_harness.h"
#include "core/avatars/avatars.h"
#include "core/paths.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"

namespace wf::app {
namespace {

using wf::testing::FixtureReply;
using wf::testing::invoke_command;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;

// A whole settings record with the three avatar switches.
std::string switches(bool gravatar, bool bimi, bool favicon) {
    auto word = [](bool b) { return b ? "true" : "false"; };
    return std::string(R"({"settings":{"sync_interval_minutes":15,"sync_on_startup":true,)"
                       R"("notifications_enabled":true,"notifications_vip_only":false,)"
                       R"("font_size":14,"gravatar_enabled":)") +
           word(gravatar) + R"(,"bimi_enabled":)" + word(bimi) + R"(,"favicon_enabled":)" +
           word(favicon) + "}}";
}

class ContactAvatarCommands : public ::testing::Test {
  protected:
    ContactAvatarCommands() : env_("XDG_DATA_HOME", dir_.path().c_str()) {}

    std::string ok(std::string_view name, std::string_view args) {
        auto a = invoke_command(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.body;
        return a.body;
    }
    std::string refused(std::string_view name, std::string_view args) {
        auto a = invoke_command(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args << ": " << a.body;
        return a.body;
    }
    // An avatar state over this data directory whose sources are the fixture.
    void use_fixture_state() {
        core::avatars::AvatarOptions o;
        o.gravatar_base = o.favicon_base = o.people_base = web_.url("");
        o.allowed_private_hosts = {"127.0.0.1"};
        auto state =
            core::avatars::create_avatar_state(core::data_dir_path(), core::app_database_path(), o);
        core::avatars::apply_avatar_settings(*state, true, false, false);
        install_avatar_state(state);
    }

    TempDir dir_;
    ScopedEnv env_;
    wf::testing::HttpFixture web_;
};

TEST_F(ContactAvatarCommands, ContactsThroughTheDispatcher) {
    EXPECT_EQ(
        ok("import_contacts_csv",
           R"({"accountId":"x","csvContent":"email,name\nAnn@Example.com,\"Lee, Ann\"\nbob@example.com,Bob\n"})"),
        R"({"inserted":2,"updated":0,"skipped":0,"errors":[]})");
    std::string found = ok("search_contacts", R"({"query":"lee","limit":10})");
    EXPECT_NE(found.find(R"("email":"ann@example.com")"), std::string::npos) << found;
    EXPECT_EQ(refused("get_contact", R"({"id":"0a0a0a0a-0000-4000-8000-00000000000a"})"),
              "not found");
    EXPECT_EQ(refused("create_contact_group", R"({"accountId":"abc","name":"G"})"),
              "invalid account_id");
    std::size_t at = found.find(R"("id":")");
    ASSERT_NE(at, std::string::npos);
    std::string id = found.substr(at + 6, 36);
    EXPECT_EQ(refused("merge_contacts", R"({"keepId":")" + id + R"(","mergeId":")" + id + R"("})"),
              "cannot merge a contact into itself");
    EXPECT_NE(ok("get_contact", R"({"id":")" + id + R"("})").find("Lee, Ann"), std::string::npos);
    EXPECT_FALSE(invoke_command("search_contacts", R"({"query":"","limit":-1})").ok);
    std::string vcf = ok("export_contacts_vcard", R"({"accountId":"x"})");
    EXPECT_NE(vcf.find(R"(FN:Lee\\, Ann\r\n)"), std::string::npos) << vcf;
}

TEST_F(ContactAvatarCommands, GeneratedAvatarCommands) {
    EXPECT_EQ(ok("get_avatar_color", R"({"email":"abc"})"), R"("#00bcd4")");
    EXPECT_EQ(ok("get_initials", R"({"email":"bob@example.com"})"), R"("B")");
    EXPECT_EQ(ok("get_initials", R"({"name":null,"email":"bob@example.com"})"), R"("B")");
    EXPECT_EQ(ok("get_initials", R"({"name":"ann lee","email":"x"})"), R"("AL")");
    EXPECT_FALSE(invoke_command("get_initials", R"({"name":"ann"})").ok);
}

TEST_F(ContactAvatarCommands, ResolveBatchAndClear) {
    use_fixture_state();
    web_.route("/avatar/" + core::avatars::avatar_cache_key("ann@example.com"),
               FixtureReply{200, "", {{"Content-Type", "image/png"}}, "png"});
    EXPECT_EQ(
        ok("resolve_avatar", R"({"email":"Ann@Example.com"})"),
        R"({"email":"ann@example.com","source":"Gravatar","image_data":"cG5n","mime_type":"image/png"})");
    EXPECT_EQ(
        ok("resolve_avatars_batch",
           R"({"senders":[{"email":"nobody@example.com"},{"email":"ann@example.com","display_name":"Ann"}]})"),
        R"([{"email":"nobody@example.com","source":"Generated","image_data":null,"mime_type":""},)"
        R"({"email":"ann@example.com","source":"Gravatar","image_data":"cG5n","mime_type":"image/png"}])");
    EXPECT_EQ(ok("resolve_avatars_batch", R"({"senders":[]})"), "[]");
    EXPECT_FALSE(invoke_command("resolve_avatars_batch", "{}").ok);
    EXPECT_FALSE(
        invoke_command("resolve_avatars_batch", R"({"senders":[{"display_name":"x"}]})").ok);
    std::size_t asked = web_.requests().size();
    EXPECT_EQ(ok("clear_avatar_cache", "{}"), "null");
    ok("resolve_avatar", R"({"email":"ann@example.com"})");
    EXPECT_GT(web_.requests().size(), asked);
}

// The stored switches hold from the first resolution; a save changes them for later ones.
TEST_F(ContactAvatarCommands, SwitchesFromStoredSettingsAndFromSaving) {
    ok("save_settings", switches(false, false, false));
    auto state = make_avatar_state(core::data_dir_path(), core::app_database_path());
    install_avatar_state(state);
    // Real services would be asked were any switch on; none is, so nothing leaves.
    EXPECT_EQ(
        ok("resolve_avatar", R"({"email":"someone@example.com"})"),
        R"({"email":"someone@example.com","source":"Generated","image_data":null,"mime_type":""})");

    use_fixture_state();
    ok("save_settings", switches(false, false, false));
    web_.route("/avatar/" + core::avatars::avatar_cache_key("ann@example.com"),
               FixtureReply{200, "", {{"Content-Type", "image/png"}}, "png"});
    EXPECT_NE(ok("resolve_avatar", R"({"email":"ann@example.com"})").find("Generated"),
              std::string::npos);
    EXPECT_TRUE(web_.requests().empty());
    ok("save_settings", switches(true, false, false));
    EXPECT_NE(ok("resolve_avatar", R"({"email":"bob@example.com"})").find("Generated"),
              std::string::npos);
    EXPECT_EQ(web_.requests().size(), 1u);
}

}  // namespace
}  // namespace wf::app
