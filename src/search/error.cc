#include "search/error.h"

#include <cerrno>

namespace wf::search {

std::string SearchError::display() const {
    switch (kind_) {
        case Kind::Engine:
            return std::string(kEngineName) + " error: " + message_;
        case Kind::QueryParse:
            return "query parse error: " + message_;
        case Kind::Directory:
            return "directory error: " + message_;
        case Kind::Index:
            return "index error: " + message_;
    }
    return message_;
}

}  // namespace wf::search

namespace wf::search {

bool is_no_space_errno(int errnum) {
    return errnum == ENOSPC || errnum == EDQUOT;
}

}  // namespace wf::search
