// What the page may ask of a file dialog, what it hears back, and what a choice permits.
#include "platform/shell/file_dialogs.h"

#include <gtest/gtest.h>

#include "app/app_error.h"
#include "app/picked_paths.h"
#include "support/temp_dir.h"

namespace wf::platform::shell {
namespace {
namespace fs = std::filesystem;
using Kind = FileDialogRequest::Kind;

TEST(FileDialogRequest, ReadsWhatThePageSends) {
    // An empty object is a full request. The kind comes from the command's name alone, and the
    // options checked below keep their defaults when the page leaves them out.
    auto open = read_file_dialog_request("dialog|open", "{}");
    ASSERT_TRUE(open) << open.error().text;
    EXPECT_EQ(open->kind, Kind::Open);
    EXPECT_FALSE(open->directory);
    EXPECT_FALSE(open->multiple);
    EXPECT_TRUE(open->filters.empty());

    // The key "unknown" has no meaning here and must not make the request fail. Extensions are
    // normalised while they are read: a leading dot is taken off and an empty entry is dropped, so
    // [".db","sqlite",""] becomes {"db","sqlite"}, while "*" stays as it is.
    auto full = read_file_dialog_request(
        "dialog|open",
        R"({"title":"Import","multiple":true,"defaultPath":"/home","unknown":[1],
            "filters":[{"name":"Databases","extensions":[".db","sqlite",""]},
                       {"name":"All","extensions":["*"]}]})");
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->title, "Import");
    EXPECT_TRUE(full->multiple);
    EXPECT_EQ(full->default_path, "/home");
    // An assertion rather than an expectation, because the lines below index both filters and
    // would read past the end of a shorter list.
    ASSERT_EQ(full->filters.size(), 2u);
    EXPECT_EQ(full->filters[0].name, "Databases");
    EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"db", "sqlite"}));
    EXPECT_EQ(full->filters[1].extensions, (std::vector<std::string>{"*"}));

    // The proposed path is kept whole, folder and file name together; it is save_dialog_folder
    // that later works out which folder to open.
    auto save = read_file_dialog_request("dialog|save", R"({"defaultPath":"/tmp/a.eml"})");
    ASSERT_TRUE(save) << save.error().text;
    EXPECT_EQ(save->kind, Kind::Save);
    EXPECT_EQ(save->default_path, "/tmp/a.eml");
}

TEST(FileDialogRequest, RefusesWhatItCannotUse) {
    // The kind defaults to BadArguments, so only the unknown dialog has to state its own. That row
    // sends "{}", which an open dialog accepts, so the refusal can come only from the name. The
    // two save rows are refused for the combination: the same options are valid types for an open
    // dialog.
    const struct {
        const char* name;
        const char* args;
        const char* error;
        FileDialogError::Kind kind = FileDialogError::Kind::BadArguments;
    } cases[] = {
        {"dialog|pick", "{}", "Command plugin:dialog|pick not found",
         FileDialogError::Kind::UnknownDialog},
        {"dialog|open", "[]", "The dialog's arguments must be an object"},
        {"dialog|open", "{\"title\":5}", "The dialog's title must be a text"},
        {"dialog|open", "{\"multiple\":\"yes\"}", "The dialog's multiple must be true or false"},
        {"dialog|open", "{\"filters\":{}}",
         "The dialog's filters must be a list of {name, extensions}"},
        {"dialog|open", "{\"filters\":[{\"name\":\"x\",\"extensions\":[1]}]}",
         "The dialog's filters must be a list of {name, extensions}"},
        {"dialog|save", "{\"directory\":true}", "A save dialog chooses one file"},
        {"dialog|save", "{\"multiple\":true}", "A save dialog chooses one file"},
    };
    for (const auto& c : cases) {
        auto r = read_file_dialog_request(c.name, c.args);
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error().text, c.error) << c.args;
        EXPECT_EQ(r.error().kind, c.kind) << c.args;
    }
    // The text is cut off after the colon. What follows the prefix is the parser's own wording, so
    // only the prefix is compared.
    auto bad = read_file_dialog_request("dialog|open", "{\"title\":");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text.starts_with("The dialog's arguments are not JSON: "))
        << bad.error().text;
    EXPECT_EQ(bad.error().kind, FileDialogError::Kind::BadArguments);
}

TEST(FileDialogAnswer, NullOnePathOrAList) {
    // Nothing chosen is null in both modes, not an empty list when several files were allowed.
    // Otherwise the flag decides the shape: false gives one JSON string, true gives an array.
    EXPECT_EQ(file_dialog_answer({}, false).value(), "null");
    EXPECT_EQ(file_dialog_answer({}, true).value(), "null");
    EXPECT_EQ(file_dialog_answer({"/home/u/say \"hi\".txt"}, false).value(),
              R"("/home/u/say \"hi\".txt")");
    EXPECT_EQ(file_dialog_answer({"/a", "/b"}, true).value(), R"(["/a","/b"])");
    EXPECT_EQ(file_dialog_answer({"/home/u/caf\xc3\xa9.pdf"}, false).value(),
              "\"/home/u/caf\xc3\xa9.pdf\"");
    // A Latin-1 name would come back repaired and never match the chosen file.
    auto latin1 = file_dialog_answer({"/a", "/home/u/caf\xe9.pdf"}, true);
    // One unusable name refuses the whole answer, although "/a" beside it is fine, so the page
    // never takes a shortened list for the full choice.
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().kind, FileDialogError::Kind::UnusableName);
    // The message has to be valid UTF-8 itself, so the lone byte e9 appears in it as ef bf bd, the
    // replacement character.
    EXPECT_EQ(latin1.error().text,
              "The name of /home/u/caf\xef\xbf\xbd.pdf cannot be used here: it is not valid "
              "UTF-8. Rename it and choose it again");
}

