// CoreError: the error of the account service and the synchronisation core. Each variant holds
// the display text of the error it wraps; its own display text puts the variant's prefix first.
#pragma once

#include <string>
#include <utility>

namespace wf::core {

class CoreError {
  public:
    enum class Kind { Storage, Imap, Smtp, Keyring, NotFound, InvalidOperation, Other };

    static CoreError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static CoreError imap(std::string t) { return {Kind::Imap, std::move(t)}; }
    static CoreError smtp(std::string t) { return {Kind::Smtp, std::move(t)}; }
    static CoreError keyring(std::string t) { return {Kind::Keyring, std::move(t)}; }
    static CoreError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static CoreError invalid_operation(std::string t) {
        return {Kind::InvalidOperation, std::move(t)};
    }
    static CoreError other(std::string t) { return {Kind::Other, std::move(t)}; }

    Kind kind() const { return kind_; }
    // The wrapped error's display text.
    const std::string& text() const { return text_; }
    // "storage: ", "IMAP: ", "SMTP: ", "keyring: ", "not found: ", "invalid operation: " or
    // nothing (Other), then the text.
    std::string display() const;

  private:
    CoreError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace wf::core
