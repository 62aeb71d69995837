// CSV and vCard import and export of the address book.
#include <algorithm>
#include <initializer_list>
#include <map>

#include "core/contacts/contact_service.h"
#include "core/contacts/csv.h"
#include "core/contacts/vcard.h"
#include "storage/repo_contact.h"
#include "storage/repo_contact_lookup.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace wf::core::contacts {

namespace {

// One transaction around an import's rows (each row alone would be one commit per contact); the
// rows stored before a failing lookup are committed before the failure is answered.
class ImportBatch {
  public:
    explicit ImportBatch(Connection& db) {
        auto begun = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (begun) tx_.emplace(std::move(begun).value());
    }
    Result<void, StorageError> commit() {
        if (!tx_) return {};
        auto done = tx_->commit();
        tx_.reset();
        if (!done) return Err{StorageError(std::move(done).error())};
        return {};
    }

  private:
    std::optional<storage::Transaction> tx_;
};

// The stored contacts by address (ASCII letter case ignored, as the store's NOCASE lookups)
// and by vCard UID, read once per import so each row costs map lookups, not table scans. The
// import writes under the stored spelling, so the store's conflict on the address finds that
// row and the address stays shown as it was given.
class AddressBook {
  public:
    static Result<AddressBook, StorageError> read(Connection& db) {
        AddressBook book;
        WF_TRY(auto all, storage::list_contacts(db));
        for (Contact& c : all) book.remember(std::move(c));
        return book;
    }
    const Contact* by_address(std::string_view email) const {
        auto it = by_address_.find(lower_ascii(email));
        return it == by_address_.end() ? nullptr : &it->second;
    }
    const Contact* by_id(const std::string& id) const {
        auto uuid = Uuid::parse(id);
        if (!uuid) return nullptr;
        auto it = by_id_.find(uuid->to_string());
        return it == by_id_.end() ? nullptr : by_address(it->second);
    }
    const Contact* by_uid(const std::string& uid) const {
        auto it = by_uid_.find(uid);
        return it == by_uid_.end() ? nullptr : by_address(it->second);
    }
    // What the store holds after an upsert of `c`: present fields replace stored ones.
    void remember(Contact c) {
        std::string key = lower_ascii(c.email);
        auto it = by_address_.find(key);
        if (it != by_address_.end()) {
            Contact& stored = it->second;
            auto take = [](std::optional<std::string>& into, std::optional<std::string>& from) {
                if (from) into = std::move(from);
            };
            take(stored.name, c.name);
            take(stored.phone, c.phone);
            take(stored.company, c.company);
            take(stored.notes, c.notes);
            take(stored.vcard_uid, c.vcard_uid);
            if (stored.vcard_uid) by_uid_.try_emplace(*stored.vcard_uid, key);
            return;
        }
        if (c.vcard_uid) by_uid_.try_emplace(*c.vcard_uid, key);
        by_id_.try_emplace(c.id.to_string(), key);
        by_address_.emplace(std::move(key), std::move(c));
    }

  private:
    std::map<std::string, Contact> by_address_;
    std::map<std::string, std::string> by_uid_;  // UID → address key
    std::map<std::string, std::string> by_id_;   // id → address key
};

std::optional<std::size_t> column_of(const CsvRecord& header, std::string_view name) {
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        if (equals_ignoring_ascii_case(header.fields[i], name)) return i;
    return std::nullopt;
}

// The columns of every header that names one of `names`, in the order of `names`.
std::vector<std::size_t> columns_of(const CsvRecord& header,
                                    std::initializer_list<std::string_view> names) {
    std::vector<std::size_t> out;
    for (std::string_view name : names)
        if (auto i = column_of(header, name)) out.push_back(*i);
    return out;
}

// Where a CSV file keeps what the address book takes. Besides the plain headers (email, name,
// phone, company), those the common address books write: Google Contacts (its current export,
// "E-mail 1 - Value", and the older one with "Given Name"), Outlook ("E-mail Address") and
// Thunderbird ("Primary Email"). A field that holds several values, as Google writes them
// ("a@x ::: b@y"), gives its first.
struct CsvColumns {
    std::vector<std::size_t> email, name, phone, company, notes, given, middle, family;

