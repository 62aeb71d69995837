// vCard text (RFC 6350 version 4.0, RFC 2426 version 3.0 and version 2.1) as address books
// export it: folded lines, escaped values, quoted-printable values in a named charset, grouped
// property names (item1.EMAIL) and several values of one property.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::core::contacts {

// The fields of one card that the address book keeps; absent when the card has none.
struct VCardFields {
    std::optional<std::string> name;     // FN, or "given family" of N: whichever comes first
    std::optional<std::string> email;    // the preferred EMAIL, else the first, lower-cased
    std::optional<std::string> phone;    // the preferred TEL, else the first
    std::optional<std::string> company;  // the organisation of ORG, without its units
    std::optional<std::string> uid;
    std::optional<std::string> notes;     // NOTE lines joined by a line feed
    std::vector<std::string> categories;  // CATEGORIES, in order, each once
};

// The cards of the text between BEGIN:VCARD and END:VCARD lines (letter case ignored), in
// order; a card without its END line is dropped. A UTF-8 byte-order mark, CR LF or LF line ends
// and text outside cards are accepted.
std::vector<VCardFields> parse_vcards(std::string_view text);

// One card as vCard 4.0: values escaped (backslash, comma, semicolon, line breaks), lines folded
// at 75 bytes without splitting a character, CR LF after every line.
struct VCardOut {
    std::string uid;
    std::optional<std::string> name;
    std::string email;
    std::optional<std::string> phone;
    std::optional<std::string> company;
    std::optional<std::string> notes;
    std::vector<std::string> categories;
};
void append_vcard(std::string& out, const VCardOut& card);

}  // namespace wf::core::contacts
