#include "wire/encode/mail.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

// The encrypted bytes as received stay in the store; the front end gets null in their place.
struct NotSentToFrontEnd {
    using type = std::optional<std::vector<std::uint8_t>>;
    static void write(json::Writer& w, const type&) { w.null(); }
};

// Addresses, attachments, flags and the encryption status are written by their column codecs:
// the store keeps them in exactly these forms.
constexpr json::Field<Email> kEmailFields[] = {
    out<&Email::id>("id"),
    out<&Email::account_id>("account_id"),
    out<&Email::folder_id>("folder_id"),
    out<&Email::from>("from"),
    out<&Email::to>("to"),
    out<&Email::cc>("cc"),
    out<&Email::bcc>("bcc"),
    out<&Email::subject>("subject"),
    out<&Email::body_text>("body_text"),
    out<&Email::body_html>("body_html"),
    out<&Email::date>("date"),
    out<&Email::attachments>("attachments"),
    out<&Email::flags>("flags"),
    out<&Email::snooze_until>("snooze_until"),
    out<&Email::encryption>("encryption"),
    out<&Email::message_id>("message_id"),
    out<&Email::in_reply_to>("in_reply_to"),
    out<&Email::references>("references"),
    out<&Email::size>("size"),
    out<&Email::imap_uid>("imap_uid"),
    out<&Email::body_fetched>("body_fetched"),
    out<&Email::read_receipt_to>("read_receipt_to"),
    out<&Email::thread_id>("thread_id"),
    out<&Email::keywords>("keywords"),
    out<&Email::snippet>("snippet"),
    out<&Email::bodystructure>("bodystructure"),
    out<&Email::raw_encrypted_body, NotSentToFrontEnd>("raw_encrypted_body"),
    out<&Email::list_unsubscribe>("list_unsubscribe"),
    out<&Email::precedence>("precedence"),
    out<&Email::x_mailer>("x_mailer"),
    out<&Email::x_campaign>("x_campaign"),
};
static_assert(std::size(kEmailFields) == 31);
constexpr json::RecordSpec<Email> kEmailSpec{"struct Email", kEmailFields};

constexpr json::Field<Folder> kFolderFields[] = {
    out<&Folder::id>("id"),
    out<&Folder::account_id>("account_id"),
    out<&Folder::name>("name"),
    out<&Folder::path>("path"),
    out<&Folder::special>("special"),
    out<&Folder::unread_count>("unread_count"),
    out<&Folder::total_count>("total_count"),
    out<&Folder::parent_id>("parent_id"),
    out<&Folder::delimiter>("delimiter"),
    // Not stored with the folder: the engine's rule for every folder, told with each.
    {"first_sync_limit", json::Presence::Required, nullptr, nullptr,
     [](json::Writer& w, const Folder&) { w.u64(kFirstSyncLimit); }},
};
constexpr json::RecordSpec<Folder> kFolderSpec{"struct Folder", kFolderFields};

}  // namespace

void Encoder<Email>::write(json::Writer& w, const Email& e) {
    json::write_record(w, e, kEmailSpec);
}

void Encoder<Folder>::write(json::Writer& w, const Folder& f) {
    json::write_record(w, f, kFolderSpec);
}

}  // namespace wf::wire
