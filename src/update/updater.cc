/*
 * Looks for a newer release, fetches its package, verifies it and puts it in place of the
 * installed program. An update check reads the server's JSON into a Release, then takes the
 * version from the signed comment in its signature and compares that with the running one.
 * Installing runs the same check again, resolves the program file, downloads the package into
 * memory, writes it to a temporary file beside the target, verifies it a second time there and
 * renames it over the target. No state is kept between calls: the config and the Release carry
 * everything, and each step returns an error that stops the ones after it. The restarter comes
 * last, because the process restarter never returns.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "json/record_reader.h"
#include "net/http_client.h"
#include "net/url.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "util/file_io.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/uuid.h"
#include "wire/decode/service_answers.h"

namespace wf::update {

namespace {
constexpr std::string_view kCommandsLogTarget = "wrenfold_app::commands";
}  // namespace
namespace fs = std::filesystem;
using ErrorKind = UpdateError::Kind;

namespace {

// ---- The update description --------------------------------------------------------------

struct PlatformEntry {
    // Address the package is downloaded from; check_for_release requires https of it before
    // offering the release.
    std::string url;
    std::string signature;
};
// Both fields are required, so one incomplete platform entry fails the whole description, even
// when it is for another target.
constexpr json::Field<PlatformEntry> kPlatformFields[] = {
    json::required<&PlatformEntry::url>("url"),
    json::required<&PlatformEntry::signature>("signature"),
};
constexpr json::RecordSpec<PlatformEntry> kPlatformSpec{"struct ReleaseManifestPlatform",
                                                        kPlatformFields};

using Platforms = std::map<std::string, PlatformEntry>;

// An object of platform entries, or null; a target named twice keeps its last entry. Read from
// text only.
struct PlatformsCodec {
    using type = std::optional<Platforms>;
    // Handles null itself, then walks the object by hand because its keys are target names rather
    // than a fixed set of fields.
    static json::Decoded<type> from_text(json::TextReader& r) {
        WF_TRY(bool is_null, json::take_null_text(r));
        if (is_null) return type();
        auto p = r.peek_after_whitespace();
        if (!p) return Err{r.error_at_next("EOF while parsing a value")};
        if (*p != '{') return Err{r.invalid_type_here("a map")};
        WF_TRY_VOID(r.enter());
        r.eat();
        // The result is held instead of being passed on at once, so that leave() matches enter()
        // on failure too.
        json::Decoded<Platforms> result = entries(r);
        r.leave();
        json::Status end = r.end_object();
        // An error from an entry takes precedence; the one from closing the object is reported
        // only when all entries were read.
        if (result && !end) return Err{std::move(end).error()};
        if (!result) return Err{std::move(r.fixed(std::move(result))).error()};
        return type(std::move(result).value());
    }

  private:
    static json::Decoded<Platforms> entries(json::TextReader& r) {
        Platforms out;
        bool first = true;
        while (true) {
            WF_TRY(std::optional<std::string> key, r.next_key(first));
            if (!key) return out;
            WF_TRY_VOID(r.object_colon());
            WF_TRY(PlatformEntry e, json::read_record_text(r, kPlatformSpec));
            // Assignment through operator[] overwrites an earlier entry, where emplace would keep
            // the first.
            out[*key] = std::move(e);
        }
    }
};

// The JSON as received, before any rule across fields is applied. Only the version is required
// here; parse_update_description decides whether the package comes from the platforms object or
// from the top-level url and signature.
struct Description {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<Platforms> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};
constexpr json::Field<Description> kDescriptionFields[] = {
    json::required<&Description::version>("version"),
    json::optional_field<&Description::notes>("notes"),
    json::optional_field<&Description::pub_date>("pub_date"),
    json::optional_field<&Description::platforms, PlatformsCodec>("platforms"),
    json::optional_field<&Description::url>("url"),
    json::optional_field<&Description::signature>("signature"),
};
constexpr json::RecordSpec<Description> kDescriptionSpec{"struct RemoteRelease",
                                                         kDescriptionFields};

// ---- Helpers -----------------------------------------------------------------------------

void append_padded(std::string& out, std::int64_t n, int width) {
    // Pads on the left with zeros up to width and never cuts: 5 at width 2 gives "05", 123 at
    // width 2 stays "123". Callers pass non-negative numbers, since a minus sign would count as a
    // digit.
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// The description and the package travel over https, so nobody on the way can change what is
// offered or hold back a release; plain http only to this computer, where nothing crosses a
// network (the tests' local server).
Result<void, UpdateError> require_https(std::string_view what, std::string_view url) {
    const auto origin = net::url_origin(url);
    if (!origin || origin->host.empty())
        return Err{UpdateError{UpdateError::Kind::InsecureAddress,
                               fmt("The {} is not an http(s) URL: {}", what, url)}};
    if (origin->scheme != "https" && !net::is_loopback_host(origin->host))
        return Err{UpdateError{UpdateError::Kind::InsecureAddress,
                               fmt("The {} must be reached over https: {}", what, url)}};
    return {};
}

// Starts with the limits meant for the small description. download_verified_package replaces the
// total time-out and the size cap, and adds a stall time-out.
net::HttpRequest base_request(const UpdateConfig& config, std::string url) {
    net::HttpRequest req;
    // An https address stays https through every redirect.
    if (auto origin = net::url_origin(url)) req.https_only = origin->scheme == "https";
    // Moved only after the origin has been read from it; the other way round the https check would
    // look at a moved-from string.
    req.url = std::move(url);
    req.user_agent = config.user_agent;
    req.connect_timeout = config.connect_timeout;
    req.total_timeout = config.check_timeout;
    req.max_body_bytes = config.max_description_bytes;
    return req;
}

// write() may take only part of the bytes, so the loop goes on from what was accepted. An
// interrupted call is repeated, and other errors end the loop.
Result<void, FileError> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{file_error_of(errno)};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Reads from offset 0 with pread, because writing has left the descriptor's own position at the
// end of the file. The file must hold exactly size bytes, so both a shorter and a longer one are
// errors.
Result<std::string, FileError> read_back(int fd, std::size_t size) {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{file_error_of(errno)};
        }
        // End of file before size bytes; without this test the loop would never finish.
        if (n == 0)
            return Err{
                FileError{FileError::Kind::Io, "the written update is shorter than the download"}};
        done += static_cast<std::size_t>(n);
    }
    // Probes for one byte just past the expected end: for a 5-byte package it reads at offset 5,
    // where pread returns 0 if the file stops there.
    char extra;
    if (::pread(fd, &extra, 1, static_cast<off_t>(size)) != 0)
        return Err{
            FileError{FileError::Kind::Io, "the written update is longer than the download"}};
    return out;
}

UpdateError no_public_key() {
    return {UpdateError::Kind::NotConfigured,
            "This build has no update public key, so no update can be verified or installed"};
}

UpdateError signature_failed(std::string_view why) {
    return {UpdateError::Kind::BadSignature, fmt("Signature verification failed: {}", why)};
}

// Every failed request is one the server never answered whole.
UpdateError request_failed(net::HttpError error) {
    return {UpdateError::Kind::Unreachable, std::move(error.message)};
}

// What a release's signature says of it: the fields of its trusted comment.
struct SignedRelease {
    // Left empty when the comment has no version field, which signed_release turns into an error.
    std::string version;
    std::optional<std::string> file;
    std::optional<std::string> target;
};

// The package's file name: the last segment of its URL's path.
std::string_view url_file_name(std::string_view url) {
    // The query and fragment go first, since a slash in them would otherwise be taken for the last
    // one in the path: "/dl/wrenfold?from=a/b" gives "wrenfold".
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The signed fields of the release's signature, checked against the release and this machine.
// Errors begin "Signature verification failed: ".
Result<SignedRelease, UpdateError> signed_release(const UpdateConfig& config,
                                                  const Release& release) {
    // Works from the signature text alone, before any package is fetched. That the package's bytes
    // match this signature is checked later, in download_verified_package and again in
    // install_package.
    if (config.public_key.empty()) return Err{no_public_key()};
    auto comment = signed_trusted_comment(config.public_key, release.signature);
    if (!comment) return Err{signature_failed(comment.error().text)};
    SignedRelease signed_fields;
    std::string_view rest = *comment;
    // Takes one field at a time, ended by a tab or a space. "file:wrenfold\tversion:0.3.0" sets
    // file to "wrenfold" and version to "0.3.0". Unknown keys such as timestamp are passed over,
    // and a key given twice keeps its last value.
    while (!rest.empty()) {
        const auto end = rest.find_first_of("\t ");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto colon = field.find(':');
        // Also skips the empty field that two separators in a row produce.
        if (colon == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, colon);
        // Split at the first colon only, so a value may contain further colons.
        const std::string value(field.substr(colon + 1));
        if (key == "version") signed_fields.version = value;
        if (key == "file") signed_fields.file = value;
        if (key == "target") signed_fields.target = value;
    }
    if (signed_fields.version.empty())
        return Err{signature_failed("the signature's trusted comment names no version")};
    // Checked here so that check_for_release can parse the same text again and take the value
    // without a test.
    if (auto v = parse_semver(signed_fields.version); !v)
        return Err{signature_failed(fmt("the signed version {} is not a semantic version: {}",
                                        signed_fields.version, v.error().text))};
    // An absent file or target field sets no limit; one that is present must match exactly,
    // including letter case.
    if (signed_fields.file && *signed_fields.file != url_file_name(release.url))
        return Err{signature_failed(
            fmt("the signature is for the package {}, not {}", *signed_fields.file, release.url))};
    if (signed_fields.target && *signed_fields.target != config.target)
        return Err{signature_failed(
            fmt("the package was signed for {}, not {}", *signed_fields.target, config.target))};
    return signed_fields;
}

}  // namespace

// A macro that is not defined leaves its field empty. An empty endpoint makes check_for_release
// answer NotConfigured, and an empty public key stops both the check and the download.
UpdateConfig built_in_update_config() {
    UpdateConfig c;
#ifdef WRENFOLD_UPDATE_ENDPOINT
    c.endpoint = WRENFOLD_UPDATE_ENDPOINT;
#endif
#ifdef WRENFOLD_UPDATE_PUBLIC_KEY
    c.public_key = WRENFOLD_UPDATE_PUBLIC_KEY;
#endif
#ifdef WRENFOLD_VERSION
    c.current_version = WRENFOLD_VERSION;
#endif
#if defined(__x86_64__)
    c.target = "linux-x86_64";
#elif defined(__aarch64__)
    c.target = "linux-aarch64";
#else
    c.target = "linux-unknown";
#endif
    // Built after current_version is set, because it contains it.
    c.user_agent = "wrenfold-updater/" + c.current_version;
    return c;
}

// Shifts the parsed instant by the written offset to get back the local clock time.
// "2025-01-15T11:30:00.25+02:00" is 09:30 UTC; adding 7200 seconds gives 11:30 again, printed as
// "2025-01-15 11:30:00.25 +02:00:00". The hour is not padded, while minutes and seconds are.
Result<std::string, TimeParseError> format_publication_time(std::string_view text) {
    WF_TRY(Instant t, parse_rfc3339(text));
    // The offset the text was written with: "Z" or a trailing +hh:mm / -hh:mm.
    std::int64_t offset = 0;
    // The digits are picked by position without checks of their own, which relies on parse_rfc3339
    // having accepted the text. For "+02:00" the hour digits are at 1 and 2, the minute digits at
    // 4 and 5, giving 2 * 3600 + 0 = 7200.
    if (!text.empty() && text.back() != 'Z' && text.back() != 'z' && text.size() >= 6) {
        std::string_view o = text.substr(text.size() - 6);
        const int hh = (o[1] - '0') * 10 + (o[2] - '0');
        const int mm = (o[4] - '0') * 10 + (o[5] - '0');
        offset = (hh * 3600 + mm * 60) * (o[0] == '-' ? -1 : 1);
    }
    const std::int64_t local = t.unix_seconds + offset;
    std::int64_t days = local / 86400;
    std::int64_t secs = local % 86400;
    // Division rounds towards zero, so times before 1970 leave a negative remainder. A local value
    // of -1 gives day 0 and second -1, corrected to day -1 and second 86399.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    std::string out = format_date(civil_from_days(days));
    out += ' ';
    out += std::to_string(secs / 3600);
    out += ':';
    append_padded(out, (secs / 60) % 60, 2);
    out += ':';
    append_padded(out, secs % 60, 2);
    out += '.';
    // Padded to nine digits first so that leading zeros keep their place, then trimmed at the end
    // but never to nothing: 250000000 becomes "25", 5000000 becomes "005", 0 becomes "0".
    std::string fraction;
    append_padded(fraction, t.nanos, 9);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    out += fraction;
    // The sign is printed separately, so the parts are taken from the absolute value: -5400
    // becomes " -01:30:00".
    const std::int64_t a = offset < 0 ? -offset : offset;
    out += offset < 0 ? " -" : " +";
    append_padded(out, a / 3600, 2);
    out += ':';
    append_padded(out, (a / 60) % 60, 2);
    out += ':';
    append_padded(out, a % 60, 2);
    return out;
}

// Turns the JSON into a Release for one target without any network access or signature check. The
// version it fills in is the description's own claim; check_for_release replaces it with the
// signed one.
Result<Release, UpdateError> parse_update_description(std::string_view text,
                                                      std::string_view target) {
    auto bad_answer = [](std::string why) {
        return Err{UpdateError{ErrorKind::BadAnswer, std::move(why)}};
    };
    auto d = json::decode_json_text<json::RecordCodec<Description, kDescriptionSpec>>(text);
    if (!d) return bad_answer(d.error().display());
    Release r;
    if (auto v = parse_semver(d->version); !v)
        return bad_answer(fmt("invalid value for `version`: {}", v.error().text));
    r.version = d->version;
    r.notes = d->notes;
    // A missing date is accepted, but one that cannot be parsed rejects the whole description.
    if (d->pub_date) {
        auto date = format_publication_time(*d->pub_date);
        if (!date) return bad_answer(fmt("invalid value for `pub_date`: {}", date.error().text));
        r.date = std::move(*date);
    }
    // When a platforms object is present it alone decides: a target missing from it is an error,
    // even if the top-level url and signature are set. A null or absent one selects those
    // top-level fields.
    if (d->platforms) {
        auto it = d->platforms->find(std::string(target));
        if (it == d->platforms->end())
            return bad_answer(
                fmt("the platform `{}` was not found on the response `platforms` object", target));
        r.url = it->second.url;
        r.signature = it->second.signature;
    } else {
        if (!d->url) return bad_answer("the `url` field was not set on the updater response");
        if (!d->signature)
            return bad_answer("the `signature` field was not set on the updater response");
        r.url = *d->url;
        r.signature = *d->signature;
    }
    return r;
}

// An empty optional means there is nothing to install, while an error means the question could not
// be answered. Each address is checked before it is used, and the signature is checked before its
// version is compared.
Result<std::optional<Release>, UpdateError> check_for_release(const UpdateConfig& config) {
    if (config.endpoint.empty())
        return Err{
            UpdateError{ErrorKind::NotConfigured, "No update server is configured in this build"}};
    WF_TRY_VOID(require_https("update server", config.endpoint));
    net::HttpRequest req = base_request(config, config.endpoint);
    req.headers.emplace_back("Accept", "application/json");
    auto resp = net::http_request(req);
    if (!resp) return Err{request_failed(std::move(resp).error())};
    // 204 also counts as a success status, so it must be handled before the body is parsed; its
    // empty body would be reported as a bad answer.
    if (resp->status == 204) return std::optional<Release>();
    if (!resp->is_success())
        return Err{UpdateError{ErrorKind::BadAnswer,
                               "Could not fetch a valid release JSON from the remote"}};
    WF_TRY(Release release, parse_update_description(resp->body, config.target));
    // The package address comes from the unsigned description, so it has to pass the same test as
    // the endpoint.
    WF_TRY_VOID(require_https("update package", release.url));
    auto current = parse_semver(config.current_version);
    if (!current)
        return Err{UpdateError{
            ErrorKind::BadVersion,
            fmt("the running version is not a semantic version: {}", current.error().text)}};
    // The version that counts is the one the release's key signed: the description is not
    // signed, and a validly signed older package offered under a newer version would otherwise
    // install a build with known faults.
    WF_TRY(SignedRelease signed_fields, signed_release(config, release));
    SemVer offered = parse_semver(signed_fields.version).value();
    // An equal version is not offered again, nor is a pre-release of the running one: 1.3.0-rc.1
    // ranks below 1.3.0.
    if (compare_semver(offered, *current) <= 0) return std::optional<Release>();
    release.version = std::move(signed_fields.version);
    return std::optional<Release>(std::move(release));
}

// Sends its own request to the endpoint, and failures yield false instead of an error. The flag is
// not covered by the signature; here it is only passed on in UpdateInfo, and install_update does
// not consult it.
bool fetch_force_flag(const UpdateConfig& config) {
    net::HttpRequest req = base_request(config, config.endpoint);
    req.user_agent.clear();  // a plain request: no headers of ours
    auto resp = net::http_request(req);
    if (!resp) {
        // Only a request that never got an answer is worth a line; a body that breaks off
        // just leaves the flag off.
        if (!resp.error().response_started)
            log::warn(kCommandsLogTarget, "Failed to fetch force flag: " + resp.error().message);
        return false;
    }
    return wire::latest_force_flag(resp->body);  // whatever the status
}

// Keeps the whole package in memory and returns it only once the signature matches, so a caller
// never receives unverified bytes. The missing key is caught before the request, sparing a
// download that could not be verified.
Result<std::string, UpdateError> download_verified_package(const UpdateConfig& config,
                                                           const Release& release) {
    if (config.public_key.empty()) return Err{no_public_key()};
    WF_TRY_VOID(require_https("update package", release.url));
    net::HttpRequest req = base_request(config, release.url);
    req.headers.emplace_back("Accept", "application/octet-stream");
    // A package is far larger than a description, so it gets its own total time, a limit on
    // stalling and a larger size cap.
    req.total_timeout = config.download_timeout;
    req.stall_timeout = config.download_stall_timeout;
    req.max_body_bytes = config.max_package_bytes;
    auto resp = net::http_request(req);
    if (!resp) return Err{request_failed(std::move(resp).error())};
    if (!resp->is_success())
        return Err{UpdateError{ErrorKind::BadAnswer,
                               "Download request failed with status: " + resp->status_text()}};
    if (auto ok = verify_minisign(resp->body, config.public_key, release.signature); !ok)
        return Err{signature_failed(ok.error().text)};
    return std::move(resp->body);
}

// Returns the path with symbolic links resolved. The later rename would otherwise replace a link
// itself and leave the program it points to untouched.
Result<fs::path, UpdateError> install_target(const UpdateConfig& config) {
    auto cannot = [](std::string why) {
        return Err{UpdateError{ErrorKind::Install, std::move(why)}};
    };
    fs::path p = config.install_path;
    std::error_code ec;
    if (p.empty()) {
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return cannot("Cannot find the running program: " + os_error_text(ec));
        p = exe.parent_path() / "wrenfold";
    }
    // canonical() fails on a path that does not exist, so an update never creates a program file
    // where there was none.
    fs::path resolved = fs::canonical(p, ec);
    if (ec) return cannot(fmt("Cannot update {}: {}", p.string(), os_error_text(ec)));
    if (!fs::is_regular_file(resolved, ec))
        return cannot(fmt("Cannot update {}: it is not a regular file", resolved.string()));
    return resolved;
}

// The order matters: write, sync, read back, verify, set permissions, close, rename. Until the
// rename the target is not touched, so a failure in any earlier step only costs the temporary
// file.
Result<void, UpdateError> install_package(std::string_view package, std::string_view public_key,
                                          std::string_view signature, const fs::path& target) {
    struct stat target_st {};
    if (::stat(target.c_str(), &target_st) != 0)
        return Err{UpdateError{ErrorKind::Install,
                               fmt("Cannot update {}: {}", target.string(), os_error_text(errno))}};
    // Placed in the target's own directory because rename() cannot cross file systems and replaces
    // a file atomically only within one. The random part keeps two installs from using the same
    // name.
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".update-" +
                                                  Uuid::random_v4().to_string());
    // Private until verified: 0600, created here and now, never through a link.
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return Err{UpdateError{ErrorKind::Install, fmt("Cannot write the update beside {}: {}",
                                                       target.string(), os_error_text(errno))}};
    // Removes the temporary file on each failure after its creation. The message is built before
    // the call, so errno is read before unlink can change it.
    auto fail = [&](std::string why,
                    ErrorKind kind = ErrorKind::Install) -> Result<void, UpdateError> {
        ::unlink(temp.c_str());
        return Err{UpdateError{kind, std::move(why)}};
    };
    if (auto w = write_all(fd.get(), package); !w)
        return fail("Cannot write the update: " + w.error().text);
    // Synced before the rename, so that a crash cannot leave the program's name pointing at data
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) return fail("Cannot write the update: " + os_error_text(errno));
    // What reached the disk is what gets the execute bit, so check that, not the buffer.
    auto written = read_back(fd.get(), package.size());
    if (!written) return fail("Cannot read back the update: " + written.error().text);
    if (auto ok = verify_minisign(*written, public_key, signature); !ok)
        return fail("Signature verification failed: " + ok.error().text, ErrorKind::BadSignature);
    // Copies the target's permissions without set-user-ID and set-group-ID: 04755 becomes 0755. It
    // acts on the open descriptor, so the mode goes to the very file that was verified, whatever
    // its path names by now.
    if (::fchmod(fd.get(), target_st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) != 0)
        return fail("Cannot make the update executable: " + os_error_text(errno));
    // Closed explicitly, because an error reported at close must still stop the rename.
    if (int e = fd.close_now(); e != 0) return fail("Cannot write the update: " + os_error_text(e));
    // Anyone opening the target sees either the old file or the new one, never a part. A running
    // program keeps using the old file until it ends.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(fmt("Cannot replace {}: {}", target.string(), os_error_text(errno)));
    // The rename itself must survive a crash.
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        // Only logged, since the new program is already in place and reporting a failure would be
        // misleading.
        if (::fsync(dir) != 0)
            log::warn(kCommandsLogTarget,
                      fmt("The update replaced {}, but a crash now may bring the old one back: {}",
                          target.string(), os_error_text(errno)));
        ::close(dir);
    }
    return {};
}

namespace {

// The arguments this process was started with, from /proc/self/cmdline.
std::vector<std::string> own_arguments() {
    // The kernel ends each argument with a NUL, so "wrenfold\0--quiet\0" gives two entries and an
    // empty argument is kept as an empty string. If the file cannot be read the list is empty,
    // which restart() handles.
    auto text = read_whole_file("/proc/self/cmdline");
    std::vector<std::string> args;
    if (!text) return args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\0') {
            args.push_back(text->substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

class ProcessRestarter : public Restarter {
  public:
    void restart(const fs::path& installed) override {
        std::error_code ec;
        fs::path running = fs::read_symlink("/proc/self/exe", ec);
        // Once renamed over, the running file reads "... (deleted)": compare the names it had.
        std::string running_text = running.string();
        const std::string deleted = " (deleted)";
        if (running_text.size() > deleted.size() &&
            running_text.compare(running_text.size() - deleted.size(), deleted.size(), deleted) ==
                0)
            running_text.resize(running_text.size() - deleted.size());
        // Equal paths mean this process runs the replaced file, so it starts the new one. The
        // comparison is textual and needs installed to be resolved, as install_target returns it.
        if (running_text == installed.string()) {
            log::info(kCommandsLogTarget, "Update installed, restarting");
            // A successful execv replaces the process image, and log lines still held in memory
            // would go with it.
            log::flush();
            std::vector<std::string> args = own_arguments();
            // The new program expects at least its own name as the first argument.
            if (args.empty()) args.push_back(installed.string());
            std::vector<char*> argv;
            // The pointers refer into args, which must stay alive and unchanged until execv. The
            // null pointer added afterwards marks the end of the list.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(installed.c_str(), argv.data());
            // Reached only if execv failed, since it does not return on success. The process then
            // still ends below, and the installed update is used at the next start.
            log::error(kCommandsLogTarget,
                       "Restart after the update failed: " + os_error_text(errno));
        } else {
            log::info(kCommandsLogTarget, "Update installed to " + installed.string());
        }
        // _exit runs no exit handlers or static destructors, so the log has to be flushed by hand
        // first.
        log::flush();
        ::_exit(0);
    }
};

}  // namespace

std::shared_ptr<Restarter> process_restarter() {
    return std::make_shared<ProcessRestarter>();
}

Result<std::optional<UpdateInfo>, UpdateError> check_for_update(const UpdateConfig& config) {
    WF_TRY(std::optional<Release> release, check_for_release(config));
    if (!release) return std::optional<UpdateInfo>();
    UpdateInfo info;
    info.version = release->version;
    info.body = release->notes;
    info.date = release->date;
    // Requested only once a newer release is known, so a check that finds nothing costs a single
    // request.
    info.force = fetch_force_flag(config);
    return std::optional<UpdateInfo>(std::move(info));
}

// The target is resolved before the download, so a missing program file is reported without
// fetching a large package first.
Result<void, UpdateError> install_update(const UpdateConfig& config, Restarter& restarter) {
    // Looked up again: a release withdrawn since the last check is not installed.
    WF_TRY(std::optional<Release> release, check_for_release(config));
    if (!release) return {};
    WF_TRY(fs::path target, install_target(config));
    WF_TRY(std::string package, download_verified_package(config, *release));
    WF_TRY_VOID(install_package(package, config.public_key, release->signature, target));
    // With the process restarter control ends here; the return below is reached only with a
    // Restarter that comes back.
    restarter.restart(target);
    return {};
}

}  // namespace wf::update
