// Mailbox names: the wire form (IMAP modified UTF-7, as LIST reports it and the store keeps it)
// and the plain form (Unicode, as a user types it); special-use attributes to folder roles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/types.h"

namespace wf::imap {

// Plain form to wire form. Not idempotent ("&-" becomes "&--"): apply it only to names the user
// typed, never to stored paths.
std::string encode_mailbox_name(std::string_view plain);

// Decodes modified UTF-7 runs in a wire-form text. Malformed runs are kept as they are.
std::string decode_modified_utf7(std::string_view wire);

// The display name of a folder: its last path component, decoded. Without a known delimiter
// the component after the last "/" counts, else after the last ".", else the whole path.
std::string decode_folder_leaf_name(std::string_view path);
// The same, splitting on the hierarchy delimiter the server reported in LIST (none: the whole
// path is the leaf).
std::string decode_folder_leaf_name(std::string_view path, std::optional<char> delimiter);

// The role of the first attribute (in the server's order) that names one; letter case ignored.
std::optional<SpecialFolder> map_special_use(const std::vector<std::string>& attributes);

}  // namespace wf::imap
