// The file helpers on real files, the media-type table and the rule that the web view may only
// name files chosen in a dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/file_commands.h"
#include "app/media_types.h"
#include "app/picked_paths.h"
#include "command_harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace wf::app {
namespace {

using wf::testing::invoke_command;
using wf::testing::read_file;
using wf::testing::TempDir;
using wf::testing::write_file;
namespace fs = std::filesystem;

// Lookup ignores case, as the pairs pdf/PDF and htm/HTML show. An empty extension, an unknown one
// and bytes that are not UTF-8 all fall back to application/octet-stream, so a caller gets a
// usable type in each of these cases.
TEST(MediaTypes, TheFirstListedTypeOfAKnownExtensionWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdf", "application/pdf"},
        {"PDF", "application/pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"rtf", "application/rtf"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"ini", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"HTML", "text/html"},
        {"xml", "text/xml"},
        {"json", "application/json"},
        {"md", "text/markdown"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"heic", "image/heic"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"zip", "application/zip"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/x-rar-compressed"},
        {"gz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"eml", "message/rfc822"},
        {"msg", "application/vnd.ms-outlook"},
        {"ics", "text/calendar"},
        {"vcf", "text/x-vcard"},
        {"asc", "application/pgp-signature"},
        {"sig", "application/pgp-signature"},
        {"pgp", "application/pgp-encrypted"},
        {"p7s", "application/pkcs7-signature"},
        {"p7m", "application/pkcs7-mime"},
        {"p12", "application/x-pkcs12"},
        {"pfx", "application/x-pkcs12"},
        {"pem", "application/x-x509-ca-cert"},
        {"crt", "application/x-x509-ca-cert"},
        {"cer", "application/x-x509-ca-cert"},
        {"exe", "application/octet-stream"},
        {"msi", "application/octet-stream"},
        {"bin", "application/octet-stream"},
        {"c++", "text/x-c++src"},
        {"", "application/octet-stream"},
        {"nosuchextension", "application/octet-stream"},
        {"\xff\xfe", "application/octet-stream"},
    };
    for (const auto& [ext, type] : cases) EXPECT_EQ(media_type_for_extension(ext), type) << ext;
    // The pairs above sample the table; this lower bound fails if a large part of it is lost while
    // the sampled entries survive.
    EXPECT_GT(media_type_table_size(), 1000u);
}

// The result tells "no extension" (an empty optional) from "an extension of no characters" (an
// optional holding ""), so each expectation states which of the two it means.
TEST(MediaTypes, ExtensionsAreWhatFollowsTheLastDotOfANameThatDoesNotJustBeginWithIt) {
    using O = std::optional<std::string_view>;
    EXPECT_EQ(file_name_extension("archive.tar.gz"), O("gz"));
    EXPECT_EQ(file_name_extension("REPORT.PDF"), O("PDF"));
    EXPECT_EQ(file_name_extension(".profile"), O());
    // The leading dot does not count, but a later one does: ".config.json" gives "json" where
    // ".profile" gives nothing.
    EXPECT_EQ(file_name_extension(".config.json"), O("json"));
    EXPECT_EQ(file_name_extension("notes"), O());
    // A dot with nothing after it still counts as one, so the result is present and empty, unlike
    // "notes", which has no dot.
    EXPECT_EQ(file_name_extension("trailing."), O(""));
    // The last dot here is at index 1, not at the start, so a check for a leading dot alone would
    // answer "" instead of no extension.
    EXPECT_EQ(file_name_extension(".."), O());
    EXPECT_EQ(file_name_extension(""), O());
}

// The contents vary in length modulo three to cover each padding: the 8 bytes of "%PDF-1.7" are
// two full groups and two bytes over, giving 12 characters that end in one "=". The bytes ff fe fd
// fill one group and need none. The cases with "/" and "+" pin the standard alphabet rather than
// the URL-safe one.
TEST(FileCommands, Base64PayloadsOfSmallFiles) {
    TempDir dir;
    struct Case {
        const char* name;
        // A std::string built with an explicit length keeps zero bytes; as a plain literal, the
        // gzip case would end before its fourth byte and the expected size would be 3.
        std::string content;
        const char* mime;
        const char* data;
    } cases[] = {
        {"REPORT.PDF", "%PDF-1.7", "application/pdf", "JVBERi0xLjc="},
        {".profile", "abc", "application/octet-stream", "YWJj"},
        {"archive.tar.gz", std::string("\x1f\x8b\x08\x00", 4), "application/gzip", "H4sIAA=="},
        {"empty.txt", "", "text/plain", ""},
        {"three", "\xff\xfe\xfd", "application/octet-stream", "//79"},
        {"four.bin", std::string("\xfb\xff\x00\x01", 4), "application/octet-stream", "+/8AAQ=="},
    };
    for (const auto& c : cases) {
        write_file(dir.path() / c.name, c.content);
        // The payload is dereferenced below, so a failed read has to end the test here, with the
        // error's text in the message.
        auto p = read_file_base64(dir.path() / c.name);
        ASSERT_TRUE(p) << c.name << ": " << p.error().text();
        EXPECT_EQ(p->filename, c.name);
        EXPECT_EQ(p->mime_type, c.mime) << c.name;
        EXPECT_EQ(p->data, c.data) << c.name;
        // The size counts the file's own bytes, not the encoded text: 8 for REPORT.PDF, although
        // its data is 12 characters long.
        EXPECT_EQ(p->size, c.content.size()) << c.name;
    }
    EXPECT_EQ(base64_encode(std::string(3, 'x')).size(), 4u);  // three bytes: no padding
    EXPECT_EQ(base64_encode("1234"), "MTIzNA==");              // four bytes: "=="

    auto missing = read_file_base64(dir.path() / "nope.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    // On Linux a directory can be opened for reading and it is read() that fails with EISDIR, so
    // checking the open alone would not yield this error.
    auto folder = read_file_base64(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
}

// The expected names differ from std::filesystem's filename(), which gives "" for "/tmp/a/" and
// "." for "/tmp/a/.". Here both give "a", the last component that names something.
TEST(FileCommands, PayloadNamesAreTheLastComponent) {
    EXPECT_EQ(payload_file_name("/tmp/a/report.pdf"), "report.pdf");
    EXPECT_EQ(payload_file_name("report.pdf"), "report.pdf");
    EXPECT_EQ(payload_file_name("/tmp/a/"), "a");
    EXPECT_EQ(payload_file_name("/tmp/a/."), "a");
    // The root, a path ending in ".." and an empty path have no last name to offer, so the payload
    // gets the stand-by name "file" rather than an empty one.
    EXPECT_EQ(payload_file_name("/"), "file");
    EXPECT_EQ(payload_file_name("/tmp/.."), "file");
    EXPECT_EQ(payload_file_name(""), "file");
    // The single byte e9 is not valid UTF-8; it becomes U+FFFD, the bytes ef bf bd, so the name
    // can be carried in JSON text.
    EXPECT_EQ(payload_file_name("/tmp/caf\xe9.txt"), "caf\xef\xbf\xbd.txt");  // lossy text
}

TEST(FileCommands, TextFilesReadAndWriteExactly) {
    TempDir dir;
    const fs::path f = dir.path() / "bom.txt";
    write_file(f, "\xef\xbb\xbfline one\r\nline two");
    auto text = read_file_text(f);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "\xef\xbb\xbfline one\r\nline two");  // the mark and CR LF stay

    // The byte c3 opens a two-byte sequence whose second byte must lie in 80 to bf; 28 does not,
    // so the whole read fails instead of returning repaired text.
    write_file(f, "not \xc3\x28 utf-8");
    auto bad = read_file_text(f);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "stream did not contain valid UTF-8");

    // The file still holds the invalid text from above, so a size of 0 shows that writing replaces
    // old content even when the new text is empty.
    ASSERT_TRUE(write_file_text(f, ""));
    EXPECT_EQ(fs::file_size(f), 0u);
    ASSERT_TRUE(write_file_text(f, "grüße\n"));
    EXPECT_EQ(read_file(f), "grüße\n");
    auto empty = read_file_text(f);
    ASSERT_TRUE(empty);

    // Writing creates a missing file but not a missing folder; the check after it makes sure the
    // failed write left no folder behind.
    auto nodir = write_file_text(dir.path() / "missing" / "x.txt", "x");
    ASSERT_FALSE(nodir);
    EXPECT_EQ(nodir.error().text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// The commands as the web view calls them: only dialog choices count.
class FileCommandsFromTheWebView : public ::testing::Test {
  protected:
    // The trust setting and the recorded choices are reached through free functions and do not
    // belong to the fixture, so they outlast a test. Each test starts with trust off and nothing
    // picked.
    void SetUp() override {
        set_trust_all_paths(false);
        clear_picked_paths();
    }
    // GoogleTest runs this after a failed ASSERT too, so trust switched on by one test cannot
    // reach the tests of another suite in the same process.
    void TearDown() override {
        set_trust_all_paths(false);
        clear_picked_paths();
    }
    // Builds the JSON arguments by joining text, without escaping, so the path must hold no quote
    // or backslash. `extra` goes in before the closing brace and must bring its own comma: /t/a
    // with ,"content":"x" becomes {"path":"/t/a","content":"x"}.
    static std::string args(const fs::path& p, const char* extra = "") {
        return "{\"path\":\"" + p.string() + "\"" + extra + "}";
    }
    TempDir dir_;
};

TEST_F(FileCommandsFromTheWebView, RefusesPathsNoDialogReturned) {
    wf::testing::LogCapture log;
    const fs::path secret = dir_.path() / "secret.txt";
    // The file exists and is readable, so a failure below comes from the rule about chosen paths
    // and not from the file system.
    write_file(secret, "keep out");
    for (const char* command : {"read_file_text", "read_file_base64"}) {
        auto r = invoke_command(command, args(secret));
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.body, "Refused to use " + secret.string() +
                              ": only a file chosen in a file dialog can be read or written");
    }
    auto w = invoke_command("write_file_text", args(dir_.path() / "new.txt", ",\"content\":\"x\""));
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(fs::exists(dir_.path() / "new.txt"));
    // Two refused reads and one refused write, each logged once.
    EXPECT_EQ(log.count("Command error: Refused to use"), 3u);
}

TEST_F(FileCommandsFromTheWebView, UsesFilesAndFoldersTheUserPicked) {
    const fs::path picked = dir_.path() / "picked.txt";
    write_file(picked, "hello");
    record_picked_file(picked);
    auto r = invoke_command("read_file_text", args(picked));
    EXPECT_TRUE(r.ok) << r.body;
    // A command answers in JSON, so the text comes back with its quotes.
    EXPECT_EQ(r.body, "\"hello\"");
    auto b = invoke_command("read_file_base64", args(picked));
    EXPECT_EQ(b.body,
              R"({"filename":"picked.txt","mimeType":"text/plain","data":"aGVsbG8=","size":5})");

    // A lexical detour out of the picked file's folder is not the picked file.
    write_file(dir_.path() / "other.txt", "no");
    auto detour = invoke_command("read_file_text", args(dir_.path() / "sub" / ".." / "other.txt"));
    EXPECT_FALSE(detour.ok);
    // A "." step does not change which file is named, so paths are not compared as raw text.
    auto same = invoke_command("read_file_text", args(dir_.path() / "." / "picked.txt"));
    EXPECT_TRUE(same.ok);

    const fs::path folder = dir_.path() / "exports";
    fs::create_directory(folder);
    // Picking a folder also covers files that do not exist in it yet, which is how an export can
    // create contacts.csv.
    record_picked_folder(folder);
    auto w =
        invoke_command("write_file_text", args(folder / "contacts.csv", ",\"content\":\"a,b\\n\""));
    EXPECT_TRUE(w.ok) << w.body;
    EXPECT_EQ(w.body, "null");
    EXPECT_EQ(read_file(folder / "contacts.csv"), "a,b\n");
    // The path begins with the picked folder but resolves to escape.txt beside it, so comparing
    // the beginning of the text would wrongly accept it.
    auto escape =
        invoke_command("write_file_text", args(folder / ".." / "escape.txt", ",\"content\":\"x\""));
    EXPECT_FALSE(escape.ok);
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
}

// The kernel takes "link/.." as the parent of the link's target: a path that only looks as if
// it stayed inside the picked folder is refused, and so is a link in it that points outside.
TEST_F(FileCommandsFromTheWebView, LinksCannotLeadOutOfAPickedFolder) {
    const fs::path exports = dir_.path() / "exports";
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(exports);
    fs::create_directories(elsewhere / "deep");
    write_file(elsewhere / "secret.txt", "keep out");
    write_file(exports / "secret.txt", "fine");
    fs::create_directory_symlink(elsewhere / "deep", exports / "link");
    fs::create_symlink(elsewhere / "secret.txt", exports / "alias.txt");
    record_picked_folder(exports);

    const std::string detours[] = {(exports / "link" / ".." / "secret.txt").string(),
                                   (exports / "alias.txt").string()};
    for (const std::string& path : detours) {
        for (const char* command : {"read_file_text", "read_file_base64"}) {
            auto r = invoke_command(command, args(path));
            EXPECT_FALSE(r.ok) << command << " " << path << ": " << r.body;
            EXPECT_EQ(r.body.find("keep out"), std::string::npos);
            // This is "keep out" in base64, the form in which read_file_base64 would give the
            // content away.
            EXPECT_EQ(r.body.find("a2VlcCBvdXQ="), std::string::npos);
        }
    }
    auto w = invoke_command("write_file_text",
                            args(exports / "link" / ".." / "secret.txt", ",\"content\":\"x\""));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(read_file(elsewhere / "secret.txt"), "keep out");

    // A link that points nowhere yet: writing through it would create its target outside.
    fs::create_symlink(elsewhere / "planted.txt", exports / "dangling.txt");
    auto planted =
        invoke_command("write_file_text", args(exports / "dangling.txt", ",\"content\":\"x\""));
    EXPECT_FALSE(planted.ok);
    EXPECT_FALSE(fs::exists(elsewhere / "planted.txt"));

    // An ordinary file in the same folder is still read, so the refusals above are due to the
    // links and not to the folder's choice being lost.
    auto inside = invoke_command("read_file_text", args(exports / "secret.txt"));
    EXPECT_TRUE(inside.ok) << inside.body;
    EXPECT_EQ(inside.body, "\"fine\"");
}

// A picked file that is a link is read through it; its payload keeps the name it was picked by.
TEST_F(FileCommandsFromTheWebView, APickedLinkIsReadUnderItsOwnName) {
    fs::create_directories(dir_.path() / "real");
    // The target's .bin would give application/octet-stream; the expected application/pdf shows
    // that the media type, like the file name, is taken from the link.
    write_file(dir_.path() / "real" / "2024-final-v3.bin", "%PDF");
    fs::create_symlink(dir_.path() / "real" / "2024-final-v3.bin", dir_.path() / "report.pdf");
    record_picked_file(dir_.path() / "report.pdf");
    auto b = invoke_command("read_file_base64", args(dir_.path() / "report.pdf"));
    EXPECT_EQ(
        b.body,
        R"({"filename":"report.pdf","mimeType":"application/pdf","data":"JVBERg==","size":4})");
    // A save dialog's choice does not exist yet; writing it creates it.
    record_picked_save_target(dir_.path() / "real" / "new.txt");
    auto w = invoke_command("write_file_text",
                            args(dir_.path() / "real" / "new.txt", ",\"content\":\"made\""));
    EXPECT_TRUE(w.ok) << w.body;
    EXPECT_EQ(read_file(dir_.path() / "real" / "new.txt"), "made");
}

// What a dialog was opened for bounds what its choice allows: a file opened to be read is not
// overwritten, and a chosen folder opens its own entries, not everything below it.
TEST_F(FileCommandsFromTheWebView, AChoiceAllowsWhatItsDialogWasFor) {
    const fs::path opened = dir_.path() / "opened.txt";
    write_file(opened, "original");
    record_picked_file(opened);
    auto w = invoke_command("write_file_text", args(opened, ",\"content\":\"x\""));
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.body,
              "Refused to write " + opened.string() + ": it was chosen to be opened, not saved");
    // The error answer alone would not prove that the file was left untouched.
    EXPECT_EQ(read_file(opened), "original");

    const fs::path saved = dir_.path() / "saved.txt";
    // A save choice allows reading as well: the file is created by the write and then read back
    // under the same choice.
    record_picked_save_target(saved);
    EXPECT_TRUE(invoke_command("write_file_text", args(saved, ",\"content\":\"kept\"")).ok);
    EXPECT_EQ(invoke_command("read_file_text", args(saved)).body, "\"kept\"");

    const fs::path home = dir_.path() / "home";
    fs::create_directories(home / ".ssh");
    write_file(home / ".ssh" / "id_ed25519", "private");
    write_file(home / "notes.txt", "mine");
    // The choice reaches one level down: home/notes.txt is an entry of the folder itself, while
    // home/.ssh/id_ed25519 lies a level deeper and is refused for reading, as a new file beside it
    // is for writing.
    record_picked_folder(home);
    EXPECT_EQ(invoke_command("read_file_text", args(home / "notes.txt")).body, "\"mine\"");
    for (const char* command : {"read_file_text", "read_file_base64"})
        EXPECT_FALSE(invoke_command(command, args(home / ".ssh" / "id_ed25519")).ok) << command;
    EXPECT_FALSE(invoke_command("write_file_text",
                                args(home / ".ssh" / "authorized_keys", ",\"content\":\"k\""))
                     .ok);
    EXPECT_FALSE(fs::exists(home / ".ssh" / "authorized_keys"));
}

TEST_F(FileCommandsFromTheWebView, TheUsersOwnShellMayNameAnyPathRelativeOnesFromTheCurrentDir) {
    set_trust_all_paths(true);
    const fs::path old = fs::current_path();
    // The current directory belongs to the whole process. The answers are therefore collected
    // first and the old directory is restored before they are checked, so that later tests do not
    // resolve relative paths here.
    fs::current_path(dir_.path());
    auto w = invoke_command("write_file_text", R"({"path":"rel.txt","content":"relative"})");
    auto r = invoke_command("read_file_base64", R"({"path":"rel.txt"})");
    auto missing = invoke_command("read_file_text", R"({"path":"absent.txt"})");
    fs::current_path(old);
    EXPECT_TRUE(w.ok) << w.body;
    // Reading through the absolute path shows that "rel.txt" was resolved against the directory
    // current at the time of the call.
    EXPECT_EQ(read_file(dir_.path() / "rel.txt"), "relative");
    EXPECT_EQ(r.body,
              R"({"filename":"rel.txt","mimeType":"text/plain","data":"cmVsYXRpdmU=","size":8})");
    EXPECT_FALSE(missing.ok);
    // With all paths trusted, a missing file gives the system's own error instead of the refusal
    // about file dialogs.
    EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
}

TEST_F(FileCommandsFromTheWebView, ArgumentsAreReadByKey) {
    // The path "x" was not picked either, yet the answer names the missing key: arguments are
    // checked before the rule about chosen paths applies.
    auto r = invoke_command("write_file_text", R"({"path":"x"})");
    EXPECT_EQ(r.body,
              "invalid args `content` for command `write_file_text`: command write_file_text "
              "missing required key content");
}

}  // namespace
}  // namespace wf::app
