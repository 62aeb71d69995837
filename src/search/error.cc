#include "search/error.h"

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
