#include "search/header_docs.h"

#include "search/analysis.h"

namespace wf::search {

void HeaderDocs::reserve(std::size_t docs) {
    // A subject, a sender and a recipient or two take some 150 bytes.
    constexpr std::size_t kCommonText = 160;
    entries_.reserve(docs);
    text_.reserve(docs * kCommonText);
}

void HeaderDocs::add(const Email& e) {
    Entry entry;
    entry.id = e.id;
    entry.account_id = e.account_id;
    entry.folder_id = e.folder_id;
    entry.date = e.date.unix_seconds;
    entry.unread = !e.flags.seen;
    entry.starred = e.flags.starred;
    entry.has_attachment = has_attachment(e);
    auto offset = [&] { return static_cast<std::uint32_t>(text_.size()); };
    entry.begin = offset();
    text_ += e.subject;
    entry.from_name_at = offset();
    text_ += sender_name_text(e.from);
    entry.from_email_at = offset();
    text_ += e.from.email;
    entry.to_at = offset();
    append_recipients_text(text_, e.to);
    entry.cc_at = offset();
    append_recipients_text(text_, e.cc);
    entry.end = offset();
    entries_.push_back(entry);
}

HeaderDocs::Doc HeaderDocs::operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    const std::string_view all(text_);
    auto piece = [&](std::uint32_t from, std::uint32_t to) { return all.substr(from, to - from); };
    Doc d;
    d.id = e.id;
    d.account_id = e.account_id;
    d.folder_id = e.folder_id;
    d.date = e.date;
    d.unread = e.unread;
    d.starred = e.starred;
    d.has_attachment = e.has_attachment;
    d.subject = piece(e.begin, e.from_name_at);
    d.from_name = piece(e.from_name_at, e.from_email_at);
    d.from_email = piece(e.from_email_at, e.to_at);
    d.to_text = piece(e.to_at, e.cc_at);
    d.cc_text = piece(e.cc_at, e.end);
    return d;
}

}  // namespace wf::search
