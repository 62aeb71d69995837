// What every text-reader target checks besides "no crash": a reader that fails says where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "json/decode_error.h"

namespace wf::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// Every fault of a text reader carries its line (from 1) and a column within the text.
inline void require_placed(const json::DecodeError& e, std::string_view text) {
    require(e.has_position(), "a text error carries its position");
    require(e.line <= text.size() + 1 && e.column <= text.size(), "the position lies in the text");
    require(!e.message.empty(), "a text error has a message");
}

}  // namespace wf::fuzz
