#include "mime/error.h"

#include <ostream>

namespace wf::mime {

std::string MimeError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case Kind::Parse:
            prefix = "parse error: ";
            break;
        case Kind::Build:
        case Kind::Attachment:
        case Kind::Write:
            break;
    }
    return prefix + text_;
}

std::ostream& operator<<(std::ostream& out, const MimeError& error) {
    return out << error.display();
}

}  // namespace wf::mime
