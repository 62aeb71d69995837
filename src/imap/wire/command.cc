#include "imap/wire/command.h"

#include "util/strings.h"

namespace wf::imap::wire {

std::optional<Failure> refuse_line_breaks(std::string_view text) {
    for (char bad : {'\n', '\r'}) {
        if (text.find(bad) != std::string_view::npos) {
            return Failure{Failure::Kind::Validate,
                           wf::fmt("validate: invalid character in input: '{}'", bad)};
        }
    }
    return std::nullopt;
}

Result<std::string, Failure> quote(std::string_view text) {
    if (auto refused = refuse_line_breaks(text)) return Err{std::move(*refused)};
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

CommandBuilder::CommandBuilder(std::string_view verb) {
    command_.pieces.push_back({std::string(verb), {}, false});
    command_.loggable = std::string(verb);
}

void CommandBuilder::space() {
    command_.pieces.back().text += ' ';
    command_.loggable += ' ';
}

CommandBuilder& CommandBuilder::raw(std::string_view token) {
    if (refused_) return *this;
    if (auto refused = refuse_line_breaks(token)) {
        refused_ = std::move(refused);
        return *this;
    }
    space();
    command_.pieces.back().text += token;
    command_.loggable += token;
    return *this;
}

CommandBuilder& CommandBuilder::quoted(std::string_view text) {
    if (refused_) return *this;
    auto q = quote(text);
    if (!q) {
        refused_ = std::move(q).error();
        return *this;
    }
    space();
    command_.pieces.back().text += *q;
    command_.loggable += *q;
    return *this;
}

CommandBuilder& CommandBuilder::secret_quoted(std::string_view text) {
    if (refused_) return *this;
    auto q = quote(text);
    if (!q) {
        refused_ = std::move(q).error();
        return *this;
    }
    space();
    command_.pieces.back().text += *q;
    command_.loggable += "<secret>";
    return *this;
}

CommandBuilder& CommandBuilder::literal(std::string_view bytes) {
    if (refused_) return *this;
    space();
    std::string marker = wf::fmt("{{}}", bytes.size());
    command_.pieces.back().text += marker;
    command_.pieces.back().literal = bytes;
    command_.pieces.back().has_literal = true;
    command_.loggable += marker;
    command_.pieces.push_back({std::string(), {}, false});
    return *this;
}

Result<Command, Failure> CommandBuilder::build() {
    if (refused_) return Err{std::move(*refused_)};
    return std::move(command_);
}

}  // namespace wf::imap::wire
