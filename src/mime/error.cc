#include "mime/error.h"

namespace wf::mime {

std::string MimeError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case Kind::Parse:
            prefix = "parse error: ";
            break;
    }
    return prefix + text_;
}

}  // namespace wf::mime
