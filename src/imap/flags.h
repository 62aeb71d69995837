// IMAP flag texts to the flags the store keeps.
#pragma once

#include <string>
#include <vector>

#include "model/email.h"

namespace wf::imap {

// Flag texts (see flag_text) to the five stored flags; exact, case-sensitive.
EmailFlags map_imap_flags(const std::vector<std::string>& flag_texts);

}  // namespace wf::imap
