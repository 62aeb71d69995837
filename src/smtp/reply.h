// Reading a server's replies: lines split off the received bytes, multi-line replies assembled
// (RFC 5321 4.2), and the extensions an EHLO reply announces. Kept apart from the connection so
// that every byte a server can send reaches it in tests and fuzzing alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wf::smtp {

inline constexpr std::size_t kMaxReplyLine = 8192;
inline constexpr std::size_t kMaxReplyLines = 200;

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // texts after the code and separator
    std::string text() const;        // the lines joined by LF
    bool positive() const { return code >= 200 && code < 400; }
};

// The next line of `received` (up to LF, one CR before it dropped), taken off the front; none
// while no LF has arrived.
std::optional<std::string> take_reply_line(std::string& received);

// Builds one reply from its lines. add() answers whether the reply is complete, or the text of
// what is wrong with the line ("malformed reply line: ...", "reply lines with differing codes",
// "reply too long").
class ReplyAssembler {
  public:
    struct Step {
        bool complete = false;
        std::string error;  // empty: the line was read
    };
    Step add(std::string_view line);
    Reply take();

  private:
    Reply reply_;
};

struct EhloExtensions {
    std::set<std::string> keywords;            // upper-cased
    std::vector<std::string> auth_mechanisms;  // as announced after AUTH, upper-cased
    // SIZE (RFC 1870): the largest message the server takes, in bytes; 0 when it names no fixed
    // limit (a bare SIZE, or a number that does not read); none when it does not offer SIZE.
    std::optional<std::uint64_t> size_limit;
};
EhloExtensions read_ehlo_extensions(const Reply& reply);

}  // namespace wf::smtp
