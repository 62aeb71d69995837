// What the front end sends to change a contact and to ask for senders' avatars.
#pragma once

#include <optional>
#include <string>

#include "model/rule.h"

namespace wf {

// Each present field replaces the stored value; none keeps it (so nothing is cleared here).
struct ContactUpdate {
    std::optional<std::string> display_name;
    std::optional<std::string> phone;
    std::optional<std::string> company;
    std::optional<std::string> notes;
    std::optional<Priority> priority;
    friend bool operator==(const ContactUpdate&, const ContactUpdate&) = default;
};

// One sender whose avatar is wanted.
struct SenderInfo {
    std::string email;
    std::optional<std::string> display_name;
    friend bool operator==(const SenderInfo&, const SenderInfo&) = default;
};

}  // namespace wf
