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

// The engine's failure as our error; the lock error and a full file system keep their kinds.
SearchError engine_error(const Xapian::Error& e);
// The engine's failure of a write to the index in `dir` (a commit, an open that writes).
SearchError write_error(const std::filesystem::path& dir, const Xapian::Error& e);
// A failed system call of our own on the index's files (an Index error).
SearchError os_error(int errnum);

// The term of a field's value: prefix + value.
std::string term(std::string_view prefix, std::string_view value);

}  // namespace detail
}  // namespace wf::search
