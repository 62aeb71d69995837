// The self-updater: asks the update server for the latest release, compares its version with
// the running one, downloads the package for this platform, verifies its minisign signature
// with the built-in public key and only then installs it. On Linux the package is the program
// itself: it replaces the program file next to the running executable.
//
// The update description is not signed, so what it says of a release is not taken on trust:
// the release's signature names it in its trusted comment (the comment line minisign signs with
// the package), as tab-separated "key:value" fields in the way minisign writes its own:
//   version  the release's semantic version (required): the version offered and compared with
//            the running one, whatever the description says;
//   file     the package's file name (optional): when given, the last segment of its URL;
//   target   the platform (optional): when given, this machine's ("linux-x86_64").
// A release is signed so:
//   minisign -S -m wrenfold -t "$(printf 'timestamp:%s\tfile:wrenfold\tversion:0.3.0' "$(date
//   +%s)")"
// The endpoint and the package are fetched over https only (plain http only to this computer).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/time.h"

namespace wf::update {

// Why an update check or install failed; `text` for people, the messages named below.
struct UpdateError {
    enum class Kind {
        NotConfigured,    // this build names no update server, or no key to verify with
        InsecureAddress,  // an address that is no http(s) URL, or plain http to another machine
        Unreachable,      // the request failed: name, connection, TLS, time-out, transfer, size
        BadAnswer,        // an unexpected status, or a description that does not read
        BadSignature,     // the signature does not verify, or names another release
        BadVersion,       // the running version is no semantic version
        Install,          // the program file cannot be found, written or replaced
    };
    Kind kind = Kind::BadAnswer;
    std::string text;
};

struct UpdateConfig {
    std::string endpoint;         // the update server's address + "/api/updates/latest"
    std::string public_key;       // Base64 of a minisign public-key file
    std::string current_version;  // the running program's version
    std::string target;           // "linux-x86_64"
    std::string user_agent;
    // The program file to replace; empty: "wrenfold" next to the running executable.
    std::filesystem::path install_path;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds check_timeout{60'000};  // the endpoint and the force request
    std::chrono::milliseconds download_timeout{30 * 60'000};
    std::chrono::milliseconds download_stall_timeout{60'000};
    std::size_t max_description_bytes = 1024 * 1024;
    std::size_t max_package_bytes = 512 * 1024 * 1024;
};

// The values this program was built with (CMake cache variables WRENFOLD_UPDATE_ENDPOINT and
// WRENFOLD_UPDATE_PUBLIC_KEY), the project's version and this machine's target.
UpdateConfig built_in_update_config();

// A release the server offers for this platform.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // the publication time as "2025-01-15 9:30:00.0 +00:00:00"
    std::string url;
    std::string signature;
};

// The update description read from the endpoint's answer, for `target`. Errors are the reader's
// messages, "invalid value for `pub_date`: ...", "the `url` field was not set on the updater
// response", "the platform `...` was not found on the response `platforms` object", ...
Result<Release, UpdateError> parse_update_description(std::string_view json_text,
                                                      std::string_view target);

// "2025-01-15 11:30:00.25 +02:00:00": the RFC 3339 time with the offset it was given in.
Result<std::string, TimeParseError> format_publication_time(std::string_view rfc3339);

// Checks the endpoint: none for 204, for no valid answer... or a release whose signed version is
// not newer than current_version; a release found carries its signed version. Errors: "The
// update server must be reached over https: ...", the HTTP client's text, "Could not fetch a valid
// release JSON from the remote", the description's reading errors, "Signature verification
// failed: ..." for a signature that does not come from the key or names no version, another
// package or another platform.
Result<std::optional<Release>, UpdateError> check_for_release(const UpdateConfig& config);

// The force flag of the endpoint's answer: an object's boolean "force" or an array holding
// that boolean; false in every other case. A request that cannot be sent logs
// "Failed to fetch force flag: <why>".
bool fetch_force_flag(const UpdateConfig& config);

// Downloads the release's package (capped, with time-outs) and verifies its signature. Errors:
// "Download request failed with status: 404 Not Found", the HTTP client's text, the
// signature's text. Nothing is written.
Result<std::string, UpdateError> download_verified_package(const UpdateConfig& config,
                                                           const Release& release);

// The program file an install replaces: install_path, else "wrenfold" next to the running
// executable, resolved through symbolic links. It must exist as a regular file.
Result<std::filesystem::path, UpdateError> install_target(const UpdateConfig& config);

// Writes the package to a private file beside `target` (mode 0600, created exclusively, never
// through a symbolic link), verifies what reached the disk, makes it executable with the
// target's permissions and renames it over the target. On failure the target is unchanged.
Result<void, UpdateError> install_package(std::string_view package, std::string_view public_key,
                                          std::string_view signature,
                                          const std::filesystem::path& target);

// What check_for_update answers when a newer release exists.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> body;  // the release notes
    std::optional<std::string> date;  // the publication time, see format_publication_time
    bool force = false;
};

// Ends the program after an install so the new one runs. Does not return in the program.
class Restarter {
  public:
    virtual ~Restarter() = default;
    virtual void restart(const std::filesystem::path& installed_program) = 0;
};

// The execv-based restart: the same arguments when the installed file is the running program;
// otherwise (the command-line tool updated the desktop program beside it) the process just ends.
std::shared_ptr<Restarter> process_restarter();

// The newer release, with its force flag; none when there is none.
Result<std::optional<UpdateInfo>, UpdateError> check_for_update(const UpdateConfig& config);
// Looks the release up again, downloads and verifies it, installs it and restarts. Answers
// without doing anything when there is nothing to install.
Result<void, UpdateError> install_update(const UpdateConfig& config, Restarter& restarter);

}  // namespace wf::update
