// Opening the index (with its schema check and rebuild), turning an e-mail into a document,
// removing documents and committing.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "search/analysis.h"
#include "search/detail/schema.h"
#include "search/detail/stored_fields.h"
#include "search/detail/xapian_index.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::search {

namespace detail {

namespace {

// The engine keeps the errno of a failed system call only as the system's text for it.
bool engine_found_no_space(const Xapian::Error& e) {
    const char* cause = e.get_error_string();
    if (cause == nullptr) return false;
    for (int errnum : {ENOSPC, EDQUOT})
        if (std::system_category().message(errnum) == cause) return true;
    return false;
}

}  // namespace

SearchError engine_error(const Xapian::Error& e) {
    if (std::string_view(e.get_type()) == "DatabaseLockError")
        return SearchError::writer_locked(e.get_description());
    if (engine_found_no_space(e))
        return SearchError::no_space(SearchError::Kind::Engine, e.get_description());
    return SearchError::engine(e.get_description());
}

namespace {

// A failed write with less room than this left on its file system failed for want of room.
constexpr unsigned long long kFullDiskMargin = 1u << 20;

bool file_system_full(const std::filesystem::path& dir) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    // Root may write into the blocks kept back for it, so only the free ones count then.
    const unsigned long long blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    return blocks * st.f_frsize < kFullDiskMargin;
}

}  // namespace

SearchError write_error(const std::filesystem::path& dir, const Xapian::Error& e) {
    SearchError error = engine_error(e);
    // A commit that fails reports its errno only inside its message ("Modifications failed
    // (...)"): whether the disk is full is asked of the file system instead.
    if (!error.is_no_space() && !error.is_writer_locked() && file_system_full(dir))
        return SearchError::no_space(error.kind(), error.message());
    return error;
}

SearchError os_error(int errnum) {
    std::string text = std::system_category().message(errnum);
    if (is_no_space_errno(errnum))
        return SearchError::no_space(SearchError::Kind::Index, std::move(text));
    return SearchError::index(std::move(text));
}

std::string term(std::string_view prefix, std::string_view value) {
    std::string t;
    t.reserve(prefix.size() + value.size());
    t += prefix;
    t += value;
    return t;
}

}  // namespace detail

using detail::Field;
using detail::spec;

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex() {
    if (!impl_ || !impl_->writer) return;
    // The engine commits on close what is outside a transaction: the open transaction is
    // cancelled first, so what was not committed is discarded. It may still throw while it
    // lets go of its files.
    try {
        impl_->writer->cancel_transaction();
    } catch (const Xapian::Error&) {
    }
    try {
        impl_->writer->close();
    } catch (const Xapian::Error&) {
    }
}

bool SearchIndex::writable() const {
    return impl_->writer.has_value();
}
bool SearchIndex::was_rebuilt() const {
    return impl_->rebuilt;
}
std::uint64_t SearchIndex::document_count() const {
    try {
        return impl_->reader.get_doccount();
    } catch (const Xapian::Error&) {
        return 0;
    }
}

namespace {

constexpr int kBackend = Xapian::DB_BACKEND_GLASS;  // the format this program writes

// Why an existing folder cannot be used as our index, or none when it can.
std::optional<std::string> unusable_reason(const Xapian::WritableDatabase& db) {
    const std::string stored = db.get_metadata(std::string(detail::kSchemaKey));
    const std::string expected = detail::schema_signature();
    if (stored == expected) return std::nullopt;
    if (stored.empty() && db.get_doccount() == 0) return std::nullopt;  // new: stamped below
    return fmt("schema does not match: the index was written with '{}', this program uses '{}'",
               stored, expected);
}

void stamp_schema(Xapian::WritableDatabase& db) {
    const std::string key(detail::kSchemaKey);
    if (db.get_metadata(key) == detail::schema_signature()) return;
    db.set_metadata(key, detail::schema_signature());
    db.commit();
}

// Everything in the folder goes; a failure to remove one entry is ignored and the next tried.
Result<void, SearchError> empty_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return Err{SearchError::index(ec.message())};
    std::vector<std::filesystem::path> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return Err{SearchError::index(ec.message())};
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        std::filesystem::remove_all(entry, ignored);
    }
    return {};
}

