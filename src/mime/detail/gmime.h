// GMime ownership and header lookups shared by the parser's files. Private to src/mime.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wf::mime::detail {

// Idempotent and safe from several threads; every entry point that makes GMime objects calls it.
void init_gmime();

template <class T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// The text of a g_malloc'ed string, which is freed; empty for null.
std::string take_gchar(char* s);

// The characters of a header value from the first to the last that is not a space, tab, CR or
// LF, folding kept, encoded words not decoded, invalid UTF-8 replaced; absent for null or blank.
std::optional<std::string> raw_text(const char* value);

// The last occurrence of a header, matched without regard to letter case; null when absent.
GMimeHeader* last_header(GMimeObject* object, std::string_view name);
bool has_header(GMimeObject* object, std::string_view name);
// raw_text of the last occurrence of a header.
std::optional<std::string> last_raw(GMimeObject* object, std::string_view name);

}  // namespace wf::mime::detail
