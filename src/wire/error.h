// WireError: a value the wire forms read but cannot use, from the front end or from a stored
// column; `text` says why, for people, and is what the answer carries.
#pragma once

#include <string>

namespace wf::wire {

struct WireError {
    enum class Kind {
        Unusable,    // read, but not a value the program can use: data that is no base64, an
                     // unknown protocol
        Missing,     // nothing is stored where a value was expected: an account's calendar
        Unreadable,  // the stored text does not read as its form
    };
    Kind kind = Kind::Unusable;
    std::string text;
};

}  // namespace wf::wire
