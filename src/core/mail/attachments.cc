#include "core/mail/attachments.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "imap/client.h"
#include "mime/message.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kAttachmentsTarget = "wrenfold_app::commands";
constexpr int kMaxNameTries = 100;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// Writes all of `content` to `fd`; the error's text.
std::optional<std::string> write_all(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return errno_text(errno);
        done += static_cast<std::size_t>(w);
    }
    return std::nullopt;
}

// "name (n).ext" for the n-th try; "name" itself for the first.
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

int decode_symbol(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with required, canonical padding; the decoder's own messages on failure.
Result<std::string, FileError> decode_base64(std::string_view text) {
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            symbols = i;
            break;
        }
        if (decode_symbol(c) < 0)
            return Err{FileError{FileError::Kind::BadData,
                                 fmt("Invalid symbol {}, offset {}.", int(c), i)}};
    }
    for (std::size_t i = symbols; i < text.size(); ++i)
        if (text[i] != '=')
            return Err{FileError{FileError::Kind::BadData,
                                 fmt("Invalid symbol {}, offset {}.", int('='), symbols)}};
    if (symbols % 4 == 1)
        return Err{FileError{FileError::Kind::BadData, fmt("Invalid input length: {}", symbols)}};
    const std::size_t pad = (4 - symbols % 4) % 4;
    if (text.size() != symbols + pad)
        return Err{FileError{FileError::Kind::BadData, std::string("Invalid padding")}};
    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) |
              static_cast<std::uint32_t>(decode_symbol(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return Err{FileError{FileError::Kind::BadData,
                             fmt("Invalid last symbol {}, offset {}.",
                                 int(static_cast<unsigned char>(text[symbols - 1])), symbols - 1)}};
    return out;
}

}  // namespace

std::optional<std::string> last_name_component(std::string_view name) {
    const auto cut = name.find_last_of("/\\:");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return std::string(last);
}

std::string saved_file_name(std::string_view name) {
    // Direction controls would make the name read as another (a page as a PDF).
    std::string last = last_name_component(without_bidi_controls(name)).value_or("");
    // A dot file is hidden, and in the home folder it may be a shell's or a tool's start-up file.
    last.erase(0, last.find_first_not_of('.'));
    return last.empty() ? std::string("unnamed") : last;
}

namespace {

// Whether the first bytes are markup (an HTML page, an SVG image, an XML document): the desktop
// recognises these by their content when the name gives no type it knows, and hands them to the
// browser, where their scripts run.
bool starts_with_markup(std::string_view content) {
    if (content.starts_with("\xef\xbb\xbf")) content.remove_prefix(3);
    const auto first = content.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos || content[first] != '<' || first + 1 >= content.size())
        return false;
    const char next = content[first + 1];
    return next == '!' || next == '?' || (next >= 'a' && next <= 'z') ||
           (next >= 'A' && next <= 'Z');
}

}  // namespace

bool is_risky_to_open(std::string_view file_name, std::string_view content) {
    // Programs announce themselves in their first bytes whatever they are called.
    if (content.starts_with("#!") ||
        content.starts_with("\x7f"
                            "ELF") ||
        content.starts_with("MZ") || starts_with_markup(content))
        return true;
    static constexpr std::string_view kRisky[] = {
        "desktop", "sh", "bash", "zsh", "csh", "ksh", "fish", "command", "run", "bin", "elf", "out",
        "so", "appimage", "flatpakref", "snap", "deb", "rpm", "jar", "jnlp", "py", "pyc", "pl",
        "rb", "php", "js", "mjs", "exe", "com", "bat", "cmd", "msi", "ps1", "vbs", "scr", "lnk",
        "reg", "apk",
        // Pages and images that run scripts in the browser they open in.
        "html", "htm", "xhtml", "xht", "shtml", "svg", "svgz", "mht", "mhtml"};
    const std::string name = lower(file_name);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view r : kRisky)
        if (ext == r) return true;
    return false;
}

