/*
 * Checks start on login through an XDG autostart entry, a .desktop file that the desktop runs when
 * the user logs in. The pure parts, quoting the Exec path, finding the entry's path and reading
 * its on/off state, are tested on plain strings and environment variables. The rest goes through
 * app::align_autostart, which queries the current state, switches it if it differs from the wish,
 * and returns the change it attempted. Those tests work on real files in a temporary folder.
 */
#include "platform/shell/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_dir.h"

namespace wf::platform::shell {
namespace {

using wf::testing::ScopedEnv;
using wf::testing::TempDir;
namespace fs = std::filesystem;

// Two layers of escaping apply: quoting puts a backslash before '"', '`', '$' and '\', then the
// desktop file's string rules double each backslash. So $HOME becomes \$HOME and then \\$HOME in
// the file, and one backslash ends up as four. A '%' is doubled because a single one starts a
// field code. The C++ literals double the backslashes once more.
TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/wrenfold", "\"/usr/bin/wrenfold\""},
        {"/opt/My Apps/wrenfold", "\"/opt/My Apps/wrenfold\""},
        {"/opt/100%/wrenfold", "\"/opt/100%%/wrenfold\""},
        {"/opt/$HOME/w", "\"/opt/\\\\$HOME/w\""},
        {"/opt/a\"b/w", "\"/opt/a\\\\\"b/w\""},
        {"/opt/back\\slash/w", "\"/opt/back\\\\\\\\slash/w\""},
        {"/opt/`tick`/w", "\"/opt/\\\\`tick\\\\`/w\""},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(Autostart, EntryLivesUnderTheConfigHome) {
    TempDir tmp;
    ScopedEnv config("XDG_CONFIG_HOME", tmp.path().c_str());
    EXPECT_EQ(autostart_entry_path(), tmp.path() / "autostart" / "wrenfold.desktop");
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");  // ignored, as the XDG rules say
    // HOME points at the temporary folder so that the fallback to .config gives a path the test
    // can predict.
    ScopedEnv home("HOME", tmp.path().c_str());
    EXPECT_EQ(autostart_entry_path(), tmp.path() / ".config" / "autostart" / "wrenfold.desktop");
}

// The members are initialised in this order, each from the one before, so they must not be
// rearranged. The autostart folder itself is not created here.
class AutostartEntry : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path entry = tmp.path() / "autostart" / "wrenfold.desktop";
    XdgAutostart autostart{entry, "/usr/bin/wrenfold"};
};

TEST_F(AutostartEntry, StartOnLoginCreatesAndRemovesTheEntry) {
    EXPECT_EQ(app::align_autostart(true, autostart), app::AutostartChange::Enabled);
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = wf::testing::read_file(entry);
    // The newlines in the searched text make each match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/usr/bin/wrenfold\"\n"), std::string::npos);
    EXPECT_TRUE(autostart.is_enabled().value());

    EXPECT_EQ(app::align_autostart(false, autostart), app::AutostartChange::Disabled);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart.is_enabled().value());
}

TEST_F(AutostartEntry, AlreadyAlignedWritesNothing) {
    EXPECT_EQ(app::align_autostart(false, autostart), app::AutostartChange::None);
    EXPECT_FALSE(fs::exists(entry.parent_path()));  // not even the folder

    // The entry is written directly first, so the alignment below finds the wish already met.
    ASSERT_TRUE(autostart.enable());
    struct stat before {};
    ASSERT_EQ(::stat(entry.c_str(), &before), 0);
    // A rewrite would show in the file's times, which the file system takes from the real clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(app::align_autostart(true, autostart), app::AutostartChange::None);
    struct stat after {};
    ASSERT_EQ(::stat(entry.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced by a rename
    // A rewrite in place would keep the inode but move the modification time, so both are
    // compared, down to the nanosecond.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Hidden by the user, or switched off by the desktop's own settings: off, and written again
// when start on login is on.
TEST_F(AutostartEntry, AnEntrySwitchedOffCountsAsDisabledAndIsWrittenAgain) {
    fs::create_directories(entry.parent_path());
    for (const char* text : {"[Desktop Entry]\nType=Application\nHidden=true\n",
                             "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n"}) {
        // Each round overwrites the entry the previous round had enabled, so both texts start from
        // a switched-off file that exists.
        wf::testing::write_file(entry, text);
        EXPECT_FALSE(autostart.is_enabled().value()) << text;
        EXPECT_EQ(app::align_autostart(true, autostart), app::AutostartChange::Enabled) << text;
        EXPECT_TRUE(autostart.is_enabled().value()) << text;
    }
}

// An entry is on unless its own group says otherwise, so empty text counts as on. Windows line
// ends and spaces round '=' are accepted, and a key ahead of the first group header is ignored.
TEST(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nExec=wrenfold\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\r\nHidden = true\r\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        // Only the entry's own group counts; a comment or an action's key does not.
        {"[Desktop Entry]\n#Hidden=true\n", true},
        {"[Desktop Entry]\nExec=x\n[Desktop Action New]\nHidden=true\n", true},
        {"Hidden=true\n[Desktop Entry]\nExec=x", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}

TEST(Autostart, FailuresAreIgnoredByAlignment) {
    XdgAutostart nowhere{std::nullopt, "/usr/bin/wrenfold"};
    // This tests the result itself, not the value in it: without an entry path the query fails.
    EXPECT_FALSE(nowhere.is_enabled());
    // A failed query counts as not enabled: the switch is attempted and its failure dropped.
    EXPECT_EQ(app::align_autostart(true, nowhere), app::AutostartChange::Enabled);
    // The failed query is taken as off, which is already what was asked for, so nothing is
    // attempted.
    EXPECT_EQ(app::align_autostart(false, nowhere), app::AutostartChange::None);

    TempDir tmp;
    // A regular file stands where a folder is needed, so creating the entry fails even for root,
    // which permissions would not stop.
    const fs::path blocked = tmp.path() / "file-not-dir";
    wf::testing::write_file(blocked, "x");
    XdgAutostart unwritable{blocked / "autostart" / "wrenfold.desktop", "/usr/bin/wrenfold"};
    EXPECT_FALSE(unwritable.enable());
    // Enabled reports the attempt, not its success.
    EXPECT_EQ(app::align_autostart(true, unwritable), app::AutostartChange::Enabled);
}

}  // namespace
}  // namespace wf::platform::shell
