// Import and export against a real SQLite file: CSV with quoted line breaks, addresses that
// differ only in letter case, merges, and a 500-contact vCard round trip into a fresh profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>

#include "core/contacts/contact_service.h"
#include "storage/database.h"
#include "storage/repo_contact.h"
#include "support/temp_dir.h"

namespace wf::core::contacts {
namespace {

constexpr const char* kAccount = "0a0a0a0a-0000-4000-8000-00000000000a";

class Profile {
  public:
    Profile() {
        auto opened = storage::open_database(dir_.path() / "wrenfold.db");
        EXPECT_TRUE(opened) << (opened ? "" : storage::format_storage_error(opened.error()));
        db_.emplace(std::move(opened).value());
    }
    storage::Connection& db() { return *db_; }

  private:
    wf::testing::TempDir dir_;
    std::optional<storage::Connection> db_;
};

TEST(ContactImport, CsvWithQuotedLineBreaksImportsTheRightRows) {
    Profile p;
    auto r = import_contacts_from_csv(p.db(),
                                      "\xEF\xBB\xBF"
                                      "Name,Email,Phone,Company\r\n"
                                      "\"Lee, Ann\",ANN@example.com,,\"Acme\r\nLabs\"\r\n"
                                      "Bob,bob@example.com,\"+1, ext 2\",\r\n"
                                      "\r\n"
                                      "No Mail,,1,\r\n"
                                      "Bad,not-an-address,,\r\n"
                                      "Ann again,ann@EXAMPLE.com,555,\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inserted, 2u);
    EXPECT_EQ(r->updated, 1u);
    EXPECT_EQ(r->skipped, 2u);
    EXPECT_EQ(r->errors, (std::vector<std::string>{"Line 6: missing email",
                                                   "Line 7: invalid email 'not-an-address'"}));
    auto ann = storage::get_contact_by_email(p.db(), "ann@example.com");
    ASSERT_TRUE(ann && *ann);
    EXPECT_EQ((*ann)->name, "Ann again");
    EXPECT_EQ((*ann)->company, "Acme\nLabs");
    EXPECT_EQ((*ann)->phone, "555");
    auto bob = storage::get_contact_by_email(p.db(), "bob@example.com");
    ASSERT_TRUE(bob && *bob);
    EXPECT_EQ((*bob)->phone, "+1, ext 2");
}

TEST(ContactImport, CsvWithoutEmailColumnIsOneMessage) {
    Profile p;
    for (const char* text : {"E-mail,name\nx@y,z\n", "\nemail\nx@y\n"}) {
        auto r = import_contacts_from_csv(p.db(), text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->errors, std::vector<std::string>{"CSV missing 'email' column"}) << text;
        EXPECT_EQ(r->inserted, 0u);
    }
}

// A sender kept by synchronisation as the message spelled it is the same person as the
// lower-cased address of an import: one contact, the stored spelling shown as given.
TEST(ContactImport, AddressesMatchWhateverTheirLetterCase) {
    Profile p;
    Contact synced;
    synced.id = Uuid::random_v4();
    synced.email = "Ann.Lee@Example.com";
    ASSERT_TRUE(storage::upsert_contact_basic(p.db(), synced));

    auto csv = import_contacts_from_csv(p.db(), "email,name\nann.lee@example.com,Ann Lee\n");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->updated, 1u);
    auto vcf = import_contacts_from_vcard(
        p.db(), "BEGIN:VCARD\nUID:x-1\nEMAIL:ANN.LEE@EXAMPLE.COM\nTEL:42\nEND:VCARD\n", "");
    ASSERT_TRUE(vcf);
    auto all = storage::list_contacts(p.db());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].email, "Ann.Lee@Example.com");
    EXPECT_EQ((*all)[0].name, "Ann Lee");
    EXPECT_EQ((*all)[0].phone, "42");
    EXPECT_EQ((*all)[0].id, synced.id);
}

