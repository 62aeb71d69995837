#include "core/sync/headers.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>

#include "core/sync/header_windows.h"
#include "core/sync/header_writer.h"
#include "core/sync/ordered_writer.h"
#include "core/triage/inbox_shield.h"
#include "imap/flags.h"
#include "mime/mail_date.h"
#include "mime/message.h"
#include "storage/json_columns.h"
#include "storage/repo_category.h"
#include "storage/repo_contact.h"
#include "storage/repo_contact_lookup.h"
#include "storage/repo_email.h"
#include "storage/repo_sync_state.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kHeadersTarget = "wrenfold_core::sync::headers";
// The sync writers' page cache. Every header row goes into half a dozen indexes at random places
// (ids, Message-IDs, threads, dates): with SQLite's 2 MB a catch-up above a few thousand rows
// reads most of those pages back from the file for each transaction, and its writer, the header
// step's bottleneck, spent a fifth more processor time.
constexpr int kSyncWriterCacheKib = 8192;
// Headers per parse job.
constexpr std::size_t kParseChunk = 64;
// Headers per parse job of a step's first part, spread over more of the parsing threads: nothing
// is written until that part is parsed and looked up, so its jobs are the writer's wait.
constexpr std::size_t kFirstPartChunk = 32;
// Answers of a window handed to the parsing as they arrive, so that parsing and writing keep
// pace with the wire instead of starting when the window's last answer is in.
constexpr std::size_t kPartOfWindow = 2 * kParseChunk;
// Parts parsed or waiting for the writer, at most: as many records as two windows.
constexpr std::size_t kPartsAhead = 2 * kHeaderWindow / kPartOfWindow;

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// The unfolded value of the first header line named `name` (any case), or none.
std::optional<std::string> header_value(std::string_view raw, std::string_view name) {
    const std::string text = repair_utf8(raw);
    std::optional<std::string> value;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (value) {
            if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                *value += trim(line);
                continue;
            }
            break;
        }
        if (line.size() > name.size() && line[name.size()] == ':' &&
            equals_ignoring_ascii_case(line.substr(0, name.size()), name))
            value = trim(line.substr(name.size() + 1));
    }
    if (value && value->empty()) return std::nullopt;
    return value;
}

// What can still be read of a header GMime refused: enough to find and open the message.
Email placeholder(const imap::FetchedHeader& item, const Uuid& account_id, const Uuid& folder_id) {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account_id;
    e.folder_id = folder_id;
    if (auto from = header_value(item.raw_header, "From")) {
        const auto lt = from->find('<');
        const auto gt = from->find('>', lt == std::string::npos ? 0 : lt);
        if (lt != std::string::npos && gt != std::string::npos) {
            e.from.email = from->substr(lt + 1, gt - lt - 1);
            if (auto name = trim(from->substr(0, lt)); !name.empty()) e.from.name = name;
        } else {
            e.from.email = *from;
        }
    }
    e.subject = header_value(item.raw_header, "Subject").value_or("");
    e.message_id = extract_message_id_header(item.raw_header);
    std::optional<std::int64_t> seconds;
    if (auto date = header_value(item.raw_header, "Date")) seconds = mime::parse_mail_date(*date);
    if (seconds)
        e.date = Instant{*seconds, 0};
    else
        e.date = item.internal_date.value_or(Instant::now());
    e.body_text = std::string(kUnreadableBodyText);
    return e;
}

// The fields every header-built record carries, whatever the parser read.
void complete(Email& e, const imap::FetchedHeader& item) {
    e.imap_uid = item.uid;
    e.flags = imap::map_imap_flags(item.flags);
    e.size = item.size.value_or(0);
    e.body_fetched = false;
    if (e.body_text != kUnreadableBodyText) e.body_text.reset();
    e.body_html.reset();
    e.attachments.clear();
    e.thread_id.reset();
}

