// What the index learns of messages stored from their header blocks alone, packed for the
// writer's queue. A first sync hands over thousands of them at once and a catch-up a hundred
// thousand: each costs its texts in one buffer the batch shares and one fixed record, not an
// Email with a dozen allocations of its own.
//
//   search::HeaderDocs docs;
//   for (const FetchedEmail& r : stored) docs.add(r.email);
//   writer->index_headers(std::move(docs));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "util/uuid.h"

namespace wf::search {

class HeaderDocs {
  public:
    // One message as its header block shows it: the texts the searches read, its date, its
    // flags, whether it has attachments, its account and folder.
    struct Doc {
        Uuid id;
        Uuid account_id;
        Uuid folder_id;
        std::int64_t date = 0;  // Unix seconds
        bool unread = false;
        bool starred = false;
        bool has_attachment = false;
        std::string_view subject;
        std::string_view from_name;  // the sender's name, or its address without one
        std::string_view from_email;
        std::string_view to_text;  // as recipients_text gives it (analysis.h)
        std::string_view cc_text;  // the same of the Cc recipients
    };

    // Room for `docs` messages of common length, so that a batch grows its buffers once.
    void reserve(std::size_t docs);
    // Copies what the index keeps of the record; its bodies, if any, are not looked at.
    void add(const Email& e);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The memory the batch holds, for the writer queue's byte budget.
    std::size_t bytes() const { return text_.capacity() + entries_.capacity() * sizeof(Entry); }
    // The views stay valid while the batch lives and is not added to.
    Doc operator[](std::size_t i) const;

  private:
    struct Entry {
        Uuid id;
        Uuid account_id;
        Uuid folder_id;
        std::int64_t date = 0;
        // Offsets into text_: subject, from_name, from_email, to_text and cc_text follow each
        // other.
        std::uint32_t begin = 0;
        std::uint32_t from_name_at = 0;
        std::uint32_t from_email_at = 0;
        std::uint32_t to_at = 0;
        std::uint32_t cc_at = 0;
        std::uint32_t end = 0;
        bool unread = false;
        bool starred = false;
        bool has_attachment = false;
    };
    std::string text_;
    std::vector<Entry> entries_;
};

// A message's read and starred state as its document must show it.
struct FlagUpdate {
    Uuid email_id;
    bool unread = false;
    bool starred = false;
    friend bool operator==(const FlagUpdate&, const FlagUpdate&) = default;
};

}  // namespace wf::search