Result<std::filesystem::path, FileError> private_attachment_dir() {
    static std::mutex mutex;  // guards made
    static std::optional<std::filesystem::path> made;
    std::lock_guard lock(mutex);
    if (made) {
        // Still ours and still private (a clean-up of the runtime folder may have removed it).
        struct stat st {};
        if (::lstat(made->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0777) == 0700)
            return *made;
        made.reset();
    }
    std::filesystem::path base = "/tmp";
    if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        base = runtime;
    std::string templ = (base / "wrenfold_attachments-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return Err{FileError{FileError::Kind::NoFolder, errno_text(errno)}};
    made = std::filesystem::path(templ);
    return *made;
}

Result<std::filesystem::path, FileError> write_new_file(const std::filesystem::path& dir,
                                                        const std::string& name,
                                                        const ContentWriter& write) {
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const std::filesystem::path path = dir / numbered(name, n);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Err{FileError{FileError::Kind::Write, errno_text(errno)}};
        }
        if (auto failed = write(fd)) {
            ::close(fd);
            ::unlink(path.c_str());  // ours: created just now
            return Err{FileError{FileError::Kind::Write, *failed}};
        }
        if (::close(fd) != 0) {
            const int e = errno;
            ::unlink(path.c_str());
            return Err{FileError{FileError::Kind::Write, errno_text(e)}};
        }
        return path;
    }
    return Err{FileError{FileError::Kind::NameTaken, "too many files of that name"}};
}

Result<std::filesystem::path, FileError> write_new_file(const std::filesystem::path& dir,
                                                        const std::string& name,
                                                        std::string_view content) {
    return write_new_file(dir, name, [content](int fd) { return write_all(fd, content); });
}

namespace {

// The first bytes of a written file, which tell a program or markup whatever it is called.
std::string first_bytes(const std::filesystem::path& path) {
    std::string head(512, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

// Has `opener` show a written file: the file itself, or for a risky type its folder. The error
// is the desktop's reason.
Result<OpenedFile, FileError> show_written(const std::filesystem::path& path, std::string_view name,
                                           Opener* opener) {
    OpenedFile out{path, false};
    const bool risky = is_risky_to_open(name, first_bytes(path));
    if (!opener) return Err{FileError{FileError::Kind::NotShown, "no desktop opener"}};
    auto shown = risky ? opener->open_path(path.parent_path()) : opener->open_path(path);
    if (!shown) return Err{FileError{FileError::Kind::NotShown, std::move(shown).error().text}};
    out.opened = !risky;
    return out;
}

}  // namespace

Result<std::filesystem::path, FileError> replace_file(const std::filesystem::path& path,
                                                      const ContentWriter& write) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Err{FileError{FileError::Kind::Write, errno_text(errno)}};
    auto fail = [&](std::string why) -> Result<std::filesystem::path, FileError> {
        ::close(fd);
        ::unlink(temp.c_str());
        return Err{FileError{FileError::Kind::Write, std::move(why)}};
    };
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(errno_text(errno));
    if (auto failed = write(fd)) return fail(*failed);
    if (::fsync(fd) != 0) return fail(errno_text(errno));
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Err{FileError{FileError::Kind::Write, errno_text(e)}};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Err{FileError{FileError::Kind::Write, errno_text(e)}};
    }
    return path;
}

Result<std::filesystem::path, FileError> replace_file(const std::filesystem::path& path,
                                                      std::string_view content) {
    return replace_file(path, [content](int fd) { return write_all(fd, content); });
}

Result<OpenedFile, CoreError> write_and_open(const std::filesystem::path& dir,
                                             const std::string& name, std::string_view content,
                                             Opener* opener) {
    auto written = write_new_file(dir, name, content);
    if (!written)
        return Err{CoreError::local_file("Failed to write attachment: " + written.error().text)};
    auto shown = show_written(*written, name, opener);
    if (!shown)
        return Err{CoreError::local_file("Failed to open attachment: " + shown.error().text)};
    return std::move(shown).value();
}

