// load_settings and save_settings through the program's dispatcher, with the pushes to the
// autostart entry, the avatar switches and the sync manager.
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wf::app {
namespace {

using wf::testing::read_file;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;
namespace fs = std::filesystem;

// Sends commands by name through invoke_handler and checks three results: the answer body,
// settings.json under a temporary data directory, and the calls recorded by fakes registered in
// app_state. A save first aligns the autostart entry, then writes the file, and only after a
// successful write pushes the avatar switches and the sync configuration. The fakes are optional,
// so a test registers just those it watches. Because app_state outlives a single test, the fixture
// clears them afterwards. Events are discarded here, since the checks rest on answers, files and
// fakes.
class IgnoredEvents : public EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// Turns the callback interface into a plain return value. The callback writes to locals of this
// frame by reference, so the handler has to answer before invoke_handler returns; a later answer
// would write to dead variables. A second answer is reported as a failure but still overwrites the
// first.
CommandAnswer invoke(std::string_view name, std::string_view args) {
    IgnoredEvents events;
    CommandAnswer out;
    bool answered = false;
    invoke_handler(name, args, events, [&](CommandAnswer a) {
        EXPECT_FALSE(answered) << "answered twice";
        answered = true;
        out = std::move(a);
    });
    EXPECT_TRUE(answered);  // both commands answer before returning
    return out;
}

// Keeps one boolean as the login entry and appends a word and a space to log for each call, so a
// single string comparison checks which calls came, in what order, and that no others did. Calls
// are logged before the failure flags are tested, so failed attempts show up too, and a failed
// change leaves enabled as it was.
class FakeAutostart : public Autostart {
  public:
    Result<bool, ShellError> is_enabled() override {
        log += "query ";
        if (query_fails) return Err{ShellError{ShellError::Kind::Unavailable, "no session bus"}};
        return enabled;
    }
    Result<void, ShellError> enable() override {
        log += "enable ";
        if (change_fails) return Err{ShellError{ShellError::Kind::Io, "read-only"}};
        enabled = true;
        return {};
    }
    Result<void, ShellError> disable() override {
        log += "disable ";
        if (change_fails) return Err{ShellError{ShellError::Kind::Io, "read-only"}};
        enabled = false;
        return {};
    }
    bool enabled = false;
    bool query_fails = false;
    bool change_fails = false;
    std::string log;
};

// Keeps one array per push, so the size of calls tells how many pushes were made.
class FakeAvatars : public AvatarSwitches {
  public:
    void apply_avatar_settings(bool g, bool b, bool f) override { calls.push_back({g, b, f}); }
    std::vector<std::array<bool, 3>> calls;
};

class FakeSyncSender : public SyncConfigSender {
  public:
    void send(const SyncConfig& c) override { sent.push_back(c); }
    std::vector<SyncConfig> sent;
};

class SettingsCommands : public ::testing::Test {
  protected:
    // The fakes are held by state that the next test also uses. Without this reset, a later save
    // would call the fakes of an earlier test.
    void TearDown() override {
        app_state().set_autostart(nullptr);
        app_state().set_avatar_switches(nullptr);
        app_state().set_sync_config_sender(nullptr);
    }
    fs::path settings_path() const { return tmp_.path() / "wrenfold" / "settings.json"; }

    TempDir tmp_;
    // Must stay declared after tmp_: members are initialized in declaration order, and this
    // initializer reads the path of tmp_.
    ScopedEnv env_{"XDG_DATA_HOME", tmp_.path().c_str()};
};

// The required keys only; all other settings take their defaults. Since the text ends in the
// closing brace, tests add keys by inserting at size() - 1, which keeps the JSON valid.
const std::string kFive =
    R"({"sync_interval_minutes":15,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14})";

TEST_F(SettingsCommands, SaveThenLoadTheSameRecord) {
    CommandAnswer saved = invoke("save_settings", R"({"settings":)" + kFive + "}");
    ASSERT_TRUE(saved.ok) << saved.body;
    EXPECT_EQ(saved.body, "null");
    CommandAnswer loaded = invoke("load_settings", "{}");
    ASSERT_TRUE(loaded.ok);
    AppSettings expected;
    expected.sync_interval_minutes = 15;
    EXPECT_EQ(loaded.body, serialize_app_settings(expected));
    // Reads the file directly as well, so the test does not rely on load_settings alone to prove
    // what save_settings stored.
    EXPECT_EQ(load_settings_json(core::data_dir_path()), expected);
}

TEST_F(SettingsCommands, LoadWithoutFileGivesDefaultsAndWritesNothing) {
    CommandAnswer loaded = invoke("load_settings", "{}");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.body, serialize_app_settings(AppSettings{}));
    EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(SettingsCommands, BadSettingsAreRejectedAndTheFileStaysAsItWas) {
    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + kFive + "}").ok);
    const std::string before = read_file(settings_path());
    const std::string p = "invalid args `settings` for command `save_settings`: ";
    struct Case {
        std::string settings;
        std::string expected;
    };
    // Each case breaks one rule: a short array does not fill the struct, 14.0 is no u32 although
    // it is a whole number, camelCase names do not count as the required keys, null is not a
    // missing value, and enum variants are case-sensitive, so dark is not Dark.
    const Case cases[] = {
        {"[5,true,true,false,null]",
         "invalid length 5, expected struct AppSettings with 54 elements"},
        {R"({"sync_interval_minutes":14.0,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14})",
         "invalid type: floating point `14.0`, expected u32"},
        {R"({"syncIntervalMinutes":5,"syncOnStartup":true,"notificationsEnabled":true,"notificationsVipOnly":false,"fontSize":14})",
         "missing field `sync_interval_minutes`"},
        {R"({"sync_interval_minutes":null,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14})",
         "invalid type: null, expected u32"},
        {R"({"sync_interval_minutes":5,"sync_on_startup":true,"notifications_enabled":true,"notifications_vip_only":false,"font_size":14,"theme":"dark"})",
         "unknown variant `dark`, expected one of `System`, `Light`, `Dark`"},
        {"null", "invalid type: null, expected struct AppSettings"},
    };
    for (const auto& c : cases) {
        CommandAnswer a = invoke("save_settings", R"({"settings":)" + c.settings + "}");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.body, p + c.expected) << c.settings;
        // Compares the raw bytes, so even a rewrite with equal settings but different formatting
        // would fail.
        EXPECT_EQ(read_file(settings_path()), before);
    }
    CommandAnswer missing = invoke("save_settings", "{}");
    // With no settings key at all the prefix stays the same, but the reason names the command and
    // the key instead of a type or field.
    EXPECT_EQ(missing.body, p + "command save_settings missing required key settings");
}

