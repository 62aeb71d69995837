#include "imap/detail/session.h"

#include "imap/wire/parser.h"
#include "util/strings.h"

namespace wf::imap {

std::string format_limit(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return wf::fmt("{}s", ms / 1000);
    return wf::fmt("{}ms", ms);
}

}  // namespace wf::imap

namespace wf::imap::detail {

using wire::Failure;

namespace {
constexpr std::chrono::milliseconds kFarewellAfterStop{500};
}  // namespace

Session::Session(std::unique_ptr<WireTransport> transport, ImapTimeouts timeouts)
    : transport_(std::move(transport)), reader_(*transport_), timeouts_(timeouts) {}

Session::~Session() {
    transport_->close();
}

void Session::mark_broken() {
    broken_ = true;
    transport_->close();
}

Result<void, Failure> Session::log_out(wire::Deadline deadline) {
    if (broken_) return Err{Failure::closed()};
    // After a stop request the goodbye is shorter still: a pool of sessions to a server gone
    // silent must not hold up the end of the program.
    if (transport_->interrupted())
        deadline = std::min(deadline, wire::deadline_after(kFarewellAfterStop));
    transport_->allow_farewell(deadline);
    const auto command = wire::CommandBuilder("LOGOUT").build();
    auto done = execute(*command, deadline, [](wire::Response&&) {});
    if (!broken_) transport_->close_gracefully(deadline);
    broken_ = true;  // nothing more goes over this connection
    transport_->close();
    if (!done) return Err{std::move(done).error()};
    return {};
}

std::string Session::next_tag() {
    return wf::fmt("a{}", ++tag_counter_);
}

void Session::note_capabilities(const wire::Response& response) {
    if (auto* cap = std::get_if<wire::CapabilityData>(&response)) {
        capabilities_ = cap->names;
        return;
    }
    const wire::StatusResponse* status = nullptr;
    if (auto* t = std::get_if<wire::Tagged>(&response)) status = &t->response;
    if (auto* u = std::get_if<wire::UntaggedStatus>(&response)) status = &u->response;
    if (status && status->code && status->code->name == "CAPABILITY")
        capabilities_ = status->code->words();
}

Result<wire::Response, Failure> Session::read(wire::Wait wait, bool waiting) {
    if (broken_) return Err{Failure::closed()};
    // Responses already buffered do not extend a command past a fixed deadline.
    auto frame =
        !wait.moving() && wait.until != wire::kNoDeadline && wire::Clock::now() >= wait.until
            ? Result<std::string, Failure>(Err{Failure::timed_out()})
            : reader_.read_response(wait);
    if (!frame) {
        Failure f = std::move(frame).error();
        const bool wait_ended =
            f.kind == Failure::Kind::TimedOut || f.kind == Failure::Kind::Cancelled;
        if (f.breaks_session() && !(waiting && wait_ended)) mark_broken();
        return Err{std::move(f)};
    }
    auto parsed = wire::parse_response(*frame);
    if (!parsed) {
        mark_broken();
        return Err{Failure{Failure::Kind::Parse, "parse: " + parsed.error().message}};
    }
    note_capabilities(*parsed);
    return std::move(parsed).value();
}

Result<void, Failure> Session::write(std::string_view bytes, wire::Wait wait) {
    if (broken_) return Err{Failure::closed()};
    return checked(transport_->write_all(bytes, wait.next()));
}

Failure completion_failure(const wire::StatusResponse& completion) {
    Failure f = completion.status == wire::Status::No
                    ? Failure{Failure::Kind::No, "no response: " + completion.full_text}
                    : Failure{Failure::Kind::Bad, "bad response: " + completion.full_text};
    if (completion.code) f.code = completion.code->name;
    return f;
}

Result<wire::StatusResponse, Failure> Session::execute(const wire::Command& command,
                                                       wire::Wait wait, const Handler& on_untagged,
                                                       const std::function<void()>& once_sent) {
    if (broken_) return Err{Failure::closed()};
    const std::string tag = next_tag();
    std::string line = tag + ' ';
    for (std::size_t i = 0; i < command.pieces.size(); ++i) {
        const auto& piece = command.pieces[i];
        line += piece.text;
        if (!piece.has_literal) continue;
        line += "\r\n";
        WF_TRY_VOID(write(line, wait));
        line.clear();
        // A synchronising literal: the server must ask for it first.
        while (true) {
            WF_TRY(auto response, read(wait));
            if (std::holds_alternative<wire::Continuation>(response)) break;
            if (auto* t = std::get_if<wire::Tagged>(&response); t && t->tag == tag) {
                Failure f = t->response.status == wire::Status::Ok
                                ? Failure{Failure::Kind::Parse,
                                          "parse: command completed before its literal was sent"}
                                : completion_failure(t->response);
                f.before_continuation = true;
                if (f.kind == Failure::Kind::Parse) mark_broken();
                return Err{std::move(f)};
            }
            on_untagged(std::move(response));
        }
        WF_TRY_VOID(write(piece.literal, wait));
    }
    line += "\r\n";
    WF_TRY_VOID(write(line, wait));
    if (once_sent) {
        // The caller's work is not the server's delay: the answer's limit starts after it.
        const wire::Deadline began = wire::Clock::now();
        once_sent();
        const auto took = wire::Clock::now() - began;
        if (!wait.moving())
            wait.until =
                wait.until < wire::kNoDeadline - took ? wait.until + took : wire::kNoDeadline;
    }
    // A moving wait lets the answer take as long as it keeps arriving; status lines alone are
    // no answer, so a server that only chatters still runs out of time.
    wire::Deadline answered_at = wire::Clock::now();
    while (true) {
        auto response = read(wait);
        if (!response) {
            Failure f = std::move(response).error();
            f.after_send = true;
            return Err{std::move(f)};
        }
        if (wait.moving()) {
            if (!std::holds_alternative<wire::UntaggedStatus>(*response)) {
                answered_at = wire::Clock::now();
            } else if (wire::Clock::now() - answered_at >= wait.quiet) {
                mark_broken();  // the rest of the answer would still come
                Failure f = Failure::timed_out();
                f.after_send = true;
                return Err{std::move(f)};
            }
        }
        if (auto* t = std::get_if<wire::Tagged>(&*response); t && t->tag == tag) {
            if (t->response.status == wire::Status::Ok) return std::move(t->response);
            Failure f = completion_failure(t->response);
            f.after_send = true;
            return Err{std::move(f)};
        }
        on_untagged(std::move(response).value());
    }
}

}  // namespace wf::imap::detail
