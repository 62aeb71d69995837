#include <array>

#include "core/avatars/avatars.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::core::avatars {

namespace {

constexpr std::array<std::string_view, 15> kPalette = {
    "#4a90d9", "#e74c3c", "#2ecc71", "#f39c12", "#9b59b6", "#1abc9c", "#e67e22", "#3498db",
    "#e91e63", "#00bcd4", "#8bc34a", "#ff5722", "#607d8b", "#795548", "#673ab7"};

// The first character of a word (one UTF-8 sequence, a malformed byte alone).
std::string_view first_character(std::string_view word) {
    std::size_t n = utf8_sequence_length(word);
    return word.substr(0, n == 0 ? 1 : n);
}

}  // namespace

std::string avatar_color_for(std::string_view text) {
    std::uint32_t h = 0;
    for (unsigned char c : text) h = h * 31u + c;
    return std::string(kPalette[h % kPalette.size()]);
}

std::string compute_initials(const std::optional<std::string>& name, std::string_view email) {
    std::string_view source = name ? std::string_view(*name) : email;
    std::string initials;
    int words = 0;
    while (words < 2) {
        source = trim_start_unicode_whitespace(source);
        if (source.empty()) break;
        initials += first_character(source);
        ++words;
        std::size_t end = find_unicode_whitespace(source);
        if (end == std::string_view::npos) break;
        source.remove_prefix(end);
    }
    return to_upper_unicode(initials);
}

}  // namespace wf::core::avatars