    static CsvColumns of(const CsvRecord& h) {
        CsvColumns c;
        c.email = columns_of(
            h, {"email", "E-mail Address", "Primary Email", "E-mail 1 - Value", "E-mail 2 Address",
                "Secondary Email", "E-mail 2 - Value", "E-mail 3 Address", "E-mail 3 - Value"});
        c.name = columns_of(h, {"name", "Display Name", "Full Name"});
        c.phone = columns_of(
            h, {"phone", "Mobile Phone", "Mobile Number", "Primary Phone", "Phone 1 - Value",
                "Business Phone", "Work Phone", "Home Phone", "Phone 2 - Value"});
        c.company = columns_of(
            h, {"company", "Organization", "Organization Name", "Organization 1 - Name"});
        c.notes = columns_of(h, {"Notes"});
        c.given = columns_of(h, {"First Name", "Given Name"});
        c.middle = columns_of(h, {"Middle Name", "Additional Name"});
        c.family = columns_of(h, {"Last Name", "Family Name"});
        return c;
    }
};

std::optional<std::string> first_value(const CsvRecord& r, const std::vector<std::size_t>& cols) {
    for (std::size_t col : cols) {
        if (col >= r.fields.size()) continue;
        std::string_view v = r.fields[col];
        v = trim_unicode_whitespace(v.substr(0, v.find(" ::: ")));
        if (!v.empty()) return std::string(v);
    }
    return std::nullopt;
}

// The row's first mail address; an Exchange entry ("/o=ExchangeLabs/…") gives way to a later
// column that holds one. A row with none at all gives its first value (refused as invalid).
std::optional<std::string> first_address(const CsvRecord& r, const std::vector<std::size_t>& cols) {
    for (std::size_t col : cols) {
        auto v = first_value(r, {col});
        if (v && v->find('@') != std::string::npos) return v;
    }
    return first_value(r, cols);
}

// Whether the text is written in a script whose names carry no blank between family and given
// name (Han, kana, Hangul): "李" and "小龙" make "李小龙", family name first.
bool east_asian(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = std::max<std::size_t>(1, utf8_sequence_length(text.substr(i)));
        // Every character of these blocks takes three bytes.
        if (len == 3) {
            const char32_t cp = ((c & 0x0F) << 12) |
                                ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
                (cp >= 0xF900 && cp <= 0xFAFF))
                return true;
        }
        i += len;
    }
    return false;
}

// The name shown for the parts of a row without a name column of its own.
std::optional<std::string> joined_name(const std::optional<std::string>& given,
                                       const std::optional<std::string>& middle,
                                       const std::optional<std::string>& family) {
    if (!given && !family) return std::nullopt;
    if (given && family && (east_asian(*given) || east_asian(*family))) return *family + *given;
    std::string joined;
    for (const auto* part : {&given, &middle, &family})
        if (*part) joined += (joined.empty() ? "" : " ") + **part;
    return joined;
}

// The account's group of that name, created when missing; none when it cannot be had.
class GroupIndex {
  public:
    GroupIndex(Connection& db, std::string_view account_id) : db_(db), account_(account_id) {
        if (!Uuid::parse(account_id)) return;
        usable_ = true;
        if (auto groups = storage::list_account_contact_groups(db, account_id)) {
            for (const ContactGroup& g : *groups) ids_[g.name] = g.id.to_string();
        }
    }
    std::optional<std::string> id_of(const std::string& name) {
        if (!usable_) return std::nullopt;
        if (auto it = ids_.find(name); it != ids_.end()) return it->second;
        auto made = storage::insert_contact_group(db_, account_, name);
        if (!made) return std::nullopt;
        return ids_[name] = made->id.to_string();
    }

  private:
    Connection& db_;
    std::string account_;
    bool usable_ = false;
    std::map<std::string, std::string> ids_;
};

}  // namespace

Result<ImportResult, StorageError> import_contacts_from_csv(Connection& db, std::string_view csv) {
    ImportResult result;
    std::vector<CsvRecord> records = parse_csv(csv);
    if (records.empty()) return result;
    const CsvRecord& header = records.front();
    const CsvColumns cols = CsvColumns::of(header);
    if (cols.email.empty()) {
        result.errors.push_back("CSV missing 'email' column");
        return result;
    }

    ImportBatch batch(db);
    WF_TRY(AddressBook book, AddressBook::read(db));
    for (std::size_t i = 1; i < records.size(); ++i) {
        const CsvRecord& r = records[i];
        if (r.blank) continue;
        auto field = first_address(r, cols.email);
        if (!field) {
            result.errors.push_back(fmt("Line {}: missing email", r.line));
            ++result.skipped;
            continue;
        }
        std::string email = to_lower_unicode(*field);
        if (email.find('@') == std::string::npos) {
            result.errors.push_back(fmt("Line {}: invalid email '{}'", r.line, email));
            ++result.skipped;
            continue;
        }
        const Contact* existing = book.by_address(email);
        Contact c;
        c.id = existing ? existing->id : Uuid::random_v4();
        c.priority = existing ? existing->priority : Priority::Normal;
        c.email = existing ? existing->email : email;
        c.given_name = first_value(r, cols.given);
        c.family_name = first_value(r, cols.family);
        c.name = first_value(r, cols.name);
        if (!c.name) c.name = joined_name(c.given_name, first_value(r, cols.middle), c.family_name);
        c.phone = first_value(r, cols.phone);
        c.company = first_value(r, cols.company);
        c.notes = first_value(r, cols.notes);
        if (auto stored = storage::upsert_contact(db, c); !stored) {
            result.errors.push_back(
                fmt("Line {}: {}", r.line, storage::format_storage_error(stored.error())));
            ++result.skipped;
            continue;
        }
        ++(existing ? result.updated : result.inserted);
        book.remember(std::move(c));
    }
    WF_TRY_VOID(batch.commit());
    return result;
}

