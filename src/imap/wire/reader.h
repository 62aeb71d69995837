// Frames the server's byte stream into responses: a line, and for each "{n}" that ends a line
// n literal bytes and the line that follows. Every line and literal has a size cap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imap/wire/failure.h"
#include "util/result.h"

namespace wf::imap::wire {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads at least one byte, or fails (end of stream: Failure::closed()). A moving wait ends
    // once nothing has come for its quiet span, counted again whenever something comes.
    virtual Result<std::size_t, Failure> read_some(char* buffer, std::size_t size, Wait wait) = 0;
};

struct ReaderLimits {
    std::size_t max_line = 16u << 20;       // one line between literals (a SEARCH of 1M UIDs fits)
    std::size_t max_literal = 128u << 20;   // one literal (a whole message)
    std::size_t max_response = 256u << 20;  // everything of one response
};

class ResponseReader {
  public:
    explicit ResponseReader(ByteSource& source, ReaderLimits limits = {});

    // One complete response without its final CRLF. A failure keeps what was read so far, so a
    // read that ran into its deadline can be resumed. An end of stream after part of a response
    // came is a closed() failure marked mid_response. A moving wait starts again with each chunk
    // that arrives.
    Result<std::string, Failure> read_response(Wait wait);
    // One CRLF-terminated line without literal handling (the greeting), at most max_bytes long.
    Result<std::string, Failure> read_line(Deadline deadline, std::size_t max_bytes);

    // Bytes received but not yet handed out.
    std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    Result<bool, Failure> fill(Wait wait, std::size_t want);
    void compact();

    ByteSource& source_;
    ReaderLimits limits_;
    std::string buffer_;
    std::vector<char> scratch_;
    std::size_t start_ = 0;  // first byte of the response being framed
    // framing state, offsets relative to start_
    std::size_t scan_ = 0;        // bytes checked so far
    std::size_t line_start_ = 0;  // start of the current line segment
    std::size_t literal_left_ = 0;
};

// The size announced by a literal marker ("{123}", "{123+}", "~{123}") ending `line`, if any.
// Returns -1 when the line does not end in a marker, -2 when the number is unreadable.
long long literal_marker_size(std::string_view line);

}  // namespace wf::imap::wire
