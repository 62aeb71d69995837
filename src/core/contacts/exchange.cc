// CSV and vCard import and export of the address book.
#include <map>

#include "core/contacts/contact_service.h"
#include "core/contacts/csv.h"
#include "core/contacts/vcard.h"
#include "core/unkept_write.h"
#include "storage/repo_contact.h"
#include "storage/repo_contact_lookup.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/uuid.h"

namespace wf::core::contacts {

namespace {

constexpr std::string_view kExchangeTarget = "wrenfold_core::contacts";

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
        by_address_.emplace(std::move(key), std::move(c));
    }

  private:
    std::map<std::string, Contact> by_address_;
    std::map<std::string, std::string> by_uid_;  // UID → address key
};

std::optional<std::string> field_at(const CsvRecord& r, std::optional<std::size_t> column) {
    if (!column || *column >= r.fields.size() || r.fields[*column].empty()) return std::nullopt;
    return r.fields[*column];
}

std::optional<std::size_t> column_of(const CsvRecord& header, std::string_view name) {
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        if (equals_ignoring_ascii_case(header.fields[i], name)) return i;
    return std::nullopt;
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
    auto email_col = column_of(header, "email");
    if (!email_col) {
        result.errors.push_back("CSV missing 'email' column");
        return result;
    }
    auto name_col = column_of(header, "name");
    auto phone_col = column_of(header, "phone");
    auto company_col = column_of(header, "company");

    ImportBatch batch(db);
    WF_TRY(AddressBook book, AddressBook::read(db));
    for (std::size_t i = 1; i < records.size(); ++i) {
        const CsvRecord& r = records[i];
        if (r.blank) continue;
        auto field = field_at(r, email_col);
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
        c.name = field_at(r, name_col);
        c.phone = field_at(r, phone_col);
        c.company = field_at(r, company_col);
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
        const Contact* existing = card.uid ? book.by_uid(*card.uid) : book.by_address(*card.email);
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
        if (auto stored = storage::upsert_contact(db, c); !stored) {
            result.errors.push_back(
                fmt("vCard parse error: {}", storage::format_storage_error(stored.error())));
            ++result.skipped;
            continue;
        }
        ++(existing ? result.updated : result.inserted);
        book.remember(c);
        // The row the upsert wrote keeps the id of a contact stored under that address.
        const Contact* row = book.by_address(c.email);
        std::string contact_id = (row ? row->id : c.id).to_string();
        for (const std::string& category : card.categories) {
            if (auto group = groups.id_of(category))
                warn_if_unkept(
                    kExchangeTarget, storage::add_contact_group_member(db, *group, contact_id),
                    "Imported contact not added to its group; the contact itself is kept");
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
        if (auto it = categories.find(id); it != categories.end())
            card.categories = std::move(it->second);
        append_vcard(out, card);
    }
    return out;
}

}  // namespace wf::core::contacts
