// The platform's notifier and opener against real desktop plumbing in a private D-Bus session
// (ctest runs this binary under dbus-run-session): notifications go to python-dbusmock's
// notification daemon, folders open through GIO's default handler for inode/directory.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/notification_commands.h"
#include "command_harness.h"
#include "core/desktop_services.h"
#include "platform/desktop_services.h"
#include "platform/glib_log.h"
#include "platform/notify/libnotify_notifier.h"
#include "platform/open/gio_opener.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/notification_server.h"
#include "support/temp_dir.h"

namespace wf::app {
namespace {

using wf::testing::invoke_command;
using wf::testing::read_file;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;
using wf::testing::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

GDBusConnection* session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << (error ? error->message : "?");
        if (error) g_error_free(error);
    }
    return bus;
}

using wf::testing::NotifyCall;

// python-dbusmock's notification daemon on this test's own session bus.
class NotificationDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        bus_ = session_bus();
        ASSERT_NE(bus_, nullptr);
    }
    void TearDown() override {
        core::set_notifier(nullptr);
        daemon_.reset();
        if (bus_) g_object_unref(bus_);
    }

    void start_daemon() {
        daemon_ = std::make_unique<wf::testing::NotificationServer>(WF_PYTHON);
        ASSERT_TRUE(daemon_->ready()) << "the daemon did not start";
    }

    std::vector<NotifyCall> notify_calls() { return daemon_->calls(); }

    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<wf::testing::NotificationServer> daemon_;
};

TEST_F(NotificationDaemon, ShowsASilentNotificationWithTheApplicationsIdentity) {
    start_daemon();
    auto notifier = platform::make_libnotify_notifier("Wrenfold", "org.wrenfold.Wrenfold");
    auto shown = notifier->show(core::Notification{"3 new messages", "From Ada: Lunch?", true});
    ASSERT_TRUE(shown) << shown.error().text;
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    const NotifyCall& c = calls[0];
    EXPECT_EQ(c.app_name, "Wrenfold");
    EXPECT_EQ(c.replaces_id, 0u);
    EXPECT_EQ(c.icon, "");
    EXPECT_EQ(c.summary, "3 new messages");
    EXPECT_EQ(c.body, "From Ada: Lunch?");
    EXPECT_EQ(c.actions, 0u);
    EXPECT_EQ(c.suppress_sound, true);
    EXPECT_EQ(c.desktop_entry, "org.wrenfold.Wrenfold");
    EXPECT_EQ(c.expire_timeout, -1);  // the server's default duration
}

// New mail that a click opens: the notification offers its default action, a subject is plain
// text to a server that reads markup, and the server's word of the click reaches the handler
// with the message's id, on the main loop.
TEST_F(NotificationDaemon, AClickOnANotificationThatOpensAMessageReachesTheHandler) {
    start_daemon();
    std::vector<std::string> clicked;
    core::set_notification_click_handler([&](const std::string& id) { clicked.push_back(id); });
    auto notifier = platform::make_libnotify_notifier("Wrenfold", "org.wrenfold.Wrenfold");
    auto plain = notifier->show(core::Notification{"Sent", "Gone", true});
    ASSERT_TRUE(plain) << plain.error().text;
    auto shown = notifier->show(
        core::Notification{"2 new messages", "Ada: Q&A <draft>\nBo: Lunch", true, "e-42"});
    ASSERT_TRUE(shown) << shown.error().text;
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].actions, 0u);  // nothing to open: nothing offered
    EXPECT_EQ(calls[1].actions, 2u);  // "default" and its label
    EXPECT_EQ(calls[1].body, "Ada: Q&amp;A &lt;draft&gt;\nBo: Lunch");

    // The server says the first one (with nothing to open) was clicked, then the second.
    for (std::uint32_t id : {1u, 2u}) ASSERT_TRUE(daemon_->click(id));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clicked.empty() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(10ms), true);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(clicked, std::vector<std::string>{"e-42"});
    core::set_notification_click_handler(nullptr);
}

