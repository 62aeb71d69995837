// Attachments on disk: downloaded from the message's server into a folder the user chose or
// under the name the user gave in a save dialog, or handed over by the front end and opened from
// the program's private folder.
//
// A name taken from mail is reduced to its last component, so a file always lands directly in
// its folder, loses its leading dots, so it is never a hidden file (".bashrc" is saved as
// "bashrc"), and loses its bidirectional controls (without_bidi_controls), so it is called what
// it is. Files named by mail are created with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600), never
// replacing an existing file or following a link planted in the folder: a name already taken
// gets " (2)", " (3)", ... before its extension. A file the user named in a save dialog is
// replaced when it exists (the dialog asked first), through a new file renamed over it, so a
// failed write leaves the old one whole. Types that run code when "opened" (programs, scripts,
// desktop entries, installers, and pages and images that open in the browser, where their
// scripts run) are never handed to the desktop's default handler: their folder is shown instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/desktop_services.h"
#include "core/mail/server_access.h"

namespace wf::core::mail {

// The part of `name` after its last '/', '\' or ':'; none when that is empty, "." or "..".
std::optional<std::string> last_name_component(std::string_view name);

// The name a file from mail is saved under in a folder: last_name_component without leading
// dots; "unnamed" when nothing is left.
std::string saved_file_name(std::string_view name);

// Whether opening a file of this name and content would run it rather than show it: by its
// extension, or by its first bytes (a program, a script, markup the browser would take).
bool is_risky_to_open(std::string_view file_name, std::string_view content);

// Why a file from mail could not be written or shown here; `text` says it for people (the
// system's reason, the decoder's message, the desktop's answer).
struct FileError {
    enum class Kind {
        NoFolder,   // the private folder could not be made
        NameTaken,  // every numbered form of the name is taken
        Write,      // the file could not be created, written, closed or renamed into place
        NotShown,   // no desktop opener, or the desktop could not show it
        BadName,    // the name leaves nothing to save under
        BadData,    // the content is no valid base64
    };
    Kind kind = Kind::Write;
    std::string text;
};

// The private folder of this run: created once with mkdtemp under $XDG_RUNTIME_DIR (else
// /tmp), mode 0700, named wrenfold_attachments-XXXXXX.
Result<std::filesystem::path, FileError> private_attachment_dir();

// Writes a file's content into the open file `fd`: none, or the error's text.
using ContentWriter = std::function<std::optional<std::string>(int fd)>;

// Creates a new file for `name` inside `dir` (see above) holding `content`, or what `write`
// writes into it (a file it could not write whole is removed again); its path.
Result<std::filesystem::path, FileError> write_new_file(const std::filesystem::path& dir,
                                                        const std::string& name,
                                                        std::string_view content);
Result<std::filesystem::path, FileError> write_new_file(const std::filesystem::path& dir,
                                                        const std::string& name,
                                                        const ContentWriter& write);

// What happened to a written file.
struct OpenedFile {
    std::filesystem::path path;
    bool opened = false;  // false: a risky type whose folder was shown instead
};

// Writes `content` to `path` itself, replacing a file there (its permission bits kept; a new
// file gets 0600): a new file beside it, renamed over it once whole. Its path.
Result<std::filesystem::path, FileError> replace_file(const std::filesystem::path& path,
                                                      std::string_view content);
Result<std::filesystem::path, FileError> replace_file(const std::filesystem::path& path,
                                                      const ContentWriter& write);

// Writes the file and has `opener` show it: the file itself, or for a risky type its folder.
// Errors: "Failed to write attachment: ..." and "Failed to open attachment: ..." (the file
// stays), kind LocalFile.
Result<OpenedFile, CoreError> write_and_open(const std::filesystem::path& dir,
                                             const std::string& name, std::string_view content,
                                             Opener* opener);

// open_attachment_temp: `data` is standard base64 with padding. The file goes into the private
// folder under saved_file_name of `filename` (nothing left: "Invalid attachment file name";
// that and content that is no base64 are BadRequest).
Result<OpenedFile, CoreError> open_attachment_temp(std::string_view filename, std::string_view data,
                                                   Opener* opener);

// Where a download may be written: the path to write for the one asked for (its checked,
// resolved form), or none when the user never chose it.
using WritePermit =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// download_attachment and open_attachment fetch the message from its server in pieces into an
// unnamed file of the private folder and write the attachment out of it as it is decoded: a
// large attachment never sits in memory whole, nor its message.
//
// download_attachment: the message fetched from its server, its attachment at `index` written
// and shown. `save_path` is a folder (the file goes into it under the attachment's own name) or,
// when it is no folder, the file itself as a save dialog named it. `permit` is the command
// layer's check of the user's choice. Errors as CoreError texts: "No IMAP UID stored", "IMAP:
// parse error: attachment {} not found", "Failed to write attachment: ..." etc. Once the file is
// written the call succeeds: a desktop that cannot show it is logged as a warning.
Result<OpenedFile, CoreError> download_attachment(const ServerAccess& access, const Uuid& email_id,
                                                  std::uint32_t index,
                                                  const std::filesystem::path& save_path,
                                                  const WritePermit& permit, Opener* opener);

// open_attachment: the attachment at `index` written into the private folder under its
// saved_file_name and shown (a risky type's folder instead). Errors as download_attachment's,
// and "Failed to open attachment: ..." when the desktop cannot show it.
Result<OpenedFile, CoreError> open_attachment(const ServerAccess& access, const Uuid& email_id,
                                              std::uint32_t index, Opener* opener);

}  // namespace wf::core::mail