Result<OpenedFile, CoreError> open_attachment_temp(std::string_view filename, std::string_view data,
                                                   Opener* opener) {
    auto bytes = decode_base64(data);
    if (!bytes) return Err{CoreError::bad_request(std::move(bytes).error().text)};
    auto dir = private_attachment_dir();
    if (!dir) return Err{CoreError::local_file(std::move(dir).error().text)};
    auto name = last_name_component(without_bidi_controls(filename));
    if (!name || name->find_first_not_of('.') == std::string::npos)
        return Err{CoreError::bad_request("Invalid attachment file name")};
    return write_and_open(*dir, saved_file_name(*name), *bytes, opener);
}

namespace {

// A message is fetched in pieces of this size, each written out before the next is asked for.
constexpr std::size_t kMessagePieceBytes = std::size_t{1} << 20;

// A file of our own for a fetched message, in the private folder: never linked into it where the
// file system allows (O_TMPFILE), else unlinked at once, so it goes when it is closed.
Result<std::unique_ptr<UniqueFd>, FileError> unnamed_private_file() {
    WF_TRY(std::filesystem::path dir, private_attachment_dir());
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string templ = (dir / ".message-XXXXXX").string();
        fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) return Err{FileError{FileError::Kind::Write, errno_text(errno)}};
        ::unlink(templ.c_str());
    }
    return std::make_unique<UniqueFd>(fd);
}

// One attachment of a message fetched from its server: its name and a way to write its content,
// from the message kept in a private file, never the whole message or attachment in memory.
struct FetchedAttachment {
    std::string name;  // as a file from mail is saved: saved_file_name
    std::unique_ptr<UniqueFd> message_file;
    std::optional<mime::MessageFile> message;
    std::size_t index = 0;
    // For a message whose header blocks want mending, which the parse from memory does: the
    // content as that parse gives it.
    std::optional<std::string> mended_content;

    ContentWriter writer() const {
        return [this](int fd) -> std::optional<std::string> {
            if (mended_content) return write_all(fd, *mended_content);
            auto written = message->write_attachment(index, fd);
            if (!written) return written.error().display();
            return std::nullopt;
        };
    }
};

Result<FetchedAttachment, CoreError> fetch_attachment(const ServerAccess& access,
                                                      const Uuid& email_id, std::uint32_t index) {
    WF_TRY(LocatedMessage m, locate_message(access.database, email_id));
    WF_TRY(imap::Credentials credentials, credentials_of(m.account));
    const auto* imap = std::get_if<ImapConfig>(&m.account.incoming);
    if (!imap) return Err{CoreError::unsupported("JMAP not supported for attachment download")};
    if (!m.email.imap_uid) return Err{CoreError::missing("No IMAP UID stored")};
    FetchedAttachment a;
    a.index = index;
    {
        auto file = unnamed_private_file();
        if (!file)
            return Err{CoreError::local_file("Failed to write attachment: " + file.error().text)};
        a.message_file = std::move(file).value();
    }
    {
        WF_TRY(sync::PermittedSession s, open_session(access, *imap, credentials));
        auto selected = imap::select_folder(s.client, m.folder.path);
        if (!selected) return Err{CoreError::from(std::move(selected).error())};
        std::optional<std::string> not_written;
        auto fetched = imap::uid_fetch_message_in_pieces(
            s.client, *m.email.imap_uid, kMessagePieceBytes, [&](std::string_view piece) {
                not_written = write_all(a.message_file->get(), piece);
                return !not_written;
            });
        if (!fetched) return Err{CoreError::from(std::move(fetched).error())};
        if (not_written)
            return Err{CoreError::local_file("Failed to write attachment: " + *not_written)};
        if (auto out = imap::imap_logout(s.client); !out)
            log::debug(kAttachmentsTarget,
                       "LOGOUT after an attachment's message failed: " + out.error().display());
    }
    auto parsed = mime::MessageFile::open(a.message_file->get());
    if (!parsed) return Err{CoreError::from(imap::ImapError::parse("failed to parse email"))};
    if (*parsed) {
        const std::vector<Attachment>& listed = (*parsed)->attachments();
        if (index >= listed.size())
            return Err{
                CoreError::from(imap::ImapError::parse(fmt("attachment {} not found", index)))};
        a.name = saved_file_name(listed[index].filename);
        a.message = std::move(**parsed);
        return a;
    }
    // A header block without its blank line, which only the parse from memory mends.
    // Read through /proc: the file has no name of its own.
    auto raw = read_whole_file("/proc/self/fd/" + std::to_string(a.message_file->get()));
    if (!raw) return Err{CoreError::local_file("Failed to write attachment: " + raw.error().text)};
    auto whole = mime::parse_raw_message_with_contents(*raw, m.email.account_id, m.email.folder_id);
    if (!whole) return Err{CoreError::from(imap::ImapError::parse("failed to parse email"))};
    if (index >= whole->contents.size())
        return Err{CoreError::from(imap::ImapError::parse(fmt("attachment {} not found", index)))};
    a.name = saved_file_name(whole->email.attachments[index].filename);
    a.mended_content = std::move(whole->contents[index]);
    return a;
}

}  // namespace