FetchedEmail build_one(const imap::FetchedHeader& item, const Uuid& account_id,
                       const Uuid& folder_id, const triage::ShieldWords* shield) {
    auto parsed =
        mime::parse_header_block(item.raw_header, account_id, folder_id, item.internal_date);
    FetchedEmail r;
    r.uid = item.uid;
    if (parsed) {
        r.email = std::move(parsed).value();
    } else {
        log::warn(kHeadersTarget,
                  fmt("Failed to parse headers UID {}: {}", item.uid, parsed.error().display()));
        r.email = placeholder(item, account_id, folder_id);
    }
    complete(r.email, item);
    r.texts.emplace(r.email);
    // From the fields the triage would read of the stored row: the record holds them as the row
    // will, its snippet empty, and the body prefetch changes none of them.
    if (shield)
        r.shield_category = triage::shield_classify(triage::shield_input_of(r.email), *shield);
    return r;
}

// The addresses of a message that may become contacts: those with an '@'.
template <class Visit>
void for_each_person(const Email& e, Visit visit) {
    auto one = [&](const Address& a) {
        if (a.email.find('@') != std::string::npos) visit(a);
    };
    one(e.from);
    for (const Address& a : e.to) one(a);
    for (const Address& a : e.cc) one(a);
}

// The addresses of an inserted message that become contacts when none has them yet (as looked
// up when it was parsed, or now).
void keep_people(storage::Connection& db, const FetchedEmail& r, KnownPeople& seen) {
    const StoredLookups& looked_up = r.looked_up;
    for_each_person(r.email, [&](const Address& a) {
        // Full (it never is), the table tells nothing: the address is looked at as a new one.
        const std::size_t known_before = seen.size();
        if (seen.intern(a.email) != TextTable::kNone && seen.size() == known_before) return;
        if (looked_up.done) {
            const auto& missing = looked_up.people_without_contact;
            if (std::find(missing.begin(), missing.end(), a.email) == missing.end()) return;
            // The parsing threads looked before this step wrote anything: a contact it has
            // added since under the lower-cased spelling is the one the address would find.
            if (const std::string lower = to_lower_unicode(a.email);
                lower != a.email && seen.find(lower) != TextTable::kNone)
                return;
        } else {
            auto existing = storage::contact_exists_by_address_or_lower(db, a.email);
            if (!existing || *existing) return;  // a failed lookup leaves it alone, as a found one
        }
        Contact c;
        c.id = Uuid::random_v4();
        c.email = a.email;
        if (a.name) {
            std::string name = trim(*a.name);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            if (!name.empty()) c.name = name;
        }
        if (auto stored = storage::upsert_contact_basic(db, c); !stored)
            log::warn(kHeadersTarget, fmt("Failed to upsert contact {}: {}", a.email,
                                          storage::format_storage_error(stored.error())));
    });
}

// The category the parsing threads found for an inserted row, if they classified it.
void keep_record_category(storage::Connection& db, const FetchedEmail& r) {
    if (r.shield_category)
        keep_shield_category(db, r.email.id.to_string(), r.email.from.email, *r.shield_category,
                             kHeadersTarget);
}

// Read-only connections of one header step, lent to its parsing jobs one at a time and closed
// with the step: a connection opened for each job read the whole schema again every 64 records.
// Each keeps a small page cache: the jobs of a large sync run side by side on every Compute
// thread. The upper levels of the indexes fit; the rest comes from the OS.
// A connection is lent inside a read of its own, ended when it comes back: the job's look-ups
// share one snapshot and the pages they read, where each look-up read alone found the cache
// dropped by the step's writer committing meanwhile. What a job reads is as stale as a job run a
// little earlier; the writer knows the step's own rows without it.
class LookupConnections {
  public:
    explicit LookupConnections(std::filesystem::path database) : database_(std::move(database)) {}