TEST_F(SettingsCommands, ARepeatedKeyInTheFileGivesDefaultsAndIsKeptBeforeTheNextSave) {
    // 125 bytes of required keys, then font_size again: the repetition is found right after
    // the second key, at column 137.
    const std::string repeated = kFive.substr(0, kFive.size() - 1) + R"(,"font_size":16})";
    testing::write_file(settings_path(), repeated);
    testing::LogCapture log;
    CommandAnswer loaded = invoke("load_settings", "{}");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.body, serialize_app_settings(AppSettings{}));
    EXPECT_EQ(log.count("duplicate field `font_size` at line 1 column 137"), 1u) << log.text();
    EXPECT_EQ(read_file(settings_path()), repeated);

    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + kFive + "}").ok);
    // The load above left the file alone; it is the save that finds the old content unreadable and
    // copies it aside, byte for byte, before replacing it.
    EXPECT_EQ(read_file(settings_path().parent_path() / "settings.json.bak"), repeated);
    EXPECT_EQ(load_settings_json(core::data_dir_path()).sync_interval_minutes, 15u);
}

TEST_F(SettingsCommands, SaveAlignsAutostartAndPushesSwitchesAndSyncConfig) {
    auto autostart = std::make_shared<FakeAutostart>();
    auto avatars = std::make_shared<FakeAvatars>();
    app_state().set_autostart(autostart);
    app_state().set_avatar_switches(avatars);

    // Before the sync manager runs there is no sender: the file is stored, nothing published.
    std::string on = kFive;
    on.insert(on.size() - 1, R"(,"start_on_login":true,"bimi_enabled":false)");
    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + on + "}").ok);
    // The current state is asked first and changed only if it differs from start_on_login. The
    // fake starts disabled, so true leads to one enable call.
    EXPECT_EQ(autostart->log, "query enable ");
    EXPECT_TRUE(autostart->enabled);
    ASSERT_EQ(avatars->calls.size(), 1u);
    // Only the middle switch is off, from bimi_enabled false; the record does not mention the
    // other two, which keep their default of true.
    EXPECT_EQ(avatars->calls[0], (std::array<bool, 3>{true, false, true}));

    auto sender = std::make_shared<FakeSyncSender>();
    app_state().set_sync_config_sender(sender);
    autostart->log.clear();
    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + on + "}").ok);
    EXPECT_EQ(autostart->log, "query ");  // already aligned
    ASSERT_EQ(sender->sent.size(), 1u);
    // The setting is in minutes and the sync configuration in seconds: 15 * 60 = 900.
    EXPECT_EQ(sender->sent[0].interval, std::chrono::seconds(900));
    EXPECT_EQ(sender->sent[0].max_host_connections, 10u);

    // The five keys alone: start_on_login falls back to false and the entry is removed.
    autostart->log.clear();
    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + kFive + "}").ok);
    EXPECT_EQ(autostart->log, "query disable ");
    EXPECT_FALSE(autostart->enabled);

    // sync_interval_minutes 0 is stored and published as it is; users of it clamp.
    std::string zero = kFive;
    // The first "15" in the text is the value of sync_interval_minutes, so this changes that
    // number and nothing else.
    zero.replace(zero.find("15"), 2, "0");
    ASSERT_TRUE(invoke("save_settings", R"({"settings":)" + zero + "}").ok);
    EXPECT_EQ(sender->sent.back().interval, std::chrono::seconds(0));
}