Result<Xapian::WritableDatabase, SearchError> open_writer(const std::filesystem::path& dir,
                                                          int flags) {
    try {
        return Xapian::WritableDatabase(dir.string(), flags);
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

// An open that fails for what the folder holds (no index of this engine, another version of it,
// damaged files), not for the lock or the file system.
bool is_unusable_folder(const Xapian::Error& e) {
    const std::string_view type = e.get_type();  // the error's class: Error is not polymorphic
    return type == "DatabaseOpeningError" || type == "DatabaseNotFoundError" ||
           type == "DatabaseVersionError" || type == "DatabaseCorruptError";
}

// Empties the folder and creates the index in it; `warning` (when given) says why.
Result<Xapian::WritableDatabase, SearchError> rebuild(const std::filesystem::path& dir, int flags,
                                                      std::string_view warning) {
    if (!warning.empty()) log::warn(kLogTarget, warning);
    WF_TRY_VOID(empty_directory(dir));
    WF_TRY(auto db, open_writer(dir, flags));
    try {
        stamp_schema(db);
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return db;
}

}  // namespace

Result<SearchIndex, SearchError> open_index_writable(const std::filesystem::path& dir,
                                                     WritableOptions options) {
    auto impl = std::make_unique<SearchIndex::Impl>();
    impl->dir = dir;
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        log::warn(kLogTarget,
                  "Search index folder is not a folder, rebuilding index: " + dir.string());
        std::filesystem::remove(dir, ec);
        impl->rebuilt = true;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err{detail::os_error(ec.value())};
    // Looked at before the engine's first attempt, which leaves its lock file behind. A folder
    // that holds only that lock file is one another writer is creating an index in this moment,
    // or an empty one a writer left.
    const bool was_empty = std::filesystem::is_empty(dir, ec) && !ec;
    bool only_lock_file = false;
    if (!was_empty) {
        std::size_t entries = 0;
        bool lock_seen = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            ++entries;
            lock_seen = lock_seen || entry.path().filename() == "flintlock";
            if (entries > 1) break;
        }
        only_lock_file = !ec && entries == 1 && lock_seen;
    }
    const bool fresh_folder = was_empty || only_lock_file;

    const int sync = options.no_sync ? Xapian::DB_NO_SYNC : 0;
    const int open_flags = Xapian::DB_OPEN | sync;
    const int create_flags = Xapian::DB_CREATE | kBackend | sync;

    std::optional<Xapian::WritableDatabase> db;
    std::string unreadable;  // why the folder did not open as an index
    try {
        db.emplace(dir.string(), open_flags);
    } catch (const Xapian::Error& e) {
        if (!is_unusable_folder(e)) return Err{detail::engine_error(e)};
        unreadable = e.get_description();
        // Another writer may be creating the index this moment (its lock is there before its
        // files): a folder whose lock someone holds is never emptied. Taking the lock also
        // settles a creation that just finished, which then opens like any index.
        if (fresh_folder) {
            try {
                Xapian::WritableDatabase probe(dir.string(),
                                               Xapian::DB_CREATE_OR_OPEN | kBackend | sync);
                probe.close();
                db.emplace(dir.string(), open_flags);
            } catch (const Xapian::Error& p) {
                if (std::string_view(p.get_type()) == "DatabaseLockError")
                    return Err{detail::engine_error(p)};
            }
        }
    }
    if (!db) {
        if (fresh_folder) {
            WF_TRY(auto fresh, rebuild(dir, create_flags, {}));  // a new index: nothing to warn of
            db.emplace(std::move(fresh));
        } else {
            WF_TRY(auto fresh, rebuild(dir, create_flags,
                                       "Search index unreadable, rebuilding index: " + unreadable));
            db.emplace(std::move(fresh));
            impl->rebuilt = true;
        }
    }
    try {
        // An index this call created (the folder was empty) holds nothing to keep.
        const bool created_here = fresh_folder && !unreadable.empty();
        if (created_here) {
            stamp_schema(*db);
        } else if (auto reason = unusable_reason(*db)) {
            db->close();
            db.reset();
            WF_TRY(auto fresh,
                   rebuild(dir, create_flags,
                           "Search index schema changed, rebuilding index: " + *reason));
            db.emplace(std::move(fresh));
            impl->rebuilt = true;
        } else {
            stamp_schema(*db);
        }
        impl->reader = Xapian::Database(dir.string());
        // Every change waits in a transaction until commit_search_index: nothing is visible,
        // or kept, before it.
        db->begin_transaction(true);
    } catch (const Xapian::Error& e) {
        return Err{detail::write_error(dir, e)};
    }
    impl->writer = std::move(db);
    return SearchIndex(std::move(impl));
}

Result<SearchIndex, SearchError> open_index_read_only(const std::filesystem::path& dir) {
    auto impl = std::make_unique<SearchIndex::Impl>();
    impl->dir = dir;
    try {
        impl->reader = Xapian::Database(dir.string(), kBackend);
        const std::string stored = impl->reader.get_metadata(std::string(detail::kSchemaKey));
        if (stored != detail::schema_signature())
            return Err{
                SearchError::index(fmt("schema does not match: the index was written with "
                                       "'{}', this program uses '{}'",
                                       stored, detail::schema_signature()))};
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return SearchIndex(std::move(impl));
}

// ---- documents ----

namespace {

// Adds the words of `text` to the field with positions from `pos` on; returns the next position.
Xapian::termpos add_words(Xapian::Document& doc, Field field, std::string_view text,
                          Xapian::termpos pos, std::string& buffer) {
    const std::string_view prefix = spec(field).prefix;
    WordCursor words(text);
    while (auto w = words.next()) {
        buffer.assign(prefix);
        buffer += *w;
        doc.add_posting(buffer, pos++);
    }
    return pos;
}

void add_flag(Xapian::Document& doc, Field field, bool set) {
    if (set) doc.add_boolean_term(detail::term(spec(field).prefix, detail::kFlagSet));
}

// What a document is made of, from a whole record or from a header document alike.
struct DocFields {
    const Uuid* id = nullptr;
    const Uuid* account_id = nullptr;
    const Uuid* folder_id = nullptr;
    std::string_view subject;
    const std::string* body_text = nullptr;  // none: no body value
    const std::string* body_html = nullptr;
    std::string_view from_name;
    std::string_view from_email;
    std::string_view to_text;
    std::string_view cc_text;
    std::int64_t date = 0;
    bool body_known = false;  // made with the body (none is a body known to be empty)
    bool has_attachment = false;
    bool unread = false;
    bool starred = false;
};

Xapian::Document make_document(const DocFields& f, const std::string& id, std::string& buffer) {
    Xapian::Document doc;
    doc.add_boolean_term(detail::term(spec(Field::EmailId).prefix, id));
    add_words(doc, Field::Subject, f.subject, 1, buffer);
    Xapian::termpos body = 1;
    if (f.body_text)
        body = add_words(doc, Field::Body, *f.body_text, body, buffer) + detail::kValueGap;
    if (f.body_html) add_words(doc, Field::Body, strip_tags(*f.body_html), body, buffer);
    add_words(doc, Field::FromName, f.from_name, 1, buffer);
    add_words(doc, Field::FromEmail, f.from_email, 1, buffer);
    add_words(doc, Field::ToEmails, f.to_text, 1, buffer);
    add_words(doc, Field::CcEmails, f.cc_text, 1, buffer);
    doc.add_value(detail::kDateSlot, Xapian::sortable_serialise(static_cast<double>(f.date)));
    add_flag(doc, Field::HasAttachment, f.has_attachment);
    doc.add_boolean_term(detail::term(spec(Field::AccountId).prefix, f.account_id->to_string()));
    add_flag(doc, Field::IsUnread, f.unread);
    add_flag(doc, Field::IsStarred, f.starred);
    doc.add_boolean_term(detail::term(spec(Field::FolderId).prefix, f.folder_id->to_string()));
    add_flag(doc, Field::BodyKnown, f.body_known);
    doc.set_data(detail::encode_stored_fields(
        detail::StoredFields{id, std::string(f.subject), std::string(f.from_email), f.date}));
    return doc;
}

// The body words of `from`, with their positions, added to `to`, and whether the body is known.
void copy_body_words(const Xapian::Document& from, Xapian::Document& to) {
    const std::string known = detail::term(spec(Field::BodyKnown).prefix, detail::kFlagSet);
    Xapian::TermIterator k = from.termlist_begin();
    k.skip_to(known);
    if (k != from.termlist_end() && *k == known) to.add_boolean_term(known);
    const std::string_view prefix = spec(Field::Body).prefix;
    Xapian::TermIterator t = from.termlist_begin();
    t.skip_to(std::string(prefix));
    for (; t != from.termlist_end(); ++t) {
        const std::string word = *t;
        if (!std::string_view(word).starts_with(prefix)) break;
        for (auto p = t.positionlist_begin(); p != t.positionlist_end(); ++p)
            to.add_posting(word, *p);
    }
}

// Makes `doc` the one document of `id_term`. With keep_body (the record knows no body), the body
// words of the document it replaces go over into it: a body is known once it was fetched, and a
// later change of the header fields or the flags, or a body the store let go, must not lose it.
void put_document(Xapian::WritableDatabase& w, const std::string& id_term, Xapian::Document& doc,
                  bool keep_body) {
    if (keep_body) {
        // The writer sees its own uncommitted changes here, so a document added earlier in the
        // same batch is found too.
        Xapian::PostingIterator p = w.postlist_begin(id_term);
        if (p == w.postlist_end(id_term)) {
            w.add_document(doc);
            return;
        }
        copy_body_words(w.get_document(*p), doc);
    }
    w.replace_document(id_term, doc);
}

Result<Xapian::WritableDatabase*, SearchError> writer_of(SearchIndex& index) {
    auto& w = index.impl().writer;
    if (!w) return Err{SearchError::index(std::string(kReadOnlyMessage))};
    return &*w;
}

}  // namespace

Result<void, SearchError> index_email(SearchIndex& index, const Email& email) {
    WF_TRY(auto* w, writer_of(index));
    DocFields f;
    f.id = &email.id;
    f.account_id = &email.account_id;
    f.folder_id = &email.folder_id;
    f.subject = email.subject;
    if (email.body_text) f.body_text = &*email.body_text;
    if (email.body_html) f.body_html = &*email.body_html;
    f.from_name = sender_name_text(email.from);
    f.from_email = email.from.email;
    const std::string to = recipients_text(email.to);
    f.to_text = to;
    const std::string cc = recipients_text(email.cc);
    f.cc_text = cc;
    f.date = email.date.unix_seconds;
    f.has_attachment = has_attachment(email);
    f.unread = !email.flags.seen;
    f.starred = email.flags.starred;
    const bool knows_no_body = !email.body_fetched && !email.body_text && !email.body_html;
    f.body_known = !knows_no_body;
    try {
        std::string& buffer = index.impl().term_buffer;
        const std::string id = email.id.to_string();
        Xapian::Document doc = make_document(f, id, buffer);
        put_document(*w, detail::term(spec(Field::EmailId).prefix, id), doc, knows_no_body);
        index.impl().uncommitted_terms += doc.termlist_count();
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return {};
}

Result<void, SearchError> index_header_doc(SearchIndex& index, const HeaderDocs::Doc& d) {
    WF_TRY(auto* w, writer_of(index));
    DocFields f;
    f.id = &d.id;
    f.account_id = &d.account_id;
    f.folder_id = &d.folder_id;
    f.subject = d.subject;
    f.from_name = d.from_name;
    f.from_email = d.from_email;
    f.to_text = d.to_text;
    f.cc_text = d.cc_text;
    f.date = d.date;
    f.has_attachment = d.has_attachment;
    f.unread = d.unread;
    f.starred = d.starred;
    try {
        std::string& buffer = index.impl().term_buffer;
        const std::string id = d.id.to_string();
        Xapian::Document doc = make_document(f, id, buffer);
        put_document(*w, detail::term(spec(Field::EmailId).prefix, id), doc, true);
        index.impl().uncommitted_terms += doc.termlist_count();
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return {};
}

Result<bool, SearchError> set_email_flags(SearchIndex& index, const FlagUpdate& update) {
    WF_TRY(auto* w, writer_of(index));
    try {
        const std::string id_term =
            detail::term(spec(Field::EmailId).prefix, update.email_id.to_string());
        Xapian::PostingIterator p = w->postlist_begin(id_term);
        if (p == w->postlist_end(id_term)) return false;
        Xapian::Document doc = w->get_document(*p);
        const std::string unread = detail::term(spec(Field::IsUnread).prefix, detail::kFlagSet);
        const std::string starred = detail::term(spec(Field::IsStarred).prefix, detail::kFlagSet);
        auto holds = [&](const std::string& term) {
            Xapian::TermIterator t = doc.termlist_begin();
            t.skip_to(term);
            return t != doc.termlist_end() && *t == term;
        };
        const bool was_unread = holds(unread), was_starred = holds(starred);
        if (was_unread == update.unread && was_starred == update.starred) return true;
        if (was_unread) doc.remove_term(unread);
        if (was_starred) doc.remove_term(starred);
        add_flag(doc, Field::IsUnread, update.unread);
        add_flag(doc, Field::IsStarred, update.starred);
        w->replace_document(*p, doc);
        index.impl().uncommitted_terms += 2;
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return true;
}

Result<void, SearchError> remove_email_from_index(SearchIndex& index, const Uuid& email_id) {
    WF_TRY(auto* w, writer_of(index));
    try {
        w->delete_document(detail::term(spec(Field::EmailId).prefix, email_id.to_string()));
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return {};
}

Result<void, SearchError> remove_account_from_index(SearchIndex& index, const Uuid& account_id) {
    WF_TRY(auto* w, writer_of(index));
    try {
        w->delete_document(detail::term(spec(Field::AccountId).prefix, account_id.to_string()));
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return {};
}

Result<void, SearchError> commit_search_index(SearchIndex& index) {
    WF_TRY(auto* w, writer_of(index));
    try {
        w->commit_transaction();
        index.impl().uncommitted_terms = 0;
        w->begin_transaction(true);
        index.impl().reader.reopen();
    } catch (const Xapian::Error& e) {
        return Err{detail::write_error(index.impl().dir, e)};
    }
    return {};
}

std::uint64_t uncommitted_terms(const SearchIndex& index) {
    return index.impl().uncommitted_terms;
}

Result<void, SearchError> sync_index_files(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return Err{detail::os_error(errno)};
        const int rc = ::fsync(fd);
        const int saved = errno;
        ::close(fd);
        if (rc != 0) return Err{detail::os_error(saved)};
    }
    if (ec) return Err{SearchError::index(ec.message())};
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        const int rc = ::fsync(dfd);
        const int saved = errno;
        ::close(dfd);
        if (rc != 0) return Err{detail::os_error(saved)};
    }
    return {};
}

}  // namespace wf::search
