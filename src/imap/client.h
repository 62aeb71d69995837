// The IMAP client: one authenticated session per ImapClient, and every operation the rest of the
// program runs on it. The only code that speaks IMAP.
//
// Operations are blocking calls with a deadline on every network step (see ImapTimeouts); run
// them on a worker thread, not on an event loop. Each holds its client exclusively for the whole
// call; different clients run in parallel on different threads. No operation retries.
//
// The session slot: every operation but imap_connect_login and imap_logout first checks it and
// fails with Protocol "session unavailable (idle in progress?)" when it is empty. It empties
// after imap_logout, after a failed or interrupted IDLE, and after any time-out or protocol
// error (I/O failure, lost connection, unreadable answer): such a connection is closed and never
// used again, so a caller (or a pool) checks has_session() before reusing a client. A tagged NO
// or BAD answer leaves the session usable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/error.h"
#include "imap/timeouts.h"
#include "imap/types.h"
#include "util/result.h"

namespace wf::net {
class Interruptor;
}  // namespace wf::net

namespace wf::imap {

namespace detail {
class Session;
struct ClientAccess;
struct StopLink;
}  // namespace detail

class ImapClient {
  public:
    ImapClient(ImapClient&&) noexcept;
    // Ends the session this client held as the destructor does.
    ImapClient& operator=(ImapClient&&) noexcept;
    // A session still held is ended as imap_logout ends it (LOGOUT and the TLS close, within
    // the logout limit); one that broke is closed at once.
    ~ImapClient();

    bool has_session() const;

    // Ends the operation running on this client, and makes every later one fail, from any
    // thread (shutdown, a watcher's stop signal), but the logout: a session the interruption
    // left in step still says goodbye. An operation it cut off drops the session.
    class Interrupter {
      public:
        void interrupt() const;

      private:
        friend struct detail::ClientAccess;
        std::shared_ptr<net::Interruptor> target_;
    };
    Interrupter interrupter() const;