TEST(ContactMerge, KeptContactNamedAsMergedIsNeverLost) {
    Profile p;
    ASSERT_TRUE(import_contacts_from_csv(p.db(), "email,name\na@x.org,Ann\nb@x.org,Anna\n"));
    auto a = storage::get_contact_by_email(p.db(), "a@x.org");
    auto b = storage::get_contact_by_email(p.db(), "b@x.org");
    ASSERT_TRUE(a && *a && b && *b);
    std::string ida = (*a)->id.to_string(), idb = (*b)->id.to_string();
    auto g1 = add_contact_group(p.db(), kAccount, "G1");
    auto g2 = add_contact_group(p.db(), kAccount, "G2");
    ASSERT_TRUE(g1 && g2);
    ASSERT_TRUE(add_group_member(p.db(), g1->id.to_string(), ida));
    ASSERT_TRUE(add_group_member(p.db(), g1->id.to_string(), idb));
    ASSERT_TRUE(add_group_member(p.db(), g2->id.to_string(), idb));

    EXPECT_FALSE(combine_contacts(p.db(), ida, ida));
    EXPECT_TRUE(load_contact(p.db(), ida));

    auto merged = combine_contacts(p.db(), ida, idb);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->name, "Ann");
    EXPECT_FALSE(load_contact(p.db(), idb));
    auto groups = load_contact_groups(p.db(), kAccount);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].member_count, 1u);
    EXPECT_EQ((*groups)[1].member_count, 1u);
}

std::string fixture(const std::string& name) {
    return testing::read_file(std::filesystem::path(WF_CONTACT_FIXTURES) / name);
}

// What one stored contact holds after an import.
struct Stored {
    std::optional<std::string> name, phone, company, notes;
    friend bool operator==(const Stored&, const Stored&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Stored& s) {
        auto v = [](const std::optional<std::string>& x) { return x ? "\"" + *x + "\"" : "null"; };
        return o << "{" << v(s.name) << ", " << v(s.phone) << ", " << v(s.company) << ", "
                 << v(s.notes) << "}";
    }
};

std::map<std::string, Stored> stored_contacts(storage::Connection& db) {
    std::map<std::string, Stored> out;
    auto list = storage::list_contacts(db);
    EXPECT_TRUE(list);
    if (list)
        for (const Contact& c : *list) out[c.email] = Stored{c.name, c.phone, c.company, c.notes};
    return out;
}

