// The media type of a file, guessed from its name's extension.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace wf::app {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The first media type listed for the extension (compared without regard to ASCII case), or
// application/octet-stream for no extension, one that is not UTF-8 or one not in the table.
std::string_view media_type_for_extension(std::string_view extension);

// The extension of a file name: the text after its last dot, unless the name merely begins with
// that dot (".profile" has none); none for "" and "..".
std::optional<std::string_view> file_name_extension(std::string_view file_name);

// Number of extensions in the table.
std::size_t media_type_table_size();

}  // namespace wf::app
