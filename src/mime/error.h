// The error of the MIME library: a message that does not parse, one that cannot be built as
// asked, a file given to it that it cannot take, an attachment it could not write out.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace wf::mime {

class MimeError {
  public:
    enum class Kind {
        Parse,       // "parse error: "
        Build,       // the message cannot be built: an address, a header value, no recipient
        Attachment,  // a file given with a message does not decode or names an unusable id
        Write,       // an attachment could not be written out: no such part, the file refused
    };

    MimeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static MimeError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
    static MimeError build(std::string t) { return {Kind::Build, std::move(t)}; }
    static MimeError attachment(std::string t) { return {Kind::Attachment, std::move(t)}; }
    static MimeError write(std::string t) { return {Kind::Write, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The one textual form callers log and show: the kind's prefix followed by the text (only a
    // parse error has one).
    std::string display() const;

    friend bool operator==(const MimeError&, const MimeError&) = default;

  private:
    Kind kind_;
    std::string text_;
};

// Writes display(), for logs and test messages.
std::ostream& operator<<(std::ostream& out, const MimeError& error);

}  // namespace wf::mime
