#include "core/core_error.h"

namespace wf::core {

std::string CoreError::display() const {
    switch (kind_) {
        case Kind::Storage:
            return "storage: " + text_;
        case Kind::Imap:
            return "IMAP: " + text_;
        case Kind::Smtp:
            return "SMTP: " + text_;
        case Kind::Keyring:
            return "keyring: " + text_;
        case Kind::NotFound:
            return "not found: " + text_;
        case Kind::InvalidOperation:
            return "invalid operation: " + text_;
        case Kind::Other:
            return text_;
    }
    return text_;
}

}  // namespace wf::core
