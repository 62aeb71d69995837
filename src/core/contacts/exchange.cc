// CSV and vCard import and export of the address book.
#include <map>

#include "core/contacts/contact_service.h"
#include "core/contacts/csv.h"
#include "core/contacts/vcard.h"
#include "storage/repo_contact.h"
#include "storage/repo_contact_lookup.h"
#include "util/strings.h"
#include "util/text_case.h"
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

// The stored contact of an address, whatever its letter case. The import writes under the
// stored spelling, so the store's conflict on the address finds that row.
Result<std::optional<Contact>, StorageError> existing_contact(Connection& db,
                                                              std::string_view email) {
    return storage::find_contact_by_address(db, email);
}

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
        auto existing = existing_contact(db, email);
        if (!existing) {
            WF_TRY_VOID(batch.commit());
            return Err{std::move(existing).error()};
        }
        Contact c;
        c.id = *existing ? (*existing)->id : Uuid::random_v4();
        c.priority = *existing ? (*existing)->priority : Priority::Normal;
        c.email = *existing ? (*existing)->email : email;
        c.name = field_at(r, name_col);
        c.phone = field_at(r, phone_col);
        c.company = field_at(r, company_col);
        if (auto stored = storage::upsert_contact(db, c); !stored) {
            result.errors.push_back(
                fmt("Line {}: {}", r.line, storage::format_storage_error(stored.error())));
            ++result.skipped;
            continue;
        }
        ++(*existing ? result.updated : result.inserted);
    }
    WF_TRY_VOID(batch.commit());
    return result;
}

Result<ImportResult, StorageError> import_contacts_from_vcard(Connection& db, std::string_view vcf,
                                                              std::string_view account_id) {
    ImportResult result;
    std::vector<VCardFields> cards = parse_vcards(vcf);
    ImportBatch batch(db);
    GroupIndex groups(db, account_id);
    for (VCardFields& card : cards) {
        if (!card.email) {
            ++result.skipped;
            continue;
        }
        auto existing = card.uid ? storage::get_contact_by_vcard_uid(db, *card.uid)
                                 : existing_contact(db, *card.email);
        if (!existing) {
            WF_TRY_VOID(batch.commit());
            return Err{std::move(existing).error()};
        }
        // A card whose UID is new may still name an address already stored under another case.
        std::optional<Contact> same_address;
        if (!*existing) {
            auto by_address = existing_contact(db, *card.email);
            if (by_address && *by_address) same_address = std::move(**by_address);
        }
        Contact c;
        c.id = *existing ? (*existing)->id : Uuid::random_v4();
        c.priority = *existing ? (*existing)->priority : Priority::Normal;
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
        ++(*existing ? result.updated : result.inserted);
        if (!card.categories.empty()) {
            auto stored = existing_contact(db, c.email);
            if (!stored || !*stored) continue;
            std::string contact_id = (*stored)->id.to_string();
            for (const std::string& category : card.categories) {
                if (auto group = groups.id_of(category))
                    (void)storage::add_contact_group_member(db, *group, contact_id);
            }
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
