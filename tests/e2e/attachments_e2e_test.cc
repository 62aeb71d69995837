// Saving an attachment from the reader through the real GTK save dialog, driven by keys as a
// user does it: a typed name, the proposed name, and a folder reached through a symbolic link.
// Each time the file holds the attachment's bytes. The inbox is a generated one of 3,000
// messages beside the one with the attachment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/keysym.h>

#include "e2e_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;

// Not text: every byte value, so a save that decodes or re-encodes anything shows.
std::string attachment_bytes() {
    std::string bytes = "%PDF-1.4\n";
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

std::string message_with_attachment() {
    std::string b64 = base64_encode(attachment_bytes());
    std::string wrapped;
    for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
    return "From: Sam Sender <sam@example.net>\r\nTo: Alice Example <alice@example.org>\r\n"
           "Subject: The quarterly report\r\nMessage-ID: <report@example.net>\r\n"
           "Date: Tue, 15 Dec 2099 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
           "--part\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n"
           "--part\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           wrapped + "--part--\r\n";
}

class Attachments : public E2eTest {
  protected:
    // Clicks the reader's save button and waits for the native dialog, focused for keys.
    GtkWindow* open_save_dialog(const std::string& shot) {
        if (!click(role("button", "Save report.pdf"))) return nullptr;
        GtkWindow* dialog = wait_for_file_dialog();
        if (!dialog) return nullptr;
        focus(dialog);
        screenshot_screen(shot);
        return dialog;
    }
    // The file holds the attachment, once the back end has written it.
    void expect_saved(const fs::path& path) {
        ASSERT_TRUE(eventually([&] { return fs::exists(path); }, 30s))
            << path
            << " was never written; the page says: " << text_of(css("article [role=alert]"));
        EXPECT_TRUE(eventually([&] { return testing::read_file(path) == attachment_bytes(); }, 5s))
            << path;
        EXPECT_FALSE(file_dialog_open());
    }
};

TEST_F(Attachments, WhatTheSaveDialogReturnsIsWhereTheFileIsWritten) {
    ASSERT_NO_FATAL_FAILURE(generate_inbox(3000));
    ASSERT_NO_FATAL_FAILURE(seed_raw(message_with_attachment()));
    // The save dialog opens in the current folder: the user's downloads here.
    const fs::path downloads = home() / "downloads";
    const fs::path real = home() / "projects" / "q4";
    fs::create_directories(downloads);
    fs::create_directories(real);
    fs::create_directory_symlink(real, home() / "q4-link");
    ASSERT_EQ(::chdir(downloads.c_str()), 0);
    // Opening the saved file goes to a recorder, not to a PDF viewer of the machine.
    use_recording_browser({"application/pdf"});

    add_account();
    start_window();
    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("report", 120s)) << "the message never synced";
    ASSERT_TRUE(wait_for(folder("INBOX"), 30s));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("report"), 30s));
    ASSERT_TRUE(click(row("report")));
    ASSERT_TRUE(wait_for(role("button", "Save report.pdf")));
    screenshot("attachment-reader");
    // The file's size as a person reads it: its 265 bytes, not a rounded-up kilobyte.
    EXPECT_EQ(text_of(css("ul.attachments .muted")), "(265 bytes)");

    // A name typed over the proposed one.
    {
        ASSERT_TRUE(open_save_dialog("save-dialog-proposed"));
        press({XK_Control_L, XK_a});
        type("Q4 figures.pdf");
        screenshot_screen("save-dialog-typed");
        type("\n");
        ASSERT_NO_FATAL_FAILURE(expect_saved(downloads / "Q4 figures.pdf"));
        EXPECT_TRUE(wait_for_text("report.pdf was saved."));
    }
    // The proposed name, accepted as it is.
    {
        ASSERT_TRUE(open_save_dialog("save-dialog-default"));
        type("\n");
        ASSERT_NO_FATAL_FAILURE(expect_saved(downloads / "report.pdf"));
    }
    // A folder reached through a link, typed as a path.
    {
        ASSERT_TRUE(open_save_dialog("save-dialog-link"));
        press({XK_Control_L, XK_a});
        type((home() / "q4-link" / "linked.pdf").string());
        screenshot_screen("save-dialog-link-typed");
        type("\n");
        ASSERT_NO_FATAL_FAILURE(expect_saved(real / "linked.pdf"));
    }
    screenshot("attachment-saved");
    EXPECT_FALSE(exists(role("alert", "Failed to write attachment", false)));
    // Each saved file was handed to the desktop to open.
    EXPECT_TRUE(eventually([&] { return opened_in_browser().size() == 3; }, 10s))
        << ::testing::PrintToString(opened_in_browser());
}

}  // namespace
}  // namespace wf::e2e
