#include "imap/error.h"

namespace wf::imap {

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