Result<OpenedFile, CoreError> download_attachment(const ServerAccess& access, const Uuid& email_id,
                                                  std::uint32_t index,
                                                  const std::filesystem::path& save_path,
                                                  const WritePermit& permit, Opener* opener) {
    WF_TRY(FetchedAttachment a, fetch_attachment(access, email_id, index));
    auto not_chosen = [&](const std::filesystem::path& p) {
        return CoreError::bad_request("Failed to write attachment: " + p.string() +
                                      " was not chosen in this run");
    };
    std::error_code ec;
    std::filesystem::path written;
    if (std::filesystem::is_directory(save_path, ec)) {
        if (!permit(save_path / a.name)) return Err{not_chosen(save_path)};
        auto made = write_new_file(save_path, a.name, a.writer());
        if (!made)
            return Err{CoreError::local_file("Failed to write attachment: " + made.error().text)};
        written = std::move(made).value();
    } else {
        // No folder: the file a save dialog named, written under the name the user gave it.
        auto target = permit(save_path);
        if (!target) return Err{not_chosen(save_path)};
        auto replaced = replace_file(*target, a.writer());
        if (!replaced)
            return Err{CoreError::local_file("Failed to write attachment: " +
                                             std::move(replaced).error().text)};
        written = std::move(replaced).value();
    }
    // The saved file is what was asked for: a desktop with nothing to show it (no handler for
    // the type, no desktop at all in a headless session) leaves it saved, and says so.
    auto shown = show_written(written, written.filename().string(), opener);
    if (!shown) {
        log::warn(kAttachmentsTarget,
                  fmt("Saved {}; it was not opened: {}", written.string(), shown.error().text));
        return OpenedFile{written, false};
    }
    return std::move(shown).value();
}

Result<OpenedFile, CoreError> open_attachment(const ServerAccess& access, const Uuid& email_id,
                                              std::uint32_t index, Opener* opener) {
    WF_TRY(FetchedAttachment a, fetch_attachment(access, email_id, index));
    auto dir = private_attachment_dir();
    if (!dir) return Err{CoreError::local_file("Failed to write attachment: " + dir.error().text)};
    auto written = write_new_file(*dir, a.name, a.writer());
    if (!written)
        return Err{CoreError::local_file("Failed to write attachment: " + written.error().text)};
    auto shown = show_written(*written, a.name, opener);
    if (!shown)
        return Err{CoreError::local_file("Failed to open attachment: " + shown.error().text)};
    return std::move(shown).value();
}

}  // namespace wf::core::mail
