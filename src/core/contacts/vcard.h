// vCard text (RFC 6350 version 4.0, RFC 2426 version 3.0 and version 2.1) as address books
// export it: folded lines, escaped values, quoted-printable values in a named charset, grouped
// property names (item1.EMAIL) and several values of one property.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::core::contacts {

// The fields of one card that the address book keeps; absent when the card has none.
struct VCardFields {
    std::optional<std::string> name;     // FN; "given family" of N only when there is no FN
    std::optional<std::string> email;    // the preferred EMAIL, else the first, lower-cased
    std::optional<std::string> phone;    // the preferred TEL, else the first
    std::optional<std::string> company;  // the organisation of ORG, without its units
    std::optional<std::string> uid;
    std::optional<std::string> notes;        // NOTE lines joined by a line feed
    std::vector<std::string> categories;     // CATEGORIES, in order, each once
    std::optional<std::string> family_name;  // of N
    std::optional<std::string> given_name;   // of N
    // PHOTO: an embedded JPEG, PNG, GIF or WebP picture (vCard 3.0 ENCODING=b, vCard 4.0 data:
    // URI, vCard 2.1 ENCODING=BASE64) as a data: URI of its sniffed type, or an http(s) address
    // as given. Anything else, or a picture over kMaxPhotoBytes, is dropped.
    std::optional<std::string> photo;
};

inline constexpr std::size_t kMaxPhotoBytes = 1024 * 1024;

// The cards of the text between BEGIN:VCARD and END:VCARD lines (letter case ignored), in
// order; a card without its END line is dropped. A UTF-8 byte-order mark, CR LF or LF line ends
// and text outside cards are accepted.
std::vector<VCardFields> parse_vcards(std::string_view text);

// One card as vCard 4.0: values escaped (backslash, comma, semicolon, line breaks), lines folded
// at 75 bytes without splitting a character, CR LF after every line.
// N is written from the parts when they are still parts of the name, else from the name split at
// its first blank (the given name before it). A photo given as a data: URI is written as one.
struct VCardOut {
    std::string uid;
    std::optional<std::string> name;
    std::optional<std::string> family_name;
    std::optional<std::string> given_name;
    std::optional<std::string> photo;
    std::string email;
    std::optional<std::string> phone;
    std::optional<std::string> company;
    std::optional<std::string> notes;
    std::vector<std::string> categories;
};
void append_vcard(std::string& out, const VCardOut& card);

}  // namespace wf::core::contacts
