// Base64 in lines of 76 characters, each ended by CRLF: the body of every base64 part the
// outgoing builder writes. The processor's vector units do the full lines where it has them; the
// portable encoder does the rest and is the reference the others must match byte for byte.
// Private to src/mime.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf::mime::detail {

// Ordered from slowest to fastest.
enum class Base64Encoder { Portable, Ssse3, Avx2 };

// Whether this processor runs the encoder.
bool base64_encoder_runs_here(Base64Encoder encoder);

// The encoder append_base64_lines uses: the fastest this processor runs, at most `fastest`.
// Tests lower it so every encoder's output is checked on any machine that runs it.
void limit_base64_encoder(Base64Encoder fastest);
Base64Encoder chosen_base64_encoder();

// The size of the lines for n bytes.
constexpr std::size_t base64_lines_size(std::size_t n) {
    return n / 57 * 78 + (n % 57 ? (n % 57 + 2) / 3 * 4 + 2 : 0);
}

// Appends the lines for `bytes` with the chosen encoder, or with `encoder` (or the fastest this
// processor runs, when it lacks that one).
void append_base64_lines(std::string& out, std::string_view bytes);
void append_base64_lines(std::string& out, std::string_view bytes, Base64Encoder encoder);

}  // namespace wf::mime::detail
