// Plain records of the IMAP client's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/core_records.h"
#include "model/account.h"
#include "model/folder.h"
#include "util/time.h"

namespace wf::imap {

// ImapConfig, Security (model/account.h) and SpecialFolder (model/folder.h) are the shared
// records; Security::StartTls means a required STARTTLS, Security::None plain text only because
// the user chose it.

// What a login uses. The secret is never logged.
struct Credentials {
    enum class Kind { Password, OAuth2 };
    Kind kind = Kind::Password;
    std::string secret;  // the password, or the complete XOAUTH2 initial client response

    static Credentials password(std::string password) {
        return {Kind::Password, std::move(password)};
    }
    static Credentials oauth2(std::string xoauth2) { return {Kind::OAuth2, std::move(xoauth2)}; }
};

// "user=" user "\x01auth=Bearer " token "\x01\x01": the SASL XOAUTH2 initial client response.
std::string build_xoauth2_string(std::string_view user, std::string_view access_token);

// The extensions the server announced in answer to CAPABILITY: the same record the account
// stores as JSON, so the client's answer goes to the store unchanged.
using ImapCapabilities = ::wf::ImapCapabilities;

// Exact, case-sensitive lookup of the fourteen tokens in the announced names.
ImapCapabilities capabilities_from_names(const std::vector<std::string>& names);

struct SelectedMailbox {
    std::uint32_t exists = 0;        // 0 when the server sent no EXISTS
    std::uint32_t uid_validity = 0;  // 0 when the server sent no UIDVALIDITY
    std::optional<std::uint64_t> highest_modseq;
};

// One answer of a header fetch.
struct FetchedHeader {
    std::uint32_t uid = 0;
    std::vector<std::string> flags;  // flag texts (see flag_text)
    std::optional<std::uint32_t> size;
    std::optional<Instant> internal_date;
    std::string raw_header;  // BODY[HEADER] as received
};

// A message's parts as BODYSTRUCTURE describes them, with what decides whether one is a file.
struct BodyStructure {
    std::string type;     // lower-cased; "multipart" for a multipart
    std::string subtype;  // lower-cased
    std::optional<std::string> content_id;
    std::optional<std::string> disposition;  // lower-cased
    bool named = false;                      // a "name" or "filename" parameter
    std::string protocol;                    // a multipart's "protocol" parameter, lower-cased
    std::string smime_type;                  // the "smime-type" parameter, lower-cased
    std::vector<BodyStructure> parts;        // of a multipart
};

// One answer of a whole-message fetch.
struct FetchedMessage {
    std::uint32_t uid = 0;
    std::string body;  // BODY[] as received
};

// The flags of one message.
struct MessageFlags {
    std::uint32_t uid = 0;
    std::vector<std::string> flags;  // flag texts
};

// A system flag as its name ("\Seen" -> "Seen", exact case), "\*" as "MayCreate", every other
// flag as Custom("...") with "\" and "\"" escaped.
std::string flag_text(std::string_view wire_flag);

// RFC 3501 date-time ("17-Jul-1996 02:44:25 -0700") in UTC, absent when it does not read so.
std::optional<Instant> parse_internal_date(std::string_view text);

// One entry of the folder list.
struct ListedFolder {
    std::string path;  // as the server listed it (wire form); INBOX in any case becomes "INBOX"
    std::string name;  // display name: the decoded last component
    bool no_select = false;
    std::optional<SpecialFolder> special;
    std::optional<char> delimiter;  // the hierarchy delimiter the server reported
};
using ImapFolder = ListedFolder;

struct NamespaceEntry {
    std::string prefix;                    // as between its quotes, escapes left in place
    std::optional<std::string> delimiter;  // one character (UTF-8), absent for NIL or ""

    friend bool operator==(const NamespaceEntry&, const NamespaceEntry&) = default;
};

struct NamespaceInfo {
    std::vector<NamespaceEntry> personal;
    std::vector<NamespaceEntry> other_users;
    std::vector<NamespaceEntry> shared;

    friend bool operator==(const NamespaceInfo&, const NamespaceInfo&) = default;
};

// Reads the three sections after the first "NAMESPACE " of text. Never fails.
NamespaceInfo parse_namespace_response(std::string_view text);
// One value of an entry: a quoted string (backslashes kept), NIL/nil, or nothing. Returns the
// value and the position after it.
std::pair<std::string, std::size_t> read_quoted_or_nil(std::string_view text, std::size_t pos);
// "NamespaceInfo { personal: [NamespaceEntry { prefix: \"\", delimiter: Some('/') }], ... }"
std::string debug_string(const NamespaceInfo& info);

enum class IdleEvent { NewMail, MailboxChanged, Timeout };
const char* to_string(IdleEvent event);

}  // namespace wf::imap
