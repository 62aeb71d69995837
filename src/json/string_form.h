// The writer's string form for bytes not yet known to be UTF-8, and the test whether a piece of
// JSON text already is in that form, so that stored JSON can be copied into an answer unread.
//
//     if (!json::append_json_string_if_utf8(out, bytes)) ...;   // out untouched: not UTF-8
//     std::size_t end = json::end_of_written_string(text, 0);   // npos: not the writer's form
//
// The writer's form (writer.h): `"` `\` and \b \t \n \f \r escaped, other bytes below 0x20 as
// \u00xx in lower-case hex, everything else, "/" and non-ASCII included, as raw UTF-8.
//
// A long answer made of many small pieces (a page of messages) is written through a
// StringSink, which stores each piece without the string's own bookkeeping:
//
//     json::StringSink sink(out);           // appends after out's current end
//     sink.literal("{\"id\":");
//     json::append_json_string_if_utf8(sink, bytes);
//     sink.finish();                        // out is now exactly what was written
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wf::json {

// Appends to a std::string through a cursor. While it is open the string is kept at its full
// capacity, the bytes past the cursor being scratch, so a piece costs one room check and a copy;
// finish() (or the destructor) cuts the string back to what was written. Until then the string
// is the sink's: change it only through the sink.
class StringSink {
  public:
    explicit StringSink(std::string& out) : out_(out) { open(); }
    ~StringSink() { finish(); }
    StringSink(const StringSink&) = delete;
    StringSink& operator=(const StringSink&) = delete;

    // Length of the string with what was written so far.
    std::size_t size() const {
        return cursor_ ? static_cast<std::size_t>(cursor_ - out_.data()) : out_.size();
    }
    // Drops what was written after the string had `size` bytes.
    void truncate(std::size_t size) {
        if (!cursor_) open();
        cursor_ = out_.data() + size;
    }

    // At least n writable bytes at the cursor; write them, then advance(count written).
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cursor_) < n) grow(n);
        return cursor_;
    }
    void advance(std::size_t n) { cursor_ += n; }

    void put(char c) {
        *room(1) = c;
        ++cursor_;
    }
    void put(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(room(s.size()), s.data(), s.size());
        cursor_ += s.size();
    }
    // A string literal, its length known where it is written.
    template <std::size_t N>
    void literal(const char (&s)[N]) {
        std::memcpy(room(N - 1), s, N - 1);
        cursor_ += N - 1;
    }

    // Ends the writing: the string holds exactly what was written and is the caller's again.
    // A later write opens the sink again after the string's end.
    void finish();

  private:
    void open();
    void grow(std::size_t n);

    std::string& out_;
    char* cursor_ = nullptr;  // null while finished
    char* end_ = nullptr;     // end of the scratch space
};

// Appends the string form of `bytes` (quotes included), as append_json_string would, when they
// are valid UTF-8, and returns true; otherwise appends nothing and returns false. One pass:
// validation and escaping together.
bool append_json_string_if_utf8(std::string& out, std::string_view bytes);
bool append_json_string_if_utf8(StringSink& out, std::string_view bytes);

// When text[at] opens a JSON string written exactly as the writer writes strings (valid UTF-8,
// no byte below 0x20, only the writer's escapes), the position just after its closing quote;
// std::string_view::npos otherwise.
std::size_t end_of_written_string(std::string_view text, std::size_t at);

}  // namespace wf::json