TEST(FileDialogChoice, PermitsExactlyWhatWasChosen) {
    wf::testing::TempDir tmp;
    // The picked paths and the trust switch live outside this test, so both are set first. A path
    // left from an earlier test, or trust left on, could make the refusals below fail.
    app::clear_picked_paths();
    app::set_trust_all_paths(false);
    const fs::path file = tmp.path() / "one.db";
    const fs::path folder = tmp.path() / "exports";
    fs::create_directories(folder);
    wf::testing::write_file(file, "x");

    FileDialogRequest open;
    record_file_dialog_choice(open, {file});
    EXPECT_TRUE(app::permitted_path(file.string()));
    // Choosing a file opens up neither its neighbours in the same folder nor a folder beside it.
    EXPECT_FALSE(app::permitted_path((tmp.path() / "two.db").string()));
    EXPECT_FALSE(app::permitted_path((folder / "a.txt").string()));

    EXPECT_FALSE(app::permitted_path(file.string(), app::PathUse::Write));  // opened, not saved
    FileDialogRequest save;
    save.kind = Kind::Save;
    // This test never creates out.eml: a save choice has to permit writing to a name that does not
    // exist yet.
    record_file_dialog_choice(save, {tmp.path() / "out.eml"});
    EXPECT_TRUE(app::permitted_path((tmp.path() / "out.eml").string(), app::PathUse::Write));

    FileDialogRequest pick_folder;
    pick_folder.directory = true;
    // A chosen folder covers what lies inside it, even a.txt, which is not there, but nothing
    // beside the folder.
    record_file_dialog_choice(pick_folder, {folder});
    EXPECT_TRUE(app::permitted_path((folder / "a.txt").string()));
    EXPECT_FALSE(app::permitted_path((tmp.path() / "two.db").string()));
    // Leaves no permission behind for tests that run later in the same process.
    app::clear_picked_paths();
}

}  // namespace
}  // namespace wf::platform::shell

namespace wf::platform::shell {
namespace {

// A save dialog given a bare name opens in the user's downloads (the program's working
// directory is no place the user chose); a folder the page names is taken as it is.
TEST(SaveDialogFolder, TheNamedFolderElseDownloadsElseHome) {
    // Inside namespace wf the name testing finds wf::testing before GoogleTest's own namespace, so
    // this is the project's TempDir.
    testing::TempDir dir;
    const fs::path downloads = dir.path() / "Downloads";
    const fs::path elsewhere = dir.path() / "projects";
    fs::create_directories(downloads);
    fs::create_directories(elsewhere);
    auto save = [](const std::string& proposed) {
        FileDialogRequest r;
        r.kind = FileDialogRequest::Kind::Save;
        r.default_path = proposed;
        return r;
    };
    // Home is the parent of both folders and equal to neither, so each expected answer can be told
    // from the others.
    const fs::path home = dir.path();
    EXPECT_EQ(save_dialog_folder(save("contacts.vcf"), downloads, home), downloads);
    EXPECT_EQ(save_dialog_folder(save(""), downloads, home), downloads);
    EXPECT_EQ(save_dialog_folder(save((elsewhere / "a.eml").string()), downloads, home), elsewhere);
    // The folder "gone" is never created. A named folder counts only if it exists; otherwise the
    // choice falls back as if a bare name had been given.
    EXPECT_EQ(save_dialog_folder(save((dir.path() / "gone" / "a.eml").string()), downloads, home),
              downloads);
    // No downloads folder (none set, or not there): home.
    EXPECT_EQ(save_dialog_folder(save("contacts.vcf"), {}, home), home);
    EXPECT_EQ(save_dialog_folder(save("contacts.vcf"), dir.path() / "missing", home), home);
}

// The dialog keeps the proposed extension out of the name's selection: a name typed with its
// extension ends with it twice, which goes; any other name stays as typed.
TEST(SaveDialogName, AnExtensionTypedOverTheProposedOneIsNotGivenTwice) {
    // Known extensions come from two places: "vcf" from the proposed name and "asc" from a filter.
    // The "*" filter names no extension.
    FileDialogRequest r;
    r.kind = FileDialogRequest::Kind::Save;
    r.default_path = "contacts.vcf";
    r.filters = {{"Keys", {"asc"}}, {"All", {"*"}}};
    // Only a known extension given twice in a row is folded, ignoring case: "EXPORT.VCF.vcf" loses
    // the last part and keeps the typed "VCF". In "v.vcf.asc" both are known but they differ, so
    // the name stays.
    const struct {
        const char* chosen;
        const char* kept;  // "" for unchanged
    } cases[] = {
        {"/d/export.vcf.vcf", "/d/export.vcf"},
        {"/d/EXPORT.VCF.vcf", "/d/EXPORT.VCF"},
        {"/d/alice-pub.asc.asc", "/d/alice-pub.asc"},  // a filter's extension
        {"/d/export.vcf", ""},
        {"/d/export.vcf.txt", ""},
        {"/d/archive.tar.gz", ""},
        {"/d/.vcf.vcf", ""},  // nothing left before them
        {"/d/v.vcf.asc", ""},
    };
    for (const auto& c : cases) {
        // An unchanged name comes back as nullopt, not as the same path, so a caller can tell
        // whether there is anything to rename.
        auto folded = without_doubled_extension(c.chosen, r);
        if (*c.kept)
            EXPECT_EQ(folded, std::optional<fs::path>(c.kept)) << c.chosen;
        else
            EXPECT_EQ(folded, std::nullopt) << c.chosen;
    }
}

}  // namespace
}  // namespace wf::platform::shell