    std::optional<storage::Connection> take() {
        std::optional<storage::Connection> db = take_idle();
        if (!db) {
            auto opened = storage::open_read_only(database_, kLookupCacheKib);
            if (!opened) return std::nullopt;
            db.emplace(std::move(opened).value());
        }
        if (auto began = storage::begin_reading(*db); !began)
            log::warn(kHeadersTarget, "Look-ups read one by one, without one snapshot: " +
                                          storage::format_storage_error(
                                              storage::StorageError(std::move(began).error())));
        return db;
    }
    void give_back(storage::Connection db) {
        storage::end_reading(db);
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(db));
    }
    // Opens one more connection and looks up through it once, so that its statements are
    // compiled and the schema read before a parsing job needs it.
    void open_one_ahead() {
        auto db = storage::open_read_only(database_, kLookupCacheKib);
        if (!db) return;
        (void)storage::thread_id_of_linked_message(*db, std::string_view());
        (void)storage::contact_exists_by_address_or_lower(*db, std::string_view());
        give_back(std::move(db).value());
    }

  private:
    std::optional<storage::Connection> take_idle() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) return std::nullopt;
        storage::Connection db = std::move(idle_.back());
        idle_.pop_back();
        return db;
    }

    static constexpr int kLookupCacheKib = 256;
    const std::filesystem::path database_;
    std::mutex mutex_;  // guards idle_
    std::vector<storage::Connection> idle_;
};

// None without a database: the records are then parsed without looking anything up.
std::shared_ptr<LookupConnections> lookups_for(const std::filesystem::path& database) {
    return database.empty() ? nullptr : std::make_shared<LookupConnections>(database);
}

void look_up_stored(LookupConnections* lookups, std::vector<FetchedEmail>& records,
                    std::size_t begin, std::size_t end);

// A window's items being parsed: by jobs handed to `run_elsewhere` when it is given (the
// caller goes on fetching meanwhile), else at once on the calling thread. With the step's
// database, each job also reads what the writer would otherwise read for its records.
class ParsingWindow {
  public:
    ParsingWindow(std::vector<imap::FetchedHeader> items, const HeaderStep& step,
                  std::uint32_t last_uid, std::shared_ptr<LookupConnections> lookups,
                  bool ends_window = true, std::size_t chunk = kParseChunk)
        : state_(std::make_shared<State>()), ends_window_(ends_window) {
        State& s = *state_;
        s.items = std::move(items);
        for (const auto& item : s.items)
            if (last_uid == 0 || item.uid > last_uid) s.wanted.push_back(&item);
        s.out.resize(s.wanted.size());
        s.shield = step.shield;
        if (!step.run_elsewhere || s.wanted.size() <= kParseChunk) {
            for (std::size_t i = 0; i < s.wanted.size(); ++i)
                s.out[i] = build_one(*s.wanted[i], step.account_id, step.folder_id, s.shield.get());
            look_up_stored(lookups.get(), s.out, 0, s.out.size());
            return;
        }
        chunk = std::max<std::size_t>(chunk, 1);
        s.remaining = (s.wanted.size() + chunk - 1) / chunk;
        for (std::size_t begin = 0; begin < s.wanted.size(); begin += chunk) {
            const std::size_t end = std::min(s.wanted.size(), begin + chunk);
            step.run_elsewhere([state = state_, begin, end, account = step.account_id,
                                folder = step.folder_id, lookups] {
                for (std::size_t i = begin; i < end; ++i)
                    state->out[i] =
                        build_one(*state->wanted[i], account, folder, state->shield.get());
                look_up_stored(lookups.get(), state->out, begin, end);
                std::lock_guard lock(state->mutex);
                if (--state->remaining == 0) state->done.notify_all();
            });
        }
    }

    // Whether every job has ended, so take() would not wait.
    bool parsed() const {
        std::lock_guard lock(state_->mutex);
        return state_->remaining == 0;
    }

    // Whether the window's answers are all in with this part.
    bool ends_window() const { return ends_window_; }

    // Waits for the jobs and gives the records, in the order fetched.
    std::vector<FetchedEmail> take() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->remaining == 0; });
        return std::move(state_->out);
    }

  private:
    struct State {
        std::vector<imap::FetchedHeader> items;
        std::vector<const imap::FetchedHeader*> wanted;
        std::vector<FetchedEmail> out;
        std::shared_ptr<const triage::ShieldWords> shield;  // none: not classified
        mutable std::mutex mutex;                           // guards remaining
        std::condition_variable done;
        std::size_t remaining = 0;
    };
    std::shared_ptr<State> state_;  // shared with the jobs, which may outlive a failed pass
    bool ends_window_ = true;
};

}  // namespace

std::string_view trim_brackets(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    return id;
}

