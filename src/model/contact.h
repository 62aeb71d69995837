// The address book: contacts, groups and a contact's message history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/rule.h"
#include "util/uuid.h"

namespace wf {

struct Contact {
    Uuid id;
    std::optional<std::string> name;
    std::string email;
    std::optional<std::string> avatar_url;
    Priority priority = Priority::Normal;
    std::optional<std::string> phone;
    std::optional<std::string> company;
    std::optional<std::string> notes;
    std::optional<std::string> vcard_uid;
    std::optional<std::string> updated_at;  // as stored
    // The parts of a card's structured name (vCard N), kept so that an export gives the family
    // name back: the display name alone does not say where it lies ("李小龙", "Ann Lee").
    std::optional<std::string> family_name;
    std::optional<std::string> given_name;
    friend bool operator==(const Contact&, const Contact&) = default;
};

struct ContactGroup {
    Uuid id;
    Uuid account_id;
    std::string name;
    std::uint32_t member_count = 0;
    std::string created_at;  // as stored
    friend bool operator==(const ContactGroup&, const ContactGroup&) = default;
};

// One message exchanged with a contact; every field is text as the query gives it.
struct ContactEmailRef {
    std::string id;
    std::string subject;       // empty when the message has none
    std::string date;          // SQLite datetime(): "YYYY-MM-DD HH:MM:SS", UTC
    std::string from_address;  // the stored JSON of the sender, unchanged
    std::string snippet;
    friend bool operator==(const ContactEmailRef&, const ContactEmailRef&) = default;
};

}  // namespace wf
