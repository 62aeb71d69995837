#include "core/mail/drafts.h"

#include <ctime>

#include "mime/outgoing.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/events.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kDraftsTarget = "wrenfold_app::commands";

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

CoreError stored_error(storage::StorageError e) {
    return bare(std::move(e));
}

// SELECT of the Drafts path (its failure ends the call), then the copy's removal, whose failure
// is only logged: whether the copy went.
Result<bool, CoreError> remove_server_copy(imap::ImapClient& session, const std::string& path,
                                           std::uint32_t uid, std::string_view warning) {
    auto selected = imap::select_folder(session, path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    if (auto d = imap::delete_message_by_uid(session, uid); !d) {
        log::warn(kDraftsTarget, fmt(warning, uid, d.error().display()));
        return false;
    }
    return true;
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

Result<void, CoreError> save_draft(const ServerAccess& access, const SaveDraftArgs& args,
                                   EventSink& events) {
    Account account;
    Folder drafts;
    Email row;
    std::vector<mime::OutgoingAttachment> files;
    std::optional<std::uint32_t> previous_uid;
    {
        auto db = storage::open_database(access.database);
        if (!db) return Err{stored_error(std::move(db).error())};
        auto a = storage::get_account(*db, args.account_id);
        if (!a) return Err{stored_error(std::move(a).error())};
        account = std::move(a).value();
        auto f = storage::get_folder_by_special_type(*db, account.id, SpecialFolder::Drafts);
        if (!f) return Err{stored_error(std::move(f).error())};
        if (!*f) return Err{CoreError::other("No Drafts folder found for this account")};
        drafts = std::move(**f);
        auto id = Uuid::parse(args.draft_id);
        if (!id)
            return Err{CoreError::other("Invalid draft ID").with_category(ErrorCategory::BadInput)};
        // A file that cannot be read fails the save before anything is stored.
        auto decoded = mime::outgoing_files(args.attachments);
        if (!decoded)
            return Err{CoreError::other(decoded.error()).with_category(ErrorCategory::BadInput)};
        files = std::move(decoded).value();
        row.id = *id;
        row.account_id = account.id;
        row.folder_id = drafts.id;
        row.from = Address{account.name, account.email};
        row.to = args.to;
        row.cc = args.cc;
        row.bcc = args.bcc;
        row.subject = args.subject;
        row.body_text = args.body_text;
        row.body_html = args.body_html;
        row.date = Instant{Instant::now().unix_seconds, 0};
        row.flags.seen = true;
        row.flags.draft = true;
        row.body_fetched = true;
        row.encryption.value = EncryptionStatus::None{};
        row.in_reply_to = args.in_reply_to;
        row.references = args.references;
        for (const auto& f : files)
            row.attachments.push_back(
                {f.filename, f.mime_type, f.data.size(),
                 f.content_id.empty() ? std::nullopt : std::optional<std::string>(f.content_id)});
        auto stored = storage::get_email_by_id(*db, row.id);
        const bool is_new = !stored;
        if (stored) {
            previous_uid = stored->imap_uid;
            row.imap_uid = stored->imap_uid;
        }
        if (auto w = storage::upsert_email(*db, row); !w)
            return Err{stored_error(std::move(w).error())};
        // The upsert leaves an existing row's files as they were; the draft's are the ones now.
        if (!is_new)
            if (auto w = storage::update_email_body(*db, row.id, row.body_text, row.body_html,
                                                    row.attachments);
                !w)
                return Err{stored_error(std::move(w).error())};
        if (is_new) (void)storage::increment_folder_total_count(*db, drafts.id);
        log::debug(kDraftsTarget,
                   fmt("Draft {} saved to local DB (new={})", args.draft_id, is_new));
    }
    events.emit(wire::kDraftChangedEvent, "null");
    if (!args.upload_to_imap) return {};
    const auto* imap = std::get_if<ImapConfig>(&account.incoming);
    if (!imap) return {};

    const std::string domain = account.email.find('@') != std::string::npos
                                   ? account.email.substr(account.email.rfind('@') + 1)
                                   : std::string("wrenfold.invalid");
    // A fresh Message-ID per upload: the server copy is found by it when APPENDUID is missing.
    const std::string message_id = "<" + Uuid::random_v4().to_string() + "@" + domain + ">";
    const std::string bytes = build_draft_message(row, message_id, files);
    WF_TRY(imap::Credentials credentials, credentials_of(account));
    WF_TRY(sync::PermittedSession s, open_session(access, *imap, credentials));
    if (previous_uid) {
        WF_TRY(bool removed, remove_server_copy(s.client, drafts.path, *previous_uid,
                                                "Failed to delete old draft UID {}: {}"));
        (void)removed;
    }
    auto selected = imap::select_folder(s.client, drafts.path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    auto appended = imap::append_message(s.client, drafts.path, "(\\Draft \\Seen)", bytes);
    if (!appended) return Err{CoreError::from(std::move(appended).error())};
    (void)imap::imap_logout(s.client);
    log::info(kDraftsTarget, fmt("Draft uploaded to IMAP Drafts folder (new UID: {})",
                                 *appended ? fmt("Some({})", **appended) : std::string("None")));
    if (*appended) {
        auto db = storage::open_database(access.database);
        if (!db) return Err{stored_error(std::move(db).error())};
        if (auto w = storage::set_email_imap_uid(*db, row.id, **appended); !w)
            return Err{stored_error(std::move(w).error())};
        log::debug(kDraftsTarget,
                   fmt("Draft {} IMAP UID updated to {}", args.draft_id, **appended));
    }
    return {};
}

Result<void, CoreError> delete_draft(const ServerAccess& access, const std::string& draft_id,
                                     const Uuid& account_id, EventSink& events) {
    auto id = Uuid::parse(draft_id);
    if (!id)
        return Err{CoreError::other("Invalid draft ID").with_category(ErrorCategory::BadInput)};
    std::optional<std::uint32_t> uid;
    Account account;
    std::optional<Folder> drafts;
    {
        auto db = storage::open_database(access.database);
        if (!db) return Err{stored_error(std::move(db).error())};
        if (auto stored = storage::get_email_by_id(*db, *id)) uid = stored->imap_uid;
        if (auto d = storage::delete_email(*db, *id); !d)
            return Err{stored_error(std::move(d).error())};
        log::debug(kDraftsTarget, fmt("Draft {} deleted from local DB", draft_id));
        auto a = storage::get_account(*db, account_id);
        if (!a) return Err{stored_error(std::move(a).error())};
        account = std::move(a).value();
        auto f = storage::get_folder_by_special_type(*db, account.id, SpecialFolder::Drafts);
        if (!f) return Err{stored_error(std::move(f).error())};
        drafts = std::move(f).value();
        if (drafts) {
            static constexpr std::string_view kLower =
                "UPDATE folders SET total_count = MAX(0, total_count - 1) WHERE id = ?1";
            (void)storage::execute(*db, kLower, {drafts->id});
        }
    }
    events.emit(wire::kDraftChangedEvent, "null");
    const auto* imap = std::get_if<ImapConfig>(&account.incoming);
    if (!uid || !drafts || !imap) return {};
    WF_TRY(imap::Credentials credentials, credentials_of(account));
    WF_TRY(sync::PermittedSession s, open_session(access, *imap, credentials));
    WF_TRY(bool removed, remove_server_copy(s.client, drafts->path, *uid,
                                            "Failed to delete draft UID {} from IMAP: {}"));
    if (s.client.has_session()) (void)imap::imap_logout(s.client);
    if (removed) log::info(kDraftsTarget, "Draft deleted from IMAP server");
    return {};
}

}  // namespace wf::core::mail