void keep_shield_category(storage::Connection& db, const std::string& email_id,
                          const std::string& sender, EmailCategory category,
                          std::string_view log_target) {
    if (category == EmailCategory::Personal) return;
    if (auto kept = storage::save_classified_category(db, email_id, sender, category); !kept)
        log::warn(log_target, fmt("Category of email {} not stored: {}", email_id,
                                  storage::format_storage_error(kept.error())));
}

Result<storage::Connection, CoreError> open_sync_writer(const std::filesystem::path& database) {
    // Its commits need not reach the disk at once: the sync fetches again what a power cut lost.
    auto db = storage::open_background_writer(database, kSyncWriterCacheKib);
    if (!db) return Err{CoreError::from(std::move(db).error())};
    return std::move(db).value();
}

std::optional<std::string> extract_message_id_header(std::string_view raw_header) {
    return header_value(raw_header, "Message-ID");
}

std::vector<FetchedEmail> build_header_records(
    const std::vector<imap::FetchedHeader>& items, const Uuid& account_id, const Uuid& folder_id,
    std::uint32_t last_uid, std::uint32_t& highest,
    const std::function<void(std::function<void()>)>& run_elsewhere,
    const std::filesystem::path& database) {
    HeaderStep step;
    step.database = database;
    step.account_id = account_id;
    step.folder_id = folder_id;
    step.run_elsewhere = run_elsewhere;
    auto records = ParsingWindow(items, step, last_uid, lookups_for(database)).take();
    highest = std::max(highest, last_uid);
    for (const FetchedEmail& r : records) highest = std::max(highest, r.uid);
    return records;
}

namespace {

// A link as the threads know it: without the '<' and '>' around it (the parser keeps them on the
// Message-ID and drops them from In-Reply-To and References, and other writers do as they like).
std::string_view bare_link(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == '>' || id.front() == ' '))
        id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>' || id.back() == ' '))
        id.remove_suffix(1);
    return id;
}

// In-Reply-To, the References, the Message-ID: bare, each once, none empty.
std::vector<std::string_view> links_of(const std::optional<std::string>& in_reply_to,
                                       const std::vector<std::string>& references,
                                       const std::string& message_id) {
    std::vector<std::string_view> links;
    links.reserve(references.size() + 2);
    auto add = [&](std::string_view l) {
        l = bare_link(l);
        if (!l.empty() && std::find(links.begin(), links.end(), l) == links.end())
            links.push_back(l);
    };
    if (in_reply_to) add(*in_reply_to);
    for (const std::string& r : references) add(r);
    add(message_id);
    return links;
}

}  // namespace

std::string ThreadKeys::choose(storage::Connection& db,
                               const std::optional<std::string>& in_reply_to,
                               const std::vector<std::string>& references,
                               const std::string& message_id, const StoredLookups* looked_up) {
    const auto links = links_of(in_reply_to, references, message_id);
    if (links.empty()) return message_id;
    for (std::string_view l : links)
        if (const std::uint32_t code = thread_of_link(l); code != kNoThread)
            return thread_text(code);
    if (looked_up && looked_up->done) {
        if (looked_up->stored_thread) return *looked_up->stored_thread;
    } else {
        for (std::string_view l : links)
            if (auto stored = storage::thread_id_of_linked_message(db, l); stored && *stored)
                return **stored;
    }
    return "<" + std::string(links.front()) + ">";
}

Result<std::optional<std::string>, storage::StorageError> ThreadKeys::stored_thread(
    storage::Connection& db, const std::optional<std::string>& in_reply_to,
    const std::vector<std::string>& references, const std::string& message_id) {
    for (std::string_view l : links_of(in_reply_to, references, message_id)) {
        WF_TRY(auto stored, storage::thread_id_of_linked_message(db, l));
        if (stored) return stored;
    }
    return std::optional<std::string>();
}