TEST_F(NotificationDaemon, SendNotificationAnswersAtOnceAndShowsFromItsOwnThread) {
    start_daemon();
    platform::install_desktop_services();
    wf::testing::LogCapture log;
    auto a = invoke_command("send_notification", R"({"title":"Sent","body":"Your message went"})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.body, "null");
    ASSERT_TRUE(wait_for_notifications(20s));
    auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Sent");
    EXPECT_EQ(calls[0].body, "Your message went");
    EXPECT_EQ(calls[0].suppress_sound, true);
    EXPECT_EQ(calls[0].desktop_entry, "org.wrenfold.Wrenfold");
    EXPECT_EQ(log.count("Notification failed"), 0u);

    auto missing = invoke_command("send_notification", R"({"title":"x"})");
    EXPECT_EQ(missing.body,
              "invalid args `body` for command `send_notification`: command send_notification "
              "missing required key body");
}

TEST_F(NotificationDaemon, WithoutANotificationServerTheFailureIsOnlyLogged) {
    platform::install_desktop_services();  // no daemon on this bus
    wf::testing::LogCapture log;
    auto a = invoke_command("send_notification", R"({"title":"t","body":"b"})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.body, "null");
    ASSERT_TRUE(wait_for_notifications(20s));
    EXPECT_EQ(log.count(" WARN wrenfold_app::commands: Notification failed: "), 1u) << log.text();
}

// GIO's default handler for folders, set up in private XDG directories: a .desktop file whose
// program writes down the URI it was given.
class DefaultFolderHandler : public ::testing::Test {
  protected:
    DefaultFolderHandler()
        : data_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
          data_dirs_("XDG_DATA_DIRS", (dir_.path() / "sysdata").c_str()),
          config_("XDG_CONFIG_HOME", (dir_.path() / "config").c_str()),
          config_dirs_("XDG_CONFIG_DIRS", (dir_.path() / "sysconfig").c_str()),
          vfs_("GIO_USE_VFS", "local") {}

    void install_handler() {
        const fs::path script = dir_.path() / "record-open.sh";
        write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened().string() + "'\n");
        ::chmod(script.c_str(), 0755);
        write_file(dir_.path() / "data" / "applications" / "wf-test-folders.desktop",
                   "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=" +
                       script.string() + " %u\nMimeType=inode/directory;\n");
        write_file(dir_.path() / "config" / "mimeapps.list",
                   "[Default Applications]\ninode/directory=wf-test-folders.desktop\n");
    }
    fs::path opened() const { return dir_.path() / "opened"; }
    std::string wait_for_opened() {
        const bool written = wf::testing::eventually(
            [&] { return fs::exists(opened()) && fs::file_size(opened()) > 0; }, 20s, 50ms);
        return written ? read_file(opened()) : std::string();
    }
    void TearDown() override { core::set_opener(nullptr); }

    TempDir dir_;
    ScopedEnv data_, data_dirs_, config_, config_dirs_, vfs_;
};

TEST_F(DefaultFolderHandler, OpenLogFolderStartsTheDefaultHandlerWithTheFoldersUri) {
    install_handler();
    platform::install_desktop_services();
    auto a = invoke_command("open_log_folder", "{}");
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
    const fs::path logs = dir_.path() / "data" / "wrenfold" / "logs";
    // GIO hands a local file to %u as its path or its file:// URI.
    std::string got = wait_for_opened();
    if (got.rfind("file://", 0) == 0) got.erase(0, 7);
    EXPECT_EQ(got, logs.string());
}

TEST_F(DefaultFolderHandler, WithoutAHandlerTheFailureIsGiosText) {
    auto opener = platform::make_gio_opener();
    auto r = opener->open_path(dir_.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No application is registered as handling this file");

    core::set_opener(opener);
    auto a = invoke_command("open_log_folder", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, r.error().text);
}

}  // namespace
}  // namespace wf::app

namespace wf::app {
namespace {

// Libraries (libsecret, GIO, GTK) log through GLib; their lines join ours under one filter.
TEST(GlibLog, LibraryMessagesReachTheLogUnderItsFilter) {
    wf::testing::TempDir dir;
    log::SinkOptions o;
    o.log_dir = dir.path();
    o.filter = log::Filter::parse("wrenfold=info,libsecret=info").value();
    ASSERT_TRUE(log::install(std::move(o)));
    platform::route_glib_log_into_sink();
    g_log("libsecret", G_LOG_LEVEL_WARNING, "no collection %d", 7);
    g_log("libsecret", G_LOG_LEVEL_DEBUG, "talking to the service");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "not let through by the filter");
    log::flush();
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        text += wf::testing::read_file(e.path());
    log::shutdown();
    EXPECT_NE(text.find(" WARN libsecret: no collection 7\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("talking to the service"), std::string::npos) << text;
    EXPECT_EQ(text.find("not let through"), std::string::npos) << text;
}

}  // namespace
}  // namespace wf::app
