// Records that single commands return: synchronisation counts, the SMS gateway's answers, the
// decryption result, file and image payloads, the AI key summary, a page of a log file, and the
// avatar and certificate summaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/core_records.h"

namespace wf {

// A folder a sync could not bring up to date, and why in plain words.
struct FailedFolder {
    std::string path;
    std::string error;
    friend bool operator==(const FailedFolder&, const FailedFolder&) = default;
};

// An account that a sync could not bring up to date, or not all of it, and why.
struct FailedAccount {
    std::string account_id;  // lower-case hyphenated
    std::string email;
    std::string error;           // the failure's text
    bool sign_in_again = false;  // the server refused the credentials, or none can be had
    // The folders that failed, when the account's pass ran but not every folder did.
    std::vector<FailedFolder> failed_folders;
    friend bool operator==(const FailedAccount&, const FailedAccount&) = default;
};

// The counts of one synchronisation run.
struct SyncStats {
    std::uint32_t folders_synced = 0;
    std::uint32_t emails_fetched = 0;
    std::uint32_t junk_emails = 0;
    // The accounts the run could not sync (a sync of every account; others leave it empty).
    std::vector<FailedAccount> failed_accounts;
    friend bool operator==(const SyncStats&, const SyncStats&) = default;
};

// A run that could not bring every account or folder up to date.
inline bool work_left_undone(const SyncStats& s) {
    return !s.failed_accounts.empty();
}

// The SMS gateway account as the gateway reports it.
struct SmsAccountInfo {
    std::string username;
    double points = 0.0;  // the points balance
    std::string account_type;
    friend bool operator==(const SmsAccountInfo&, const SmsAccountInfo&) = default;
};

// The SMS settings as the front end shows them; the API key itself is never part of it.
struct SmsSettings {
    bool enabled = false;
    std::optional<std::string> default_sender;
    std::optional<std::string> default_phone_prefix;
    bool has_api_key = false;
    friend bool operator==(const SmsSettings&, const SmsSettings&) = default;
};

// The outcome of one send request to the SMS gateway.
struct SmsSendResult {
    bool success = false;
    std::optional<std::string> message_id;
    std::optional<std::int32_t> error_code;
    std::optional<std::string> error_message;
    friend bool operator==(const SmsSendResult&, const SmsSendResult&) = default;
};

// A stored message after decryption.
struct DecryptedBody {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    // The verdict on a signature found inside the decrypted content: true when it is good, false
    // when the content or the signature was changed; none when there is none, or when it was made
    // by a key the user does not have (signer_key then names that key).
    std::optional<bool> signature_valid;
    // The address of the signing key, when the user has it.
    std::optional<std::string> signer_email;
    // The fingerprint of the signing key the user has, or the key id (or fingerprint) the
    // signature names; present whenever a signature was found.
    std::optional<std::string> signer_key;
    // The HTML body was rebuilt within the bounds of what the page can show at once
    // (mime::bound_mail_html), which the reader says.
    bool simplified = false;
    friend bool operator==(const DecryptedBody&, const DecryptedBody&) = default;
};

// A file read for the front end (written with the key "mimeType").
struct AttachmentPayload {
    std::string filename;
    std::string mime_type;
    std::string data;  // Base64 text
    std::uint64_t size = 0;
    friend bool operator==(const AttachmentPayload&, const AttachmentPayload&) = default;
};

// An attachment opened from the private folder: where it was written, and whether the desktop
// was asked to open the file itself (false: a type that runs code, whose folder was shown).
struct OpenedAttachment {
    std::string path;
    bool opened = false;
    friend bool operator==(const OpenedAttachment&, const OpenedAttachment&) = default;
};

struct RemoteImage {
    std::string data_uri;
    std::string url;  // where it was fetched from
    friend bool operator==(const RemoteImage&, const RemoteImage&) = default;
};

// What the front end may know of a stored AI provider key: never the key itself.
struct AiKeyInfo {
    bool stored = false;
    std::uint64_t key_len = 0;  // bytes, after surrounding white space is removed
    std::string key_hint;
    friend bool operator==(const AiKeyInfo&, const AiKeyInfo&) = default;
};

// The summary of a stored key (none: nothing stored). Surrounding white space is removed
// first; an empty rest counts as nothing stored. The hint gives away little of the key: a key of
// 24 or more characters shows its first 8, "..." and its last 4; a shorter one only "..." and
// at most its last 4, fewer for short keys (a quarter of its length, rounded down), so that
// most of a key is always hidden. Characters are code points, not bytes.
AiKeyInfo ai_key_info_from(std::optional<std::string_view> stored_key);

// One parsed line of a log file.
struct LogLine {
    std::string timestamp;
    std::string level;
    std::string target;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// One page of a log file.
struct LogPage {
    std::vector<LogLine> lines;
    std::uint64_t total_lines = 0;  // every line of the file, before any filter
    bool has_more = false;
    std::string filename;
    friend bool operator==(const LogPage&, const LogPage&) = default;
};

// A message's bodies as the reader shows them: as sent, or rebuilt or cut within the bounds of
// what the page can parse and lay out at once (`simplified`, which the reader says, for the body
// it shows: the HTML one, or the text where the HTML is only its rendering or there is none).
struct ShownBody {
    std::optional<std::string> body_html;
    bool simplified = false;
    std::optional<std::string> body_text;
    friend bool operator==(const ShownBody&, const ShownBody&) = default;
};

// A sender's picture and where it came from.
struct AvatarResult {
    std::string email;
    AvatarSource source = AvatarSource::Generated;
    std::optional<std::string> image_data;
    std::string mime_type;
    friend bool operator==(const AvatarResult&, const AvatarResult&) = default;
};

struct PgpKeyInfo {
    std::string fingerprint;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::string creation_date;
    bool has_secret = false;
    bool unlocked = false;
    friend bool operator==(const PgpKeyInfo&, const PgpKeyInfo&) = default;
};

struct SmimeCertInfo {
    std::string fingerprint;
    std::string subject;
    std::optional<std::string> email;
    std::string issuer;
    std::string not_before;
    std::string not_after;
    bool has_private_key = false;
    friend bool operator==(const SmimeCertInfo&, const SmimeCertInfo&) = default;
};

}  // namespace wf