namespace {

void look_up_stored(LookupConnections* lookups, std::vector<FetchedEmail>& records,
                    std::size_t begin, std::size_t end) {
    if (!lookups || begin == end) return;
    auto db = lookups->take();
    if (!db) return;  // the writer looks
    for (std::size_t i = begin; i < end; ++i) {
        const Email& e = records[i].email;
        StoredLookups found;
        if (e.message_id) {
            auto thread =
                ThreadKeys::stored_thread(*db, e.in_reply_to, e.references, *e.message_id);
            if (!thread) continue;
            found.stored_thread = std::move(thread).value();
        }
        bool failed = false;
        for_each_person(e, [&](const Address& a) {
            if (failed) return;
            auto existing = storage::contact_exists_by_address_or_lower(*db, a.email);
            if (!existing) {
                failed = true;
            } else if (!*existing) {
                auto& missing = found.people_without_contact;
                if (std::find(missing.begin(), missing.end(), a.email) == missing.end())
                    missing.push_back(a.email);
            }
        });
        if (failed) continue;
        found.done = true;
        records[i].looked_up = std::move(found);
    }
    lookups->give_back(std::move(*db));
}

}  // namespace

std::uint32_t ThreadKeys::thread_code(const std::string& thread) {
    const bool bracketed = thread.size() >= 2 && thread.front() == '<' && thread.back() == '>';
    const std::uint32_t n =
        bracketed ? texts_.intern(std::string_view(thread).substr(1, thread.size() - 2))
                  : texts_.intern(thread);
    if (n == TextTable::kNone) return kNoThread;
    if (thread_of_.size() <= n) thread_of_.resize(std::size_t{n} + 1, kNoThread);
    return n << 1 | (bracketed ? 1u : 0u);
}