TEST_F(SettingsCommands, AutostartFailuresDoNotStopTheSave) {
    auto autostart = std::make_shared<FakeAutostart>();
    // With both flags set, neither the query nor the enable that follows succeeds, yet the command
    // must answer ok, store start_on_login and log nothing at ERROR.
    autostart->query_fails = true;
    autostart->change_fails = true;
    app_state().set_autostart(autostart);
    std::string on = kFive;
    on.insert(on.size() - 1, R"(,"start_on_login":true)");
    testing::LogCapture log;
    CommandAnswer a = invoke("save_settings", R"({"settings":)" + on + "}");
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(autostart->log, "query enable ");  // a failed query counts as not enabled
    EXPECT_TRUE(load_settings_json(core::data_dir_path()).start_on_login);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST_F(SettingsCommands, AFailedWriteIsReportedAndPushesNothing) {
    auto autostart = std::make_shared<FakeAutostart>();
    auto avatars = std::make_shared<FakeAvatars>();
    auto sender = std::make_shared<FakeSyncSender>();
    app_state().set_autostart(autostart);
    app_state().set_avatar_switches(avatars);
    app_state().set_sync_config_sender(sender);
    // The data directory's parent is a plain file: the directory cannot be made.
    testing::write_file(tmp_.path() / "file", "x");
    // The data directory would now lie below a plain file, so creating it fails for a privileged
    // user too, unlike a test based on permissions.
    ScopedEnv env("XDG_DATA_HOME", (tmp_.path() / "file").c_str());
    std::string on = kFive;
    on.insert(on.size() - 1, R"(,"start_on_login":true)");
    testing::LogCapture log;
    CommandAnswer a = invoke("save_settings", R"({"settings":)" + on + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body.rfind("Failed to create data dir: ", 0), 0u) << a.body;
    EXPECT_EQ(log.count("Command error: Failed to create data dir: "), 1u);
    // Autostart is aligned before the write and is not rolled back, so after a failed save the
    // entry can differ from the stored settings.
    EXPECT_TRUE(autostart->enabled);  // step one already ran
    EXPECT_TRUE(avatars->calls.empty());
    EXPECT_TRUE(sender->sent.empty());
}

}  // namespace
}  // namespace wf::app
