// The error of MIME parsing, with its display text.
#pragma once

#include <string>
#include <utility>

namespace wf::mime {

class MimeError {
  public:
    enum class Kind {
        Parse,  // "parse error: "
    };

    MimeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static MimeError parse(std::string t) { return {Kind::Parse, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The one textual form callers log and show: the kind's prefix followed by the text.
    std::string display() const;

    friend bool operator==(const MimeError&, const MimeError&) = default;

  private:
    Kind kind_;
    std::string text_;
};

}  // namespace wf::mime
