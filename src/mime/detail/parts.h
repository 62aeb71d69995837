// The parts of a parsed message in document order, each with its decoded body. Private to
// src/mime.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::mime::detail {

enum class BodyKind { Text, Html, Bytes, InlineBytes, Message, Multipart };

struct Part {
    GMimeObject* object = nullptr;  // owned by the message
    bool has_content_type = false;
    std::string media_type;  // as written
    std::string subtype;     // as written; empty when missing
    std::optional<std::string> content_id;
    BodyKind kind = BodyKind::Bytes;
    std::string body;  // decoded: UTF-8 text, or bytes
    std::uint64_t message_length = 0;
    bool attachment_disposition = false;
    // A Content-Disposition "filename" or Content-Type "name": the part is a file to its reader.
    bool named = false;
    // The index of the multipart that holds this part, -1 for the top; and this part's place
    // among its siblings.
    int parent = -1;
    int position = 0;
};

// Whether a Content-Type value starts with type "/" subtype, each an RFC 2045 token, comments
// and folding allowed around them; what follows is not judged.
bool is_valid_content_type(std::string_view value);

// What collect_parts reads of each part: its decoded body too, or only what it is (its body
// left in the parser's stream, its size and an attached message's length unknown).
enum class PartBodies { Decoded, Left };

// Appends object and, depth first, the parts inside it; an attached message counts as one part.
// Bounded: nothing deeper than 64 levels below the first call, nothing once more than 10,000
// parts are collected.
void collect_parts(GMimeObject* object, std::vector<Part>& out, int depth = 0,
                   PartBodies bodies = PartBodies::Decoded, int parent = -1, int position = 0);

inline bool is_bytes(const Part& p) {
    return p.kind == BodyKind::Bytes || p.kind == BodyKind::InlineBytes;
}

}  // namespace wf::mime::detail
