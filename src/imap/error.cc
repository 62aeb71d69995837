#include "imap/error.h"

#include <initializer_list>
#include <string_view>

#include "util/strings.h"

namespace wf::imap {

namespace {

// A refusal without a response code whose text holds one of `words` (any letter case).
bool says_without_code(const ImapError& e, std::initializer_list<std::string_view> words) {
    if (!e.response_code().empty() || e.cause() != ImapError::Cause::Refused) return false;
    const std::string said = lower_ascii(e.text());
    for (std::string_view w : words)
        if (said.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

bool says_mailbox_exists(const ImapError& e) {
    return e.response_code() == "ALREADYEXISTS" ||
           says_without_code(e, {"already exists", "mailbox exists"});
}

bool says_mailbox_missing(const ImapError& e) {
    return e.response_code() == "NONEXISTENT" ||
           says_without_code(e, {"doesn't exist", "not found"});
}

std::string ImapError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case Kind::Connection:
            prefix = "connection error: ";
            break;
        case Kind::Authentication:
            prefix = "authentication error: ";
            break;
        case Kind::Protocol:
            prefix = "protocol error: ";
            break;
        case Kind::No:
            prefix = "IMAP NO: ";
            break;
        case Kind::Bad:
            prefix = "IMAP BAD: ";
            break;
        case Kind::Tls:
            prefix = "TLS error: ";
            break;
        case Kind::Parse:
            prefix = "parse error: ";
            break;
        case Kind::Idle:
            prefix = "idle error: ";
            break;
        case Kind::Timeout:
            return "operation timed out";
    }
    return prefix + text_;
}

}  // namespace wf::imap
