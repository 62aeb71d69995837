// Saving an attachment from the reader through the real GTK save dialog, driven by keys as a
// user does it: a typed name, the proposed name, a folder reached through a symbolic link, and a
// name the dialog completed over a file that was there. Each time the file holds the
// attachment's bytes. The inbox is a generated one of 3,000 messages beside the one with the
// attachment. Opening attachments from the reader: the back end's work, a page's folder shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include "e2e_fixture.h"
#include "platform/window_driver.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::e2e {
namespace {

namespace fs = std::filesystem;

class Attachments : public E2eTest {
  protected:
    // The account added, the window started, a sync asked for with the pointer, and the message
    // (by its Message-ID's local part) opened from the inbox's list.
    void open_in_the_inbox(const std::string& message_id) {
        ASSERT_NO_FATAL_FAILURE(show_inbox_once_synced(message_id));
        ASSERT_TRUE(wait_for(row(message_id), 30s));
        ASSERT_TRUE(pointer_click(row(message_id)));
    }
    // Clicks the reader's save button and waits for the native dialog, focused for keys.
    GtkWindow* open_save_dialog(const std::string& shot) {
        if (!click(role("button", "Save report.pdf"))) return nullptr;
        GtkWindow* dialog = wait_for_file_dialog();
        if (!dialog) return nullptr;
        focus(dialog);
        screenshot_screen(shot);
        return dialog;
    }
    // The name in the dialog's name field.
    static std::string typed_name(GtkWindow* dialog) {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
        std::string out = name ? name : "";
        g_free(name);
        return out;
    }
    // Whether a text field's completion list shows (a popup window of its own).
    static bool completion_offered() {
        bool shown = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            shown = shown || (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP &&
                              gtk_widget_get_mapped(GTK_WIDGET(w->data)));
        g_list_free(all);
        return shown;
    }
    // The dialog's question whether to replace a file runs a loop of its own inside the one the
    // key that asked for it is handled in, so it is answered from a timer within that loop: once
    // it shows, it gets the focus and the keys of its Replace button.
    struct ReplaceAnswer {
        Attachments* test;
        int looks_left = 100;  // 10 s
        bool answered = false;
        bool done = false;
    };
    static gboolean answer_replace_question(gpointer data) {
        auto* a = static_cast<ReplaceAnswer*>(data);
        GtkWindow* question = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                question = GTK_WINDOW(w->data);
        g_list_free(all);
        if (!question) {
            a->done = --a->looks_left <= 0;
            return a->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }
        a->test->focus(question);
        a->test->screenshot_screen("save-dialog-replace-question");
        a->test->press({XK_Alt_L, XK_r});
        a->answered = a->done = true;
        return G_SOURCE_REMOVE;
    }
    // Adds the account, starts the window, syncs and shows the INBOX once `message_id` is in.
    void show_inbox_once_synced(const std::string& message_id) {
        add_account();
        start_window();
        ASSERT_TRUE(wait_for(role("button", "Sync now")));
        ASSERT_TRUE(click(role("button", "Sync now")));
        ASSERT_TRUE(stored_id(message_id, 120s)) << "the message never synced";
        ASSERT_TRUE(wait_for(folder("INBOX"), 30s));
        ASSERT_TRUE(click(folder("INBOX")));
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
    ASSERT_NO_FATAL_FAILURE(seed_raw(message_with_attachment("Tue, 15 Dec 2099 10:00:00 +0000")));
    // The save dialog opens in the user's downloads folder, as the desktop's user-dirs.dirs names
    // it: not in the program's working directory.
    const fs::path downloads = use_downloads_folder();
    const fs::path real = home() / "projects" / "q4";
    fs::create_directories(real);
    fs::create_directory_symlink(real, home() / "q4-link");
    fs::create_directories(home() / "elsewhere");
    ASSERT_EQ(::chdir((home() / "elsewhere").c_str()), 0);
    // Opening the saved file goes to a recorder, not to a PDF viewer of the machine.
    use_recording_browser({"application/pdf"});

    ASSERT_NO_FATAL_FAILURE(open_in_the_inbox("report"));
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
    // A name the dialog completed: the start of a file already in the folder, Tab for the rest,
    // and its question whether to replace the file answered Replace. The old bytes go; the file
    // keeps its permissions.
    {
        const fs::path minutes = downloads / "minutes-2026-q4.pdf";
        testing::write_file(minutes, "last quarter's minutes");
        const auto kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(minutes, kept);
        GtkWindow* dialog = open_save_dialog("save-dialog-to-complete");
        ASSERT_TRUE(dialog);
        press({XK_Control_L, XK_a});
        type("minutes-");
        // Tab completes once the dialog has read the folder and offers the name under the field.
        ASSERT_TRUE(testing::pump_until(completion_offered, 5s)) << "no completion was offered";
        screenshot_screen("save-dialog-completion-offered");
        press({XK_Tab});
        ASSERT_TRUE(testing::pump_until(
            [&] { return typed_name(dialog) == minutes.filename().string(); }, 5s))
            << "the dialog completed \"minutes-\" to \"" << typed_name(dialog) << '"';
        screenshot_screen("save-dialog-completed");
        ReplaceAnswer answer{this};
        const guint timer = g_timeout_add(100, &Attachments::answer_replace_question, &answer);
        type("\n");
        if (!testing::pump_until([&] { return answer.done; }, 15s)) {
            g_source_remove(timer);  // it must not outlive `answer`
            FAIL() << "the timer answering the question never ran to its end";
        }
        ASSERT_TRUE(answer.answered) << "the dialog never asked whether to replace the file";
        ASSERT_NO_FATAL_FAILURE(expect_saved(minutes));
        EXPECT_EQ(fs::status(minutes).permissions(), kept);
    }
    screenshot("attachment-saved");
    EXPECT_FALSE(exists(role("alert", "Failed to write attachment", false)));
    // Each saved file was handed to the desktop to open.
    EXPECT_TRUE(eventually([&] { return opened_in_browser().size() == 4; }, 10s))
        << ::testing::PrintToString(opened_in_browser());
}

// Opening from the reader: the back end fetches the message, writes the file into its private
// folder and has the desktop open it; the page never gets the message or the file. A page with
// a script, or an image that runs one, has its folder shown instead, and the reader says why.
TEST_F(Attachments, OpeningIsTheBackEndsWorkAndAPageShowsItsFolder) {
    ASSERT_NO_FATAL_FAILURE(seed_raw(message_with_attachment("Tue, 15 Dec 2099 10:00:00 +0000")));
    ASSERT_NO_FATAL_FAILURE(
        seed_raw("From: Mallory <mallory@example.net>\r\nTo: Alice Example <alice@example.org>\r\n"
                 "Subject: Your invoice\r\nMessage-ID: <invoice@example.net>\r\n"
                 "Date: Tue, 15 Dec 2099 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
                 "--part\r\nContent-Type: text/plain\r\n\r\nPlease pay.\r\n"
                 "--part\r\nContent-Type: text/html; name=\"invoice.html\"\r\n"
                 "Content-Disposition: attachment; filename=\"invoice.html\"\r\n\r\n"
                 "<html><body onload=\"steal()\"><script>steal()</script></body></html>\r\n"
                 "--part--\r\n"));
    use_recording_browser({"application/pdf", "inode/directory"});
    ASSERT_NO_FATAL_FAILURE(show_inbox_once_synced("invoice"));

    ASSERT_TRUE(wait_for(row("report"), 30s));
    ASSERT_TRUE(click(row("report")));
    ASSERT_TRUE(click(role("button", "Open report.pdf")));
    // The desktop gets the file in the private folder, which holds the attachment.
    auto handed = [&](std::size_t n) { return opened_in_browser().size() >= n; };
    ASSERT_TRUE(eventually([&] { return handed(1); }, 30s)) << text_of(css("[role=alert]"));
    std::string file = opened_in_browser()[0];
    if (file.rfind("file://", 0) == 0) file.erase(0, 7);
    EXPECT_EQ(fs::path(file).filename(), "report.pdf");
    EXPECT_TRUE(testing::read_file(file) == attachment_bytes()) << file;
    EXPECT_TRUE(eventually([&] { return !exists(css("article [role=status]")); }, 10s))
        << text_of(css("article [role=status]"));
    screenshot("attachment-opened");

    ASSERT_TRUE(click(row("invoice")));
    ASSERT_TRUE(click(role("button", "Open invoice.html")));
    ASSERT_TRUE(
        wait_for_text("invoice.html was not opened: files of this type can run scripts or "
                      "programs. Its folder is shown instead.",
                      30s));
    ASSERT_TRUE(eventually([&] { return handed(2); }, 10s));
    std::string folder_shown = opened_in_browser()[1];
    if (folder_shown.rfind("file://", 0) == 0) folder_shown.erase(0, 7);
    while (folder_shown.size() > 1 && folder_shown.back() == '/') folder_shown.pop_back();
    EXPECT_EQ(folder_shown, fs::path(file).parent_path().string());
    EXPECT_TRUE(fs::exists(fs::path(folder_shown) / "invoice.html"));
    screenshot("attachment-page-shown-in-folder");

    // Neither message nor file came to the page to be opened.
    EXPECT_EQ(call_count("open_attachment"), 2u);
    EXPECT_EQ(call_count("fetch_email_raw_source"), 0u);
    EXPECT_EQ(call_count("open_attachment_temp"), 0u);
}

// A sender and a file named with a right-to-left override, as a phisher names them: in the
// reader and the list the override is shown as what it is and turns nothing around ("invoice
// [U+202E]fdp.html" keeps its real extension last, where it would read "invoicelmth.pdf"), and
// the file is saved under its real name, without it.
TEST_F(Attachments, DirectionControlsInNamesAreShownAsTheyAreAndNeverSaved) {
    const std::string rlo = "\xE2\x80\xAE";
    const std::string page = "<html><body><p>Pay here.</p></body></html>\n";
    const std::string encoded_name = "invoice%E2%80%AEfdp.html";
    seed_raw(
        "From: =?UTF-8?B?" + base64_encode("Bank " + rlo + "liame") +
        "?= <bank@example.net>\r\nTo: Alice Example <alice@example.org>\r\n"
        "Subject: =?UTF-8?B?" +
        base64_encode("Your " + rlo + "eciovni") +
        "?=\r\nMessage-ID: <phish@example.net>\r\n"
        "Date: Tue, 15 Dec 2099 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
        "--part\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYour invoice is attached.\r\n"
        "--part\r\nContent-Type: text/html; name*=UTF-8''" +
        encoded_name + "\r\nContent-Disposition: attachment; filename*=UTF-8''" + encoded_name +
        "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(page) + "\r\n--part--\r\n");
    const fs::path downloads = use_downloads_folder();
    // A page saved has its folder shown, not itself opened.
    use_recording_browser({"text/html", "inode/directory"});

    ASSERT_NO_FATAL_FAILURE(open_in_the_inbox("phish"));
    // The list's row names the sender as the reader does.
    EXPECT_EQ(text_of(css("[role=option][data-email-id=\"" + stored_id("phish", 0ms).value_or("") +
                          "\"] .from")),
              "Bank [U+202E]liame");
    const std::string save = "Save invoice[U+202E]fdp.html";
    ASSERT_TRUE(wait_for(role("button", save), 30s));
    EXPECT_EQ(text_of(css("article ul.attachments .file")), "invoice[U+202E]fdp.html");
    EXPECT_EQ(text_of(css("article .mail-header dd")), "Bank [U+202E]liame <bank@example.net>");
    EXPECT_EQ(text_of(css("article h1")), "Your [U+202E]eciovni");
    // Each shown control is one isolated mark; none is left in the text to act.
    EXPECT_EQ(js("return document.querySelectorAll('article bdi .bidi-control').length"), "3");
    EXPECT_EQ(js("return document.querySelector('article').textContent.includes('\\u202E')"),
              "false");
    // Laid out as it reads: the extension stands to the right of the name's start.
    EXPECT_EQ(js("const f = document.querySelector('article ul.attachments .file bdi');"
                 "const r = document.createRange(); const t = f.lastChild;"
                 "r.setStart(t, t.length - 4); r.setEnd(t, t.length);"
                 "const first = document.createRange(); first.selectNodeContents(f.firstChild);"
                 "return r.getBoundingClientRect().left > first.getBoundingClientRect().right;"),
              "true");
    screenshots_at_both_sizes("reader-direction-controls");

    ASSERT_TRUE(pointer_click(role("button", save)));
    GtkWindow* dialog = wait_for_file_dialog();
    ASSERT_TRUE(dialog);
    focus(dialog);
    EXPECT_EQ(typed_name(dialog), "invoicefdp.html");
    screenshot_screen("save-dialog-direction-controls");
    type("\n");
    const fs::path saved = downloads / "invoicefdp.html";
    ASSERT_TRUE(eventually([&] { return fs::exists(saved); }, 30s))
        << "nothing was saved; the page says: " << text_of(css("article [role=alert]"));
    EXPECT_TRUE(eventually([&] { return testing::read_file(saved) == page; }, 5s));
    for (const auto& entry : fs::directory_iterator(downloads))
        EXPECT_EQ(entry.path().filename().string().find(rlo), std::string::npos) << entry.path();
    EXPECT_TRUE(wait_for_text("invoice[U+202E]fdp.html was saved."));
    ASSERT_TRUE(eventually([&] { return !opened_in_browser().empty(); }, 10s));
    for (const std::string& opened : opened_in_browser())
        EXPECT_EQ(opened.find(rlo), std::string::npos) << opened;
}

}  // namespace
}  // namespace wf::e2e