// The files the common address books export, written from each one's own column set: every
// contact lands with its name, its first address, its phone, company and notes; a row without
// an address says so.
TEST(ContactImport, CsvExportsOfTheCommonAddressBooks) {
    const struct {
        const char* file;
        std::uint32_t inserted;
        std::vector<std::string> errors;
        std::map<std::string, Stored> want;
    } cases[] = {
        {"google_contacts.csv",
         3,
         {"Line 7: missing email"},
         {{"ann.lee@acme.example",
           {"Ann Marie Lee", "+1 555 0100", "Acme, Inc.", "Met at the fair\nsecond line"}},
          {"bruce@example.cn", {"李小龙", "+86 10 1234 5678", std::nullopt, std::nullopt}},
          {"office@plumbers.example", {std::nullopt, std::nullopt, "Plumbers Ltd", std::nullopt}}}},
        {"outlook.csv",
         2,
         {"Line 4: missing email"},
         {{"juergen@mueller.example",
           {"Jürgen Müller", "+49 151 2345 678", "Müller GmbH", std::nullopt}},
          {"sam@contoso.example",
           {"Sam Exchange", "(425) 555-0100", "Contoso", "Prefers \"Sam\""}}}},
        {"thunderbird.csv",
         2,
         {"Line 4: missing email"},
         {{"ase@example.no", {"Åse Ø.", "+47 900 00 000", "Fjord AS", "Skier"}},
          {"wei@example.cn", {"Chen Wei", "010 1234", std::nullopt, std::nullopt}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Profile p;
        auto r = import_contacts_from_csv(p.db(), fixture(c.file));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->inserted, c.inserted);
        EXPECT_EQ(r->updated, 0u);
        EXPECT_EQ(r->skipped, c.errors.size());
        EXPECT_EQ(r->errors, c.errors);
        EXPECT_EQ(stored_contacts(p.db()), c.want);
    }
}

// Cards as phones and address books write them: a picture in vCard 3.0 and 4.0 form becomes the
// contact's picture and goes out again; the name is FN wherever N stands; a tel: URI is stored
// as its number; the family name of N goes out as it came in.
TEST(ContactExchange, CardsKeepTheirPicturesNamesAndNumbers) {
    Profile p;
    auto r = import_contacts_from_vcard(p.db(), fixture("photos.vcf"), kAccount);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inserted, 4u);
    EXPECT_TRUE(r->errors.empty());

    auto contact = [&](const char* email) {
        auto c = storage::get_contact_by_email(p.db(), email);
        EXPECT_TRUE(c && *c) << email;
        return c && *c ? **c : Contact{};
    };
    const Contact bruce = contact("bruce@example.cn");
    EXPECT_EQ(bruce.name, "李小龙");
    ASSERT_TRUE(bruce.avatar_url);
    EXPECT_EQ(bruce.avatar_url->rfind("data:image/jpeg;base64,/9j/", 0), 0u) << *bruce.avatar_url;
    const Contact yuan = contact("yuan@example.cn");
    EXPECT_EQ(yuan.name, "蔡媛");
    EXPECT_EQ(yuan.phone, "+86-10-6552-9988");
    ASSERT_TRUE(yuan.avatar_url);
    EXPECT_EQ(yuan.avatar_url->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    const Contact ann = contact("ann@example.org");
    EXPECT_EQ(ann.phone, "+1-555-555-0100 ext. 42");
    EXPECT_EQ(ann.avatar_url, "https://pictures.example/ann.jpg");
    EXPECT_EQ(contact("mallory@example.org").avatar_url, std::nullopt)
        << "markup sent as a JPEG is no picture";

    auto text = export_contacts_to_vcard(p.db(), kAccount);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("FN:李小龙\r\nN:李;小龙;;;\r\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("FN:蔡媛\r\nN:蔡;媛;;;\r\n"), std::string::npos);
    EXPECT_NE(text->find("N:Lee;Ann;;;\r\n"), std::string::npos);
    EXPECT_NE(text->find("PHOTO:data:image/jpeg;base64,/9j/"), std::string::npos);
    EXPECT_NE(text->find("PHOTO:https://pictures.example/ann.jpg\r\n"), std::string::npos);

    // Into another profile: the same pictures, names and parts.
    Profile other;
    ASSERT_TRUE(import_contacts_from_vcard(other.db(), *text, kAccount));
    auto again = storage::get_contact_by_email(other.db(), "yuan@example.cn");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->avatar_url, yuan.avatar_url);
    EXPECT_EQ((*again)->name, "蔡媛");
    EXPECT_EQ((*again)->family_name, "蔡");

    // A name the user changes no longer takes the old card's parts out with it.
    ContactUpdate renamed;
    renamed.display_name = "Yuan Cai";
    ASSERT_TRUE(apply_contact_update(p.db(), yuan.id.to_string(), renamed));
    auto renamed_text = export_contacts_to_vcard(p.db(), kAccount);
    ASSERT_TRUE(renamed_text);
    EXPECT_NE(renamed_text->find("FN:Yuan Cai\r\nN:Cai;Yuan;;;\r\n"), std::string::npos);
}

// The user's own export read back in: nothing is new, so every card is an update, whether the
// contacts had UIDs of their own or were exported under their ids.
TEST(ContactExchange, AnExportImportedAgainReportsUpdates) {
    Profile p;
    ASSERT_TRUE(import_contacts_from_csv(p.db(), fixture("thunderbird.csv")));
    ASSERT_TRUE(import_contacts_from_vcard(p.db(), fixture("photos.vcf"), kAccount));
    auto before = storage::list_contacts(p.db());
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 6u);
    auto text = export_contacts_to_vcard(p.db(), kAccount);
    ASSERT_TRUE(text);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = import_contacts_from_vcard(p.db(), *text, kAccount);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->inserted, 0u);
        EXPECT_EQ(r->updated, 6u);
        auto after = storage::list_contacts(p.db());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size(), 6u);
    }
    auto again = export_contacts_to_vcard(p.db(), kAccount);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
}