Result<ImportResult, StorageError> import_contacts_from_vcard(Connection& db, std::string_view vcf,
                                                              std::string_view account_id) {
    ImportResult result;
    std::vector<VCardFields> cards = parse_vcards(vcf);
    ImportBatch batch(db);
    WF_TRY(AddressBook book, AddressBook::read(db));
    GroupIndex groups(db, account_id);
    for (VCardFields& card : cards) {
        if (!card.email) {
            ++result.skipped;
            continue;
        }
        // A UID names the contact it was written for: by the UID it got from a card, or by
        // its id (which an export writes for a contact that had none).
        const Contact* existing = card.uid ? book.by_uid(*card.uid) : book.by_address(*card.email);
        if (!existing && card.uid) existing = book.by_id(*card.uid);
        // A card whose UID is new may still name an address already stored (any letter case).
        const Contact* same_address = existing ? nullptr : book.by_address(*card.email);
        Contact c;
        c.id = existing ? existing->id : same_address ? same_address->id : Uuid::random_v4();
        c.priority = existing ? existing->priority : Priority::Normal;
        c.email = same_address ? same_address->email : *card.email;
        c.name = card.name;
        c.phone = card.phone;
        c.company = card.company;
        c.notes = card.notes;
        c.vcard_uid = card.uid;
        c.family_name = card.family_name;
        c.given_name = card.given_name;
        c.avatar_url = card.photo;
        if (auto stored = storage::upsert_contact(db, c); !stored) {
            result.errors.push_back(
                fmt("vCard parse error: {}", storage::format_storage_error(stored.error())));
            ++result.skipped;
            continue;
        }
        // A card for a contact stored under its address is an update, whatever its UID said.
        ++(existing || same_address ? result.updated : result.inserted);
        book.remember(c);
        // The row the upsert wrote keeps the id of a contact stored under that address.
        const Contact* row = book.by_address(c.email);
        std::string contact_id = (row ? row->id : c.id).to_string();
        for (const std::string& category : card.categories) {
            auto group = groups.id_of(category);
            if (!group) continue;
            if (auto added = storage::add_contact_group_member(db, *group, contact_id); !added)
                result.errors.push_back(
                    fmt("vCard parse error: {}", storage::format_storage_error(added.error())));
        }
    }
    WF_TRY_VOID(batch.commit());
    return result;
}

Result<std::string, StorageError> export_contacts_to_vcard(Connection& db,
                                                           std::string_view account_id) {
    WF_TRY(auto contacts, storage::list_contacts(db));
    std::map<std::string, std::vector<std::string>> categories;
    if (Uuid::parse(account_id)) {
        WF_TRY(auto memberships, storage::list_account_group_memberships(db, account_id));
        for (auto& m : memberships) categories[m.contact_id].push_back(std::move(m.group_name));
    }
    std::string out;
    for (Contact& c : contacts) {
        VCardOut card;
        std::string id = c.id.to_string();
        card.uid = c.vcard_uid ? *c.vcard_uid : id;
        card.name = std::move(c.name);
        card.email = std::move(c.email);
        card.phone = std::move(c.phone);
        card.company = std::move(c.company);
        card.notes = std::move(c.notes);
        card.family_name = std::move(c.family_name);
        card.given_name = std::move(c.given_name);
        // An address of the web stays one; only a picture the contact carries goes with it.
        card.photo = std::move(c.avatar_url);
        if (auto it = categories.find(id); it != categories.end())
            card.categories = std::move(it->second);
        append_vcard(out, card);
    }
    return out;
}

}  // namespace wf::core::contacts
