// The handle's inside: the engine's reader and (when writable) writer. Private to src/search.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "search/error.h"
#include "search/index.h"

namespace wf::search {

struct SearchIndex::Impl {
    std::filesystem::path dir;
    Xapian::Database reader;
    std::optional<Xapian::WritableDatabase> writer;
    bool rebuilt = false;
    std::uint64_t uncommitted_terms = 0;  // see uncommitted_terms()
    std::string term_buffer;              // reused for each term of the documents written
};

namespace detail {

// The engine's failure as our error; the lock error keeps its kind.
SearchError engine_error(const Xapian::Error& e);

// The term of a field's value: prefix + value.
std::string term(std::string_view prefix, std::string_view value);

}  // namespace detail
}  // namespace wf::search
