#include "imap/flags.h"

namespace wf::imap {

EmailFlags map_imap_flags(const std::vector<std::string>& texts) {
    EmailFlags f;
    for (const auto& t : texts) {
        if (t == "Seen")
            f.seen = true;
        else if (t == "Flagged")
            f.starred = true;
        else if (t == "Answered")
            f.answered = true;
        else if (t == "Draft")
            f.draft = true;
        else if (t == "Deleted")
            f.deleted = true;
    }
    return f;
}

}  // namespace wf::imap