std::string ThreadKeys::thread_text(std::uint32_t code) const {
    const std::string_view text = texts_.text(code >> 1);
    if ((code & 1) == 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '<';
    out += text;
    out += '>';
    return out;
}

std::uint32_t ThreadKeys::thread_of_link(std::string_view link) const {
    const std::uint32_t n = texts_.find(link);
    return n == TextTable::kNone ? kNoThread : thread_of_[n];
}

void ThreadKeys::learn(const std::optional<std::string>& in_reply_to,
                       const std::vector<std::string>& references, const std::string& message_id,
                       const std::string& thread) {
    const std::uint32_t code = thread_code(thread);
    if (code == kNoThread) return;  // full: the store answers for what is not learnt
    for (std::string_view l : links_of(in_reply_to, references, message_id)) {
        const std::uint32_t n = texts_.intern(l);
        if (n == TextTable::kNone) return;
        if (thread_of_.size() <= n) thread_of_.resize(std::size_t{n} + 1, kNoThread);
        thread_of_[n] = code;
    }
}

std::optional<std::string> ThreadKeys::known(const std::string& link) const {
    if (const std::uint32_t code = thread_of_link(bare_link(link)); code != kNoThread)
        return thread_text(code);
    return std::nullopt;
}

namespace {

std::vector<FetchedEmail*> pointers_to(std::span<FetchedEmail> records) {
    std::vector<FetchedEmail*> out;
    out.reserve(records.size());
    for (FetchedEmail& r : records) out.push_back(&r);
    return out;
}

}  // namespace

Result<std::uint32_t, CoreError> store_header_records(
    storage::Connection& db, std::span<FetchedEmail> records, const Uuid& account_id,
    std::string_view folder_path, std::uint32_t last_uid, std::uint32_t highest,
    KnownPeople* known_people, ThreadKeys* threads, std::size_t* written) {
    const std::vector<FetchedEmail*> each = pointers_to(records);
    return store_header_records(db, std::span<FetchedEmail* const>(each), account_id, folder_path,
                                last_uid, highest, known_people, threads, written);
}

Result<std::uint32_t, CoreError> store_header_records(
    storage::Connection& db, std::span<FetchedEmail* const> records, const Uuid& account_id,
    std::string_view folder_path, std::uint32_t last_uid, std::uint32_t highest,
    KnownPeople* known_people, ThreadKeys* threads, std::size_t* written) {
    // The sync writes in quick succession: a command waiting to write goes first.
    storage::give_way_to_waiting_writers();
    auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
    if (!tx) return Err{CoreError::from(storage::StorageError(std::move(tx).error()))};
    std::uint32_t inserted = 0;
    KnownPeople own_people;
    KnownPeople& people = known_people ? *known_people : own_people;
    // The local copies of the batch's folder waiting for a UID, read under the transaction (one
    // stored meanwhile waits for the lock). Most folders hold none, and then no new message needs
    // a look of its own.
    const Uuid batch_folder = records.empty() ? Uuid() : records.front()->email.folder_id;
    std::set<std::string> waiting;
    if (!records.empty()) {
        auto read = storage::message_ids_waiting_for_uid(db, batch_folder);
        if (!read) return Err{CoreError::from(std::move(read).error())};
        waiting = std::move(read).value();
    }
    std::size_t taken = 0;
    for (; taken < records.size(); ++taken) {
        // A command waiting to write gets in after this record rather than after the batch.
        if (written && taken > 0 && storage::a_command_waits_to_write()) break;
        FetchedEmail& r = *records[taken];
        Email& e = r.email;
        // A view into the record's Message-ID: a copy is made only to look in a set that holds
        // some, as most folders have no local copy waiting.
        const std::string_view bare_id =
            e.message_id ? trim_brackets(*e.message_id) : std::string_view();
        if (!bare_id.empty() && (e.folder_id != batch_folder ||
                                 (!waiting.empty() && waiting.count(std::string(bare_id)) > 0))) {
            auto attached = storage::attach_uid_by_message_id(
                db, e.folder_id, bare_id, r.uid, storage::serialize_email_flags(e.flags));
            if (!attached) return Err{CoreError::from(std::move(attached).error())};
            if (*attached) {  // a local copy took its UID and flags
                r.row_holds_flags = true;
                continue;
            }
        }
        const bool threading = threads && e.message_id && !e.thread_id;
        if (threading)
            e.thread_id =
                threads->choose(db, e.in_reply_to, e.references, *e.message_id, &r.looked_up);
        auto stored = r.texts ? storage::insert_synced_email(db, e, *r.texts)
                              : storage::insert_synced_email(db, e);
        if (!stored) return Err{CoreError::from(std::move(stored).error())};
        if (!*stored) {  // already stored, with the thread it has
            if (threading) e.thread_id.reset();
            continue;
        }
        if (threading) threads->learn(e.in_reply_to, e.references, *e.message_id, *e.thread_id);
        r.row_holds_flags = true;
        r.inserted = true;
        keep_people(db, r, people);
        keep_record_category(db, r);
        ++inserted;
    }
    if (written) {
        *written = taken;
        // Records come in UID order: the stored last UID goes as far as those written.
        if (taken < records.size())
            highest = std::min(highest, taken > 0 ? records[taken - 1]->uid : last_uid);
    }
    if (highest > last_uid)
        if (auto r = storage::set_last_uid(db, account_id, folder_path, highest); !r)
            return Err{CoreError::from(std::move(r).error())};
    if (auto c = tx->commit(); !c)
        return Err{CoreError::from(storage::StorageError(std::move(c).error()))};
    return inserted;
}

namespace {

// The records of a stored batch given by `at(i)`, i below `n`.
template <class At>
void index_records(IndexFeed& index, storage::Connection& db, const Uuid& folder_id, std::size_t n,
                   At at) {
    search::HeaderDocs docs;
    docs.reserve(n);
    std::vector<Email> attached;
    for (std::size_t i = 0; i < n; ++i) {
        const FetchedEmail& r = at(i);
        if (r.inserted) {
            docs.add(r.email);
        } else if (r.row_holds_flags) {
            // A failed read leaves the copy's document as it was: its flags come again with the
            // flag sync, and the rebuild reads every row.
            if (auto row = storage::get_email_by_uid(db, folder_id, r.uid); row && *row)
                attached.push_back(std::move(**row));
        }
    }
    if (!docs.empty()) index.index_headers(std::move(docs));
    if (!attached.empty()) index.index(std::move(attached));
}

}  // namespace

void index_stored_headers(IndexFeed& index, storage::Connection& db, const Uuid& folder_id,
                          std::span<const FetchedEmail> batch) {
    index_records(index, db, folder_id, batch.size(),
                  [&](std::size_t i) -> const FetchedEmail& { return batch[i]; });
}

void index_stored_headers(IndexFeed& index, storage::Connection& db, const Uuid& folder_id,
                          std::span<FetchedEmail* const> batch) {
    index_records(index, db, folder_id, batch.size(),
                  [&](std::size_t i) -> const FetchedEmail& { return *batch[i]; });
}

void TransactionSizer::took(std::size_t rows, std::chrono::steady_clock::duration spent) {
    if (rows == 0) return;
    const double ms = std::max(0.1, std::chrono::duration<double, std::milli>(spent).count());
    const double fits = static_cast<double>(rows) * static_cast<double>(kWriteSlice.count()) / ms;
    // Halfway from the last size towards what would have fit: one odd transaction (a checkpoint,
    // a cold cache) moves it only so far.
    const double next = (static_cast<double>(rows_) + fits) / 2;
    rows_ = std::clamp(static_cast<std::size_t>(next), kFewest, kMost);
}

namespace {

// The newest new UIDs received, for once_fetched: trimmed to the newest keep_newest now and then,
// so a catch-up of 100,000 messages does not hold them all.
class NewestUids {
  public:
    explicit NewestUids(const HeaderStep& step)
        : wanted_(static_cast<bool>(step.once_fetched)),
          last_uid_(step.last_uid),
          keep_(std::max<std::size_t>(step.keep_newest, 1)) {}

    void add(const std::vector<imap::FetchedHeader>& items) {
        if (!wanted_) return;
        for (const auto& item : items)
            if (last_uid_ == 0 || item.uid > last_uid_) uids_.push_back(item.uid);
        if (keep_ < SIZE_MAX / 4 && uids_.size() >= 2 * keep_ + kPartOfWindow) keep_only_newest();
    }
    // Ascending, each once.
    std::span<const std::uint32_t> take() {
        keep_only_newest();
        return uids_;
    }

  private:
    void keep_only_newest() {
        std::sort(uids_.begin(), uids_.end());
        uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
        if (uids_.size() > keep_)
            uids_.erase(uids_.begin(), uids_.end() - static_cast<std::ptrdiff_t>(keep_));
    }

    const bool wanted_;
    const std::uint32_t last_uid_;
    const std::size_t keep_;
    std::vector<std::uint32_t> uids_;
};

// One request's fetch, its answers handed on in parts as they arrive; an empty part after the
// last says that every answer is in.
imap::ImapResult<void> fetch_in_parts(
    imap::ImapClient& session, bool by_uid, const std::string& set, std::chrono::milliseconds limit,
    const std::function<void(std::vector<imap::FetchedHeader>, bool ends_window)>& hand_over) {
    auto part = [&](std::vector<imap::FetchedHeader> items) { hand_over(std::move(items), false); };
    auto done = by_uid ? imap::uid_fetch_headers_in_parts(session, set, kPartOfWindow, part, limit)
                       : imap::fetch_headers_in_parts(session, set, kPartOfWindow, part, limit);
    if (done) hand_over({}, true);
    return done;
}

}  // namespace

Result<HeaderStepResult, CoreError> fetch_new_headers(imap::ImapClient& session,
                                                      const HeaderStep& step) {
    const std::string& path = step.folder_path;
    if (step.last_uid == 0 && step.exists > kFirstSyncLimit)
        log::info(kHeadersTarget, fmt("Folder {}: {} messages, limiting initial sync to newest {}",
                                      path, step.exists, kFirstSyncLimit));
    auto db = open_sync_writer(step.database);
    if (!db) return Err{std::move(db).error()};
    HeaderStepNumbers numbers{step.last_uid, step.exists, std::nullopt};
    // Asked before the writer starts: the connection is the writer's from then on.
    if (step.last_uid != 0)
        if (auto n = storage::count_folder_uids(*db, step.folder_id)) numbers.stored_uids = *n;
    HeaderWriter rows(std::move(db).value(), step);

    // Each window is parsed while the next one is on the wire and written, in fetch order, on
    // the writer's thread meanwhile.
    OrderedWriter<ParsingWindow>* parts = nullptr;  // set before the first push
    OrderedWriter<ParsingWindow> writer(
        [&](ParsingWindow& w) {
            auto records = w.take();
            const bool behind =
                parts->next_is([](const ParsingWindow& next) { return next.parsed(); });
            return rows.add(std::move(records), w.ends_window(), behind);
        },
        kPartsAhead);
    parts = &writer;
    auto lookups = lookups_for(step.database);
    bool writing = true;  // until a write fails: finish() then says why
    std::size_t fetched_items = 0;
    NewestUids newest(step);
    auto hand_over = [&](std::vector<imap::FetchedHeader> items, bool ends_window) {
        fetched_items += items.size();
        newest.add(items);
        const std::size_t chunk = fetched_items == items.size() ? kFirstPartChunk : kParseChunk;
        if (writing)
            writing = writer.push(
                ParsingWindow(std::move(items), step, step.last_uid, lookups, ends_window, chunk));
    };

    std::optional<std::vector<std::uint32_t>> all_uids;
    if (wants_uid_search(numbers))
        if (auto all = imap::uid_search_all(session)) all_uids = std::move(all).value();
    const HeaderRequests plan = plan_header_requests(
        numbers,
        all_uids ? std::optional<std::span<const std::uint32_t>>(*all_uids) : std::nullopt);
    // A step of windows has headers coming, the first a round trip away: meanwhile the
    // connections of the first part's parsing jobs are opened and their statements compiled,
    // which those jobs, and the writer behind them, would otherwise wait for. A first window too
    // small for jobs is parsed on this thread with one connection, opened as it comes.
    if (lookups && step.run_elsewhere && !plan.windows.empty()) {
        const HeaderWindow& w = plan.windows.front();
        const std::size_t first_part =
            std::min<std::size_t>(std::size_t{w.last} - w.first + 1, kPartOfWindow);
        if (w.last >= w.first && first_part > kParseChunk)
            for (std::size_t i = 0; i * kFirstPartChunk < first_part; ++i)
                step.run_elsewhere([lookups] { lookups->open_one_ahead(); });
    }
    std::optional<imap::ImapError> cut_short;
    if (plan.kind == HeaderRequests::Kind::EverythingAbove) {
        auto done = fetch_in_parts(session, true, fmt("{}:*", step.last_uid + 1), step.fetch_limit,
                                   hand_over);
        if (!done && done.error().cause() == imap::ImapError::Cause::TimedOut)
            log::warn(kHeadersTarget, fmt("Header fetch timed out for folder {}", path));
        else if (!done)
            log::warn(kHeadersTarget,
                      fmt("Failed to fetch headers for {}: {}", path, done.error().display()));
        if (!done) cut_short = std::move(done).error();
    }
    for (const HeaderWindow& w : plan.windows) {
        const std::string range = fmt("{}:{}", w.first, w.last);
        log::debug(kHeadersTarget, fmt("Folder {}: fetching headers {}", path, range));
        auto done = fetch_in_parts(session, plan.kind == HeaderRequests::Kind::Uids, range,
                                   step.fetch_limit, hand_over);
        if (!done) {
            if (done.error().cause() == imap::ImapError::Cause::TimedOut)
                log::warn(kHeadersTarget,
                          fmt("Header batch {}-{} timed out for {}", w.first, w.last, path));
            else
                log::warn(kHeadersTarget, fmt("Header batch {}-{} failed for {}: {}", w.first,
                                              w.last, path, done.error().display()));
            cut_short = std::move(done).error();
            break;
        }
        if (!writing) break;  // a write failed: finish says why
    }
    if (step.once_fetched && writing && session.has_session())
        step.once_fetched(session, newest.take());
    WF_TRY_VOID(writer.finish());
    // Every parsing job has ended: their read connections are closed on a Compute thread while
    // the pass goes on.
    if (lookups && step.run_elsewhere) step.run_elsewhere([held = std::move(lookups)] {});
    WF_TRY_VOID(rows.write_all());  // the writer's thread has ended: the connection is free
    HeaderStepResult result = rows.take_result();
    if (cut_short) result.failure = CoreError::from(std::move(*cut_short));
    if (fetched_items > 0)
        log::info(kHeadersTarget,
                  fmt("Folder {}: parsed {} new headers", path, result.new_records));
    return result;
}

}  // namespace wf::core::sync
