#include "app/media_types.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "util/utf8.h"

namespace wf::app {
namespace {

struct Row {
    std::string_view extension;
    std::string_view type;
};

// Sorted by extension (byte order), generated at build time from media_types.txt.
constexpr Row kRows[] = {
#include "media_types_table.inc"
};

}  // namespace

std::string_view media_type_for_extension(std::string_view extension) {
    if (extension.empty() || !is_valid_utf8(extension)) return kOctetStream;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it =
        std::lower_bound(std::begin(kRows), std::end(kRows), lower,
                         [](const Row& r, const std::string& key) { return r.extension < key; });
    if (it == std::end(kRows) || it->extension != lower) return kOctetStream;
    return it->type;
}

std::optional<std::string_view> file_name_extension(std::string_view name) {
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::size_t media_type_table_size() {
    return std::size(kRows);
}

}  // namespace wf::app