  private:
    friend struct detail::ClientAccess;
    ImapClient();
    void end_session();
    std::unique_ptr<detail::Session> session_;
    std::shared_ptr<net::Interruptor> interruptor_;
    std::unique_ptr<detail::StopLink>
        stop_link_;  // the caller's stop token, while the client lives
};

template <class T>
using ImapResult = Result<T, ImapError>;

// ---- session ----------------------------------------------------------------------------

// TCP, TLS (at once for Tls; after a required STARTTLS for StartTls; none for None), greeting,
// then LOGIN (Password) or AUTHENTICATE XOAUTH2 (OAuth2). Connection, Tls or Authentication
// errors. A user name or password holding CR or LF is refused before anything is sent; an
// OAuth token is never sent over a connection without TLS.
//
// A stop request on `stop` (a caller that gave up, the program closing) ends the connect or
// login at once and interrupts the returned client as Interrupter::interrupt() does.
ImapResult<ImapClient> imap_connect_login(const ImapConfig& config, Credentials credentials,
                                          const ImapTimeouts& timeouts = {},
                                          std::stop_token stop = {});

// Sends CAPABILITY and reduces the answer to the fourteen flags.
ImapResult<ImapCapabilities> imap_capabilities(ImapClient& client);

// LOGOUT, then the TLS closing exchange, together within the logout limit (ImapTimeouts), also
// after the client was interrupted; the client holds no session afterwards, whatever the
// outcome.
ImapResult<void> imap_logout(ImapClient& client);

// ID ("name" "Wrenfold" "version" "0.1"); the outcome is dropped.
void imap_send_id(ImapClient& client);

// Waits with IDLE on the selected mailbox for at most `duration` without any line from the
// server. After an event the session is back, mailbox still selected. An interruption during
// the wait (a stop request) ends IDLE with DONE and the session as imap_logout does, and fails
// with cause Cancelled.
ImapResult<IdleEvent> imap_idle(ImapClient& client, std::chrono::milliseconds duration);

// ---- mailboxes ----------------------------------------------------------------------------

// LIST "" * : every mailbox, in the server's order. Never a partial list.
ImapResult<std::vector<ListedFolder>> imap_list_folders(ImapClient& client);

// NAMESPACE; a server that refuses it gives three empty lists.
ImapResult<NamespaceInfo> imap_namespace(ImapClient& client);

// CREATE of a name in plain form (encoded to modified UTF-7 here).
ImapResult<void> imap_create_folder(ImapClient& client, std::string_view plain_name);

// DELETE of a stored path (wire form), sent unchanged.
ImapResult<void> imap_delete_folder(ImapClient& client, std::string_view path);

enum class RenameOutcome { Renamed, Rejected };
// RENAME of a stored path to a new name in plain form (encoded here). Rejected when the server
// refuses with the response code CANNOT or NOPERM: the caller then copies instead.
ImapResult<RenameOutcome> imap_rename_folder(ImapClient& client, std::string_view old_path,
                                             std::string_view new_plain_name);

// SELECT of a stored path or "INBOX", sent unchanged. `limit` replaces the command limit for
// this call ("select_folder timed out after 30s", cause TimedOut). With `condstore` (only for a
// server that announced CONDSTORE) the SELECT asks for mod-sequences: "SELECT path (CONDSTORE)".
ImapResult<SelectedMailbox> select_folder(
    ImapClient& client, std::string_view path,
    std::optional<std::chrono::milliseconds> limit = std::nullopt, bool condstore = false);

// SEARCH UNSEEN: the number of unseen messages of the selected mailbox. `while_answer_comes`,
// given, runs on the calling thread once the command is sent, before its answer is read, so
// that work which need not wait for the count overlaps the server's; it must not use `client`.
// It does not run when the command was not sent (no session, a failed write).
ImapResult<std::uint32_t> search_unseen_count(
    ImapClient& client, std::optional<std::chrono::milliseconds> limit = std::nullopt,
    const std::function<void()>& while_answer_comes = {});

// UID SEARCH ALL: every UID of the selected mailbox, each once, in no defined order.
ImapResult<std::vector<std::uint32_t>> uid_search_all(ImapClient& client);

// UID SEARCH HEADER Message-ID "<...>": one matching UID (the highest), or none.
ImapResult<std::optional<std::uint32_t>> uid_search_message_id(ImapClient& client,
                                                               std::string_view message_id);

// ---- fetches (never set \Seen) -------------------------------------------------------------

// FETCH by message sequence numbers ("first:last"). `limit`, where the fetches take one, replaces
// the command limit for that call.
ImapResult<std::vector<FetchedHeader>> fetch_headers(
    ImapClient& client, std::string_view sequence_set,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// UID FETCH of a UID set given as text ("n:*", "1:*", "a:b").
ImapResult<std::vector<FetchedHeader>> uid_fetch_headers(
    ImapClient& client, std::string_view uid_set,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The same two fetches, their answers handed to `on_part` in the order received, at most
// `part_size` at a time, while the rest is still on the wire: the caller works on the first
// answers while the server sends the others. Headerless answers are sorted out as above once all
// are in, and those that stand come in the last part. A failure is returned after the answers
// that came whole before it have been handed over. `on_part` runs on the calling thread between
// reads.
using HeaderParts = std::function<void(std::vector<FetchedHeader>)>;
ImapResult<void> fetch_headers_in_parts(
    ImapClient& client, std::string_view sequence_set, std::size_t part_size,
    const HeaderParts& on_part, std::optional<std::chrono::milliseconds> limit = std::nullopt);
ImapResult<void> uid_fetch_headers_in_parts(
    ImapClient& client, std::string_view uid_set, std::size_t part_size, const HeaderParts& on_part,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// UID FETCH of the UIDs joined by ","; an empty list sends nothing.
ImapResult<std::vector<FetchedHeader>> uid_fetch_headers_by_uids(
    ImapClient& client, std::span<const std::uint32_t> uids);

// Whole messages (BODY.PEEK[]) of a UID set given as text.
ImapResult<std::vector<FetchedMessage>> uid_fetch_bodies_batch(
    ImapClient& client, std::string_view uid_set,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The same for a list of UIDs; an empty list sends nothing.
ImapResult<std::vector<FetchedMessage>> uid_fetch_full_by_uids(ImapClient& client,
                                                               std::span<const std::uint32_t> uids);
// One whole message, from the answer that carries this UID.
ImapResult<std::string> uid_fetch_message(ImapClient& client, std::uint32_t uid);
// The same message in pieces of at most `piece_bytes` (BODY.PEEK[]<offset.count>, one command
// each), handed to `take` in order as each arrives, so that no more than one piece is held at a
// time: for messages too large to hold whole. `take` answers false to stop (the call then
// succeeds with what was taken). At most kMaxPiecedMessageBytes are fetched.
inline constexpr std::uint64_t kMaxPiecedMessageBytes = std::uint64_t{4} << 30;
ImapResult<void> uid_fetch_message_in_pieces(ImapClient& client, std::uint32_t uid,
                                             std::size_t piece_bytes,
                                             const std::function<bool(std::string_view)>& take);

// (UID, RFC822.SIZE) of each answer that carries both, in the order received, for the UIDs
// joined by ","; an empty list sends nothing.
ImapResult<std::vector<std::pair<std::uint32_t, std::uint32_t>>> uid_fetch_sizes(
    ImapClient& client, std::span<const std::uint32_t> uids);

// The structure of each message among the UIDs whose answer carries a BODYSTRUCTURE that reads,
// in the order received; an empty list sends nothing.
struct FetchedStructure {
    std::uint32_t uid = 0;
    BodyStructure structure;
};
ImapResult<std::vector<FetchedStructure>> uid_fetch_structures(
    ImapClient& client, std::span<const std::uint32_t> uids,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// UID and flags of every message of the selected mailbox.
ImapResult<std::vector<MessageFlags>> uid_fetch_flags_all(ImapClient& client);
// Flags changed since a mod-sequence (CHANGEDSINCE); falls back to uid_fetch_flags_all when the
// server refuses the modifier.
ImapResult<std::vector<MessageFlags>> uid_fetch_changed_flags(ImapClient& client,
                                                              std::uint64_t modseq);

// ---- changes ------------------------------------------------------------------------------

// UID STORE uid QUERY, e.g. "+FLAGS (\Seen)". NO or BAD is an error.
ImapResult<void> uid_store_flags(ImapClient& client, std::uint32_t uid, std::string_view query);
// STORE 1:* QUERY on every message of the selected mailbox.
ImapResult<void> store_flags_all(ImapClient& client, std::string_view query);

// Moves a UID set to a stored path (wire form, sent unchanged): UID MOVE when `server_has_move`,
// else UID COPY, \Deleted and an expunge of exactly those UIDs when the server has UIDPLUS (a
// plain EXPUNGE otherwise).
ImapResult<void> uid_move_with_fallback(ImapClient& client, std::string_view uid_set,
                                        std::string_view target_path, bool server_has_move);
// \Deleted and expunge of one UID (UID EXPUNGE with UIDPLUS, else EXPUNGE).
ImapResult<void> delete_message_by_uid(ImapClient& client, std::uint32_t uid);
// The same for a UID set.
ImapResult<void> delete_messages_by_uids(ImapClient& client, std::string_view uid_set);
// \Deleted on 1:* and EXPUNGE: empties the selected mailbox.
ImapResult<void> delete_all_messages(ImapClient& client);

// APPEND of a whole message to a stored path (wire form, sent unchanged) with a flag list such
// as "(\Seen)". The new UID comes from APPENDUID, else from a search by the message's
// Message-ID; absent when neither gives one. The mailbox is selected afterwards.
ImapResult<std::optional<std::uint32_t>> append_message(ImapClient& client,
                                                        std::string_view mailbox_path,
                                                        std::string_view flags,
                                                        std::string_view message);

}  // namespace wf::imap
