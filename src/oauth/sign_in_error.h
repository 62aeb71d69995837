// SignInError: why a browser sign-in's own steps failed (the loopback listener's wait, and
// learning who signed in), as against the token grants' OAuthError. The text is for people and
// is what the sign-in commands answer.
#pragma once

#include <string>

namespace wf::oauth {

struct SignInError {
    enum class Kind {
        Listener,         // the loopback listener could not be bound or take a connection
        TimedOut,         // no redirect came within the wait's limit
        Cancelled,        // the program is closing
        Refused,          // the provider's redirect carried an error instead of a code
        InsecureAddress,  // the user-info address would carry the token off in the clear
        Unreachable,      // the user-info request failed
        BadAnswer,        // the user-info answer does not read or names no address
    };
    Kind kind = Kind::BadAnswer;
    std::string text;
};

}  // namespace wf::oauth