// What a round trip must keep, beside the address.
struct Kept {
    std::optional<std::string> name, phone, company, notes;
    friend bool operator==(const Kept&, const Kept&) = default;
};

TEST(ContactExchange, FiveHundredContactsRoundTripThroughVCard) {
    const std::vector<std::string> names = {
        "Ann Lee",      "Lee, Ann",        "Jürgen Müller", "Åse Ødegård", "Иван Петров",
        "李小龍",       "محمد علي",        "שרה כהן",       "Ελένη Παππά", "Nguyễn Văn A",
        "O'Brien; Pat", "back\\slash Guy", "राहुल शर्मा",     "田中 太郎",   "Zoë Ça"};
    const std::vector<std::string> group_names = {"Friends", "Work, Team", "Family; Near"};
    Profile first;
    std::mt19937 rng(7);
    {
        std::string csv = "email,name,phone,company\n";
        for (int i = 0; i < 500; ++i) {
            std::string name = names[i % names.size()] + " " + std::to_string(i);
            std::string quoted;
            for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            csv += "person" + std::to_string(i) + "@example.org,\"" + quoted + "\"," +
                   (i % 3 ? "+1 555 " + std::to_string(i) : "") + "," +
                   (i % 4 ? "\"Firma, " + std::to_string(i % 7) + "\"" : "") + "\n";
        }
        auto r = import_contacts_from_csv(first.db(), csv);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->inserted, 500u);
    }
    std::vector<std::string> group_ids;
    for (const auto& g : group_names) {
        auto made = add_contact_group(first.db(), kAccount, g);
        ASSERT_TRUE(made);
        group_ids.push_back(made->id.to_string());
    }
    auto all = storage::list_contacts(first.db());
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < all->size(); ++i) {
        const Contact& c = (*all)[i];
        ContactUpdate note;
        note.notes = "Met at line " + std::to_string(i) + ";\nsecond line, with comma\n\\end " +
                     names[i % names.size()];
        ASSERT_TRUE(apply_contact_update(first.db(), c.id.to_string(), note));
        for (std::size_t g = 0; g < group_ids.size(); ++g) {
            if (rng() % 2)
                ASSERT_TRUE(add_group_member(first.db(), group_ids[g], c.id.to_string()));
        }
    }

    auto text = export_contacts_to_vcard(first.db(), kAccount);
    ASSERT_TRUE(text);
    Profile second;
    auto imported = import_contacts_from_vcard(second.db(), *text, kAccount);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->inserted, 500u);
    EXPECT_TRUE(imported->errors.empty());

    auto fields = [](storage::Connection& db) {
        std::map<std::string, Kept> out;
        auto list = storage::list_contacts(db);
        EXPECT_TRUE(list);
        for (const Contact& c : *list) out[c.email] = Kept{c.name, c.phone, c.company, c.notes};
        return out;
    };
    auto before = fields(first.db());
    auto after = fields(second.db());
    ASSERT_EQ(before.size(), 500u);
    EXPECT_TRUE(before == after);

    // Groups: the same names with the same members.
    auto groups_of = [](storage::Connection& db) {
        std::map<std::string, std::uint32_t> out;
        auto groups = load_contact_groups(db, kAccount);
        EXPECT_TRUE(groups);
        for (const ContactGroup& g : *groups) out[g.name] = g.member_count;
        return out;
    };
    EXPECT_EQ(groups_of(first.db()), groups_of(second.db()));
    // And exporting the second profile gives the first's cards back but for the ids.
    auto again = export_contacts_to_vcard(second.db(), kAccount);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
}

}  // namespace
}  // namespace wf::core::contacts
