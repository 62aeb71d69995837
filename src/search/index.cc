// Opening the index (with its schema check and rebuild), turning an e-mail into a document,
// removing documents and committing.
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "search/analysis.h"
#include "search/detail/schema.h"
#include "search/detail/stored_fields.h"
#include "search/detail/xapian_index.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::search {

namespace detail {

SearchError engine_error(const Xapian::Error& e) {
    if (std::string_view(e.get_type()) == "DatabaseLockError")
        return SearchError::writer_locked(e.get_description());
    return SearchError::engine(e.get_description());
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
    if (ec) return Err{SearchError::index(ec.message())};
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
        return Err{detail::engine_error(e)};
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

Xapian::Document make_document(const Email& e) {
    Xapian::Document doc;
    std::string buffer;
    const std::string id = e.id.to_string();
    doc.add_boolean_term(detail::term(spec(Field::EmailId).prefix, id));
    add_words(doc, Field::Subject, e.subject, 1, buffer);
    Xapian::termpos body = 1;
    if (e.body_text)
        body = add_words(doc, Field::Body, *e.body_text, body, buffer) + detail::kValueGap;
    if (e.body_html) add_words(doc, Field::Body, strip_tags(*e.body_html), body, buffer);
    add_words(doc, Field::FromName, sender_name_text(e.from), 1, buffer);
    add_words(doc, Field::FromEmail, e.from.email, 1, buffer);
    add_words(doc, Field::ToEmails, recipients_text(e.to), 1, buffer);
    doc.add_value(detail::kDateSlot,
                  Xapian::sortable_serialise(static_cast<double>(e.date.unix_seconds)));
    add_flag(doc, Field::HasAttachment, has_real_attachment(e.attachments));
    doc.add_boolean_term(detail::term(spec(Field::AccountId).prefix, e.account_id.to_string()));
    add_flag(doc, Field::IsUnread, !e.flags.seen);
    add_flag(doc, Field::IsStarred, e.flags.starred);
    doc.add_boolean_term(detail::term(spec(Field::FolderId).prefix, e.folder_id.to_string()));
    doc.set_data(detail::encode_stored_fields(
        detail::StoredFields{id, e.subject, e.from.email, e.date.unix_seconds}));
    return doc;
}

Result<Xapian::WritableDatabase*, SearchError> writer_of(SearchIndex& index) {
    auto& w = index.impl().writer;
    if (!w) return Err{SearchError::index(std::string(kReadOnlyMessage))};
    return &*w;
}

}  // namespace

Result<void, SearchError> index_email(SearchIndex& index, const Email& email) {
    WF_TRY(auto* w, writer_of(index));
    try {
        const Xapian::Document doc = make_document(email);
        w->replace_document(detail::term(spec(Field::EmailId).prefix, email.id.to_string()), doc);
        index.impl().uncommitted_terms += doc.termlist_count();
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
    return {};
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
        return Err{detail::engine_error(e)};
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
        if (fd < 0) return Err{SearchError::index(std::system_category().message(errno))};
        const int rc = ::fsync(fd);
        const int saved = errno;
        ::close(fd);
        if (rc != 0) return Err{SearchError::index(std::system_category().message(saved))};
    }
    if (ec) return Err{SearchError::index(ec.message())};
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace wf::search
