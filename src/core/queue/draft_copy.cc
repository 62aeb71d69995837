#include "core/queue/draft_copy.h"

#include <algorithm>
#include <ctime>

#include "core/queue/operation_steps.h"
#include "core/queue/operation_worker.h"
#include "core/queue/sent_copy.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_sync_state.h"
#include "storage/storage_error.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::queue {
namespace {

constexpr std::string_view kDraftCopyTarget = "wrenfold_core::sync::draft_copy";

// A header value on one line.
std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// An encoded word for anything beyond printable ASCII.
std::string header_text(std::string_view s) {
    const std::string line = one_line(s);
    if (plain_ascii(line)) return line;
    return "=?UTF-8?B?" + base64_encode(line) + "?=";
}

std::string mailbox(const Address& a) {
    const std::string email = one_line(a.email);
    if (!a.name || a.name->empty()) return "<" + email + ">";
    const std::string name = one_line(*a.name);
    if (plain_ascii(name) && name.find_first_of("\"\\") == std::string::npos)
        return "\"" + name + "\" <" + email + ">";
    return header_text(name) + " <" + email + ">";
}

std::string mailbox_list(const std::vector<Address>& list) {
    std::string out;
    for (const Address& a : list) {
        if (!out.empty()) out += ", ";
        out += mailbox(a);
    }
    return out;
}

std::string rfc5322_date(const Instant& t) {
    std::time_t secs = static_cast<std::time_t>(t.unix_seconds);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// Message-IDs in a header need their angle brackets; the store may keep them without.
std::string bracketed(std::string_view id) {
    const std::string line = one_line(id);
    if (!line.empty() && line.front() == '<') return line;
    return "<" + line + ">";
}

void add_once(std::vector<std::uint32_t>& v, std::uint32_t x) {
    if (x != 0 && std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}
void add_once(std::vector<std::string>& v, const std::string& x) {
    if (!x.empty() && std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

CoreError imap_failure(imap::ImapError e) {
    return CoreError::from(std::move(e));
}

}  // namespace

std::string build_draft_message(const Email& draft, const std::string& message_id,
                                const std::vector<mime::OutgoingAttachment>& files) {
    std::string m;
    m += "From: " + mailbox(draft.from) + "\r\n";
    if (!draft.to.empty()) m += "To: " + mailbox_list(draft.to) + "\r\n";
    if (!draft.cc.empty()) m += "Cc: " + mailbox_list(draft.cc) + "\r\n";
    if (!draft.bcc.empty()) m += "Bcc: " + mailbox_list(draft.bcc) + "\r\n";
    m += "Subject: " + header_text(draft.subject) + "\r\n";
    m += "Date: " + rfc5322_date(draft.date) + "\r\n";
    m += "Message-ID: " + one_line(message_id) + "\r\n";
    if (draft.in_reply_to) m += "In-Reply-To: " + bracketed(*draft.in_reply_to) + "\r\n";
    if (!draft.references.empty()) {
        std::string refs;
        for (const auto& r : draft.references) refs += (refs.empty() ? "" : " ") + bracketed(r);
        m += "References: " + refs + "\r\n";
    }
    m += "MIME-Version: 1.0\r\n";
    // The body as a sent message has it (texts, inline images, files), so the draft taken up
    // again, here or in another program, has everything it had.
    mime::OutgoingMessage body;
    body.body_text = draft.body_text;
    body.body_html = draft.body_html;
    body.attachments = files;
    m += mime::write_protected_entity(body);
    return m;
}

std::string new_draft_message_id(const std::string& account_email) {
    const std::string domain = account_email.find('@') != std::string::npos
                                   ? account_email.substr(account_email.rfind('@') + 1)
                                   : std::string("wrenfold.invalid");
    return "<" + Uuid::random_v4().to_string() + "@" + domain + ">";
}

Result<std::optional<QueuedDraftCopy>, CoreError> queue_draft_copy(
    storage::Connection& db, const Uuid& account_id, const Folder& drafts, const Uuid& draft_id,
    const std::optional<Email>& before, std::optional<NewDraftCopy> copy) {
    const std::string id = draft_id.to_string();
    DraftCopy op;
    op.folder_path = drafts.path;
    op.draft_id = id;
    if (auto v = storage::get_uidvalidity(db, account_id, drafts.path)) op.uid_validity = *v;
    // What the row names: the copy that landed last (its UID, and its Message-ID when that is
    // the one the row holds).
    if (before && before->imap_uid) {
        add_once(op.old_uids, *before->imap_uid);
        if (before->message_id) add_once(op.old_message_ids, *before->message_id);
    }
    // The copies still waiting are replaced: whatever one of them filed meanwhile is found by
    // its Message-ID, and what they were to remove is removed by this one.
    auto waiting = storage::take_open_draft_copies(db, account_id, id);
    if (!waiting) return Err{CoreError::from(std::move(waiting).error()).without_prefix()};
    for (const storage::DraftCopyOp& w : *waiting) {
        add_once(op.old_message_ids, w.message_id);
        for (const auto& m : w.old_message_ids) add_once(op.old_message_ids, m);
        // UIDs of another UIDVALIDITY name nothing any more.
        if (w.uid_validity == op.uid_validity || w.uid_validity == 0 || op.uid_validity == 0)
            for (std::uint32_t uid : w.old_uids) add_once(op.old_uids, uid);
    }
    if (copy) {
        op.message_id = std::move(copy->message_id);
        op.message = std::move(copy->bytes);
        if (auto named = storage::set_email_message_id(db, draft_id, op.message_id); !named)
            return Err{CoreError::from(std::move(named).error()).without_prefix()};
    }
    if (op.message_id.empty() && op.old_uids.empty() && op.old_message_ids.empty())
        return std::optional<QueuedDraftCopy>();
    WF_TRY(std::string entry, persist_user_operation(db, account_id, BucketOp{op}));
    return std::optional<QueuedDraftCopy>(QueuedDraftCopy{std::move(entry), std::move(op)});
}

Result<DraftCopyCarried, CoreError> carry_draft_copy(imap::ImapClient& client,
                                                     const std::filesystem::path& database,
                                                     const Uuid& account_id, const DraftCopy& op) {
    // One carrier per draft at a time in this process: the command's own attempt and the
    // worker never file the same copy side by side.
    FilingHold held{"draft " + op.draft_id};
    auto draft_id = Uuid::parse(op.draft_id);
    if (!draft_id) return Err{CoreError::bad_request("Invalid draft ID")};
    auto selected = imap::select_folder(client, op.folder_path);
    if (!selected) return Err{imap_failure(std::move(selected).error())};

    DraftCopyCarried done;
    std::vector<std::uint32_t> remove_uids;
    std::vector<std::string> remove_ids;
    if (!op.message_id.empty()) {
        auto found = imap::uid_search_message_id(client, op.message_id);
        if (!found) return Err{imap_failure(std::move(found).error())};
        if (*found) {
            done.uid = *found;  // filed before (a run that ended before it could say so)
        } else {
            auto appended =
                imap::append_message(client, op.folder_path, "(\\Draft \\Seen)", op.message);
            if (!appended) return Err{imap_failure(std::move(appended).error())};
            done.uid = *appended;
        }
        auto db = storage::open_database(database);
        if (!db) return Err{CoreError::from(std::move(db).error())};
        auto recorded = storage::record_draft_copy_uid(*db, *draft_id, op.message_id, done.uid);
        if (!recorded) return Err{CoreError::from(std::move(recorded).error())};
        done.record = *recorded;
        if (done.record != storage::DraftCopyRecord::Recorded) {
            // Nobody's draft any more: it goes again, and a later save's entry (when there is
            // one) removes the older copies itself.
            if (done.uid) add_once(remove_uids, *done.uid);
            add_once(remove_ids, op.message_id);
        }
    }
    if (done.record != storage::DraftCopyRecord::Superseded) {
        for (const std::string& m : op.old_message_ids) {
            if (m == op.message_id) continue;
            auto found = imap::uid_search_message_id(client, m);
            if (!found) return Err{imap_failure(std::move(found).error())};
            if (*found) add_once(remove_uids, **found);
            add_once(remove_ids, m);
        }
        const bool same_validity = op.uid_validity == 0 || selected->uid_validity == 0 ||
                                   op.uid_validity == selected->uid_validity;
        if (same_validity)
            for (std::uint32_t uid : op.old_uids) add_once(remove_uids, uid);
        // The copy just filed for a draft that keeps it is never among the ones to remove.
        if (done.record == storage::DraftCopyRecord::Recorded && done.uid)
            remove_uids.erase(std::remove(remove_uids.begin(), remove_uids.end(), *done.uid),
                              remove_uids.end());
    }
    if (!remove_uids.empty()) {
        if (auto d = imap::delete_messages_by_uids(client, uid_set_text(remove_uids)); !d)
            return Err{imap_failure(std::move(d).error())};
        done.removed = remove_uids.size();
    }
    if (!remove_uids.empty() || !remove_ids.empty()) {
        // Rows a folder pass stored for the removed copies go with them.
        auto db = storage::open_database(database);
        if (!db) return Err{CoreError::from(std::move(db).error())};
        auto folder = storage::get_folder_by_path(*db, account_id, op.folder_path);
        if (folder && *folder) {
            auto rows = storage::delete_draft_copy_rows(*db, (*folder)->id, *draft_id, remove_uids,
                                                        remove_ids);
            if (rows && *rows > 0)
                log::info(kDraftCopyTarget,
                          fmt("Draft {}: {} rows of removed copies gone", op.draft_id, *rows));
        }
    }
    log::info(kDraftCopyTarget,
              fmt("Draft {}: copy {} in {}, {} earlier copies removed", op.draft_id,
                  op.message_id.empty()                               ? std::string("none")
                  : done.record == storage::DraftCopyRecord::Recorded ? "filed"
                                                                      : "withdrawn",
                  op.folder_path, done.removed));
    return done;
}

}  // namespace wf::core::queue
