// Builds command lines: raw tokens, quoted strings and synchronising literals. The tag is put
// in front when the command is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/wire/failure.h"
#include "util/result.h"

namespace wf::imap::wire {

// "validate: invalid character in input: 'X'" for the first CR or LF (LF first) in text.
std::optional<Failure> refuse_line_breaks(std::string_view text);

// "\"" + text with "\" and "\"" escaped + "\"". Refuses CR and LF.
Result<std::string, Failure> quote(std::string_view text);

struct Command {
    // Text to send up to each literal; the text of piece i ends with "{n}" when literal i follows.
    struct Piece {
        std::string text;
        std::string_view literal;  // points at the caller's bytes, which outlive the command
        bool has_literal = false;
    };
    std::vector<Piece> pieces;
    // What a log line may show: secret arguments replaced.
    std::string loggable;
};

class CommandBuilder {
  public:
    explicit CommandBuilder(std::string_view verb);

    // A token sent unchanged (a UID set, a flag query, a search key). Refuses CR and LF.
    CommandBuilder& raw(std::string_view token);
    // A quoted string. Refuses CR and LF.
    CommandBuilder& quoted(std::string_view text);
    // A quoted string that logs as "<secret>".
    CommandBuilder& secret_quoted(std::string_view text);
    // A synchronising literal: "{n}", then the bytes after the server's continuation request.
    CommandBuilder& literal(std::string_view bytes);

    // The command, or the first refusal.
    Result<Command, Failure> build();

  private:
    void space();
    Command command_;
    std::optional<Failure> refused_;
};

}  // namespace wf::imap::wire
