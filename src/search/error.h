// SearchError: the one error of the search index, with the display texts callers log or pass on.
#pragma once

#include <string>
#include <string_view>

namespace wf::search {

// The engine's name as error texts and log lines show it.
inline constexpr std::string_view kEngineName = "xapian";

class SearchError {
  public:
    enum class Kind {
        Engine,      // the engine failed: "xapian error: " + its description
        QueryParse,  // "query parse error: " + the cause
        Directory,   // the index directory could not be opened: "directory error: " + the cause
        Index,       // a failure of our own: "index error: " + the message
    };

    static SearchError engine(std::string message) { return {Kind::Engine, std::move(message)}; }
    // Another handle (in this process or another) holds the index's one writer lock.
    static SearchError writer_locked(std::string message) {
        SearchError e{Kind::Engine, std::move(message)};
        e.writer_locked_ = true;
        return e;
    }
    static SearchError query_parse(std::string message) {
        return {Kind::QueryParse, std::move(message)};
    }
    static SearchError directory(std::string message) {
        return {Kind::Directory, std::move(message)};
    }
    static SearchError index(std::string message) { return {Kind::Index, std::move(message)}; }
    // The file system has no room left for the index (ENOSPC, or the user's quota).
    static SearchError no_space(Kind kind, std::string message) {
        SearchError e{kind, std::move(message)};
        e.no_space_ = true;
        return e;
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // True for the engine's lock error: trying again once the other writer is gone may work.
    bool is_writer_locked() const { return writer_locked_; }
    // True when a write failed for want of room: it works again once room is made.
    bool is_no_space() const { return no_space_; }
    std::string display() const;

  private:
    SearchError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    bool writer_locked_ = false;
    bool no_space_ = false;
};

// True for the operating system's errors that say the file system (or the quota) is full.
bool is_no_space_errno(int errnum);

// The message of the Index error that a read-only handle answers to every change.
inline constexpr std::string_view kReadOnlyMessage = "index opened in read-only mode";

}  // namespace wf::search
