// IDLE: starting it, waiting for a report, and ending it with DONE.
#include "imap/client.h"

#include "imap/detail/idle.h"
#include "imap/detail/session_use.h"

namespace wf::imap {

using detail::ClientAccess;
using detail::debug_on;
using detail::kTarget;
using detail::Session;
using wire::Failure;

namespace {

std::string duration_text(std::chrono::milliseconds d) {
    auto ms = d.count();
    if (ms % 1000 == 0) return wf::fmt("{}s", ms / 1000);
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return wf::fmt("{}.{}s", ms / 1000, frac);
}

// A stop during the wait: the server still idles, in step with us, and is told goodbye (DONE,
// the completion of IDLE, LOGOUT and the TLS close) within the logout limit.
ImapResult<IdleEvent> stopped_waiting(Session& s, const std::string& tag) {
    const auto deadline = wire::deadline_after(s.timeouts().logout);
    s.transport().allow_farewell(deadline);
    bool ended = static_cast<bool>(s.write("DONE\r\n", deadline));
    while (ended) {
        auto r = s.read(deadline);
        if (!r) {
            ended = false;
            break;
        }
        if (auto* t = std::get_if<wire::Tagged>(&*r); t && t->tag == tag) break;
    }
    if (ended) {
        if (auto out = s.log_out(deadline); out) log::info(kTarget, "IMAP session closed");
    }
    log::debug(kTarget, "IDLE interrupted");
    return Err{ImapError::idle("IDLE wait failed: " + Failure::cancelled().description)
                   .with_cause(ImapError::Cause::Cancelled)};
}

}  // namespace

namespace detail {

bool idle_ignores(const wire::Response& r) {
    if (std::holds_alternative<wire::Continuation>(r) || std::holds_alternative<wire::Tagged>(r))
        return true;
    if (auto* u = std::get_if<wire::UntaggedStatus>(&r))
        return u->response.status == wire::Status::Ok;
    return false;
}

IdleEvent classify_idle_response(const wire::Response& r) {
    if (std::holds_alternative<wire::ExistsData>(r)) {
        log::debug(kTarget, "IDLE: new mail (EXISTS)");
        return IdleEvent::NewMail;
    }
    if (auto* recent = std::get_if<wire::RecentData>(&r); recent && recent->count > 0) {
        log::debug(kTarget, wf::fmt("IDLE: new mail (RECENT {})", recent->count));
        return IdleEvent::NewMail;
    }
    if (auto* e = std::get_if<wire::ExpungeData>(&r)) {
        log::debug(kTarget, wf::fmt("IDLE: message {} expunged", e->sequence));
        return IdleEvent::MailboxChanged;
    }
    if (auto* f = std::get_if<wire::FetchData>(&r)) {
        log::debug(kTarget, wf::fmt("IDLE: message {} flags changed", f->sequence));
        return IdleEvent::MailboxChanged;
    }
    if (debug_on())
        log::debug(kTarget, wf::fmt("IDLE: mailbox changed (other: {})", wire::describe(r)));
    return IdleEvent::MailboxChanged;
}

}  // namespace detail

ImapResult<IdleEvent> imap_idle(ImapClient& client, std::chrono::milliseconds duration) {
    // The session lives here while IDLE runs; it goes back only when IDLE ends cleanly.
    std::unique_ptr<Session> session = std::move(ClientAccess::slot(client));
    if (!session || session->broken()) return Err{ImapError::idle(kSessionUnavailable)};
    Session& s = *session;
    const auto limit = s.timeouts().command;
    auto step_text = [&](const Failure& f) {
        return f.kind == Failure::Kind::TimedOut
                   ? wf::fmt("timed out after {}", format_limit(limit))
                   : f.description;
    };

    // start: IDLE and its continuation request
    const std::string tag = s.next_tag();
    auto deadline = wire::deadline_after(limit);
    if (auto w = s.write(tag + " IDLE\r\n", deadline); !w)
        return Err{ImapError::idle("failed to initialize IDLE: " + step_text(w.error()))
                       .with_cause(detail::cause_of(w.error()))};
    std::optional<wire::Response> early;  // a report that came before the continuation
    while (true) {
        auto r = s.read(deadline);
        if (!r)
            return Err{ImapError::idle("failed to initialize IDLE: " + step_text(r.error()))
                           .with_cause(detail::cause_of(r.error()))};
        if (std::holds_alternative<wire::Continuation>(*r)) break;
        if (auto* t = std::get_if<wire::Tagged>(&*r); t && t->tag == tag) {
            std::string why = t->response.status == wire::Status::Ok
                                  ? "server completed IDLE without waiting"
                                  : detail::completion_failure(t->response).description;
            return Err{ImapError::idle("failed to initialize IDLE: " + why)};
        }
        // New mail announced between IDLE and "+" still counts: the wait must not miss it.
        if (!early && !detail::idle_ignores(*r)) early = std::move(r).value();
    }
    log::debug(kTarget, wf::fmt("IDLE started, waiting up to {}", duration_text(duration)));

    // wait
    IdleEvent event = IdleEvent::Timeout;
    std::optional<wire::StatusResponse> ended_by_server;  // the server completed IDLE itself
    if (early) {
        event = detail::classify_idle_response(*early);
    } else {
        while (true) {
            auto r = s.read(wire::deadline_after(duration), /*waiting=*/true);
            if (!r) {
                const Failure& f = r.error();
                if (f.kind == Failure::Kind::TimedOut) {
                    log::debug(kTarget, "IDLE timed out");
                    event = IdleEvent::Timeout;
                    break;
                }
                if (f.kind == Failure::Kind::Cancelled) return stopped_waiting(s, tag);
                if (f.kind == Failure::Kind::Closed) {
                    log::debug(kTarget, "IDLE manually interrupted");
                    event = IdleEvent::Timeout;
                    break;
                }
                return Err{ImapError::idle("IDLE wait failed: " + f.description)
                               .with_cause(detail::cause_of(f))};
            }
            if (auto* t = std::get_if<wire::Tagged>(&*r); t && t->tag == tag) {
                ended_by_server = std::move(t->response);  // there is no IDLE left to end
                break;
            }
            if (detail::idle_ignores(*r)) continue;  // keep-alives restart the clock
            event = detail::classify_idle_response(*r);
            break;
        }
    }
    if (ended_by_server) {
        if (ended_by_server->status != wire::Status::Ok)
            return Err{ImapError::idle("failed to exit IDLE: " +
                                       detail::completion_failure(*ended_by_server).description)};
        ClientAccess::slot(client) = std::move(session);
        log::debug(kTarget, wf::fmt("IDLE completed with event: {}", to_string(event)));
        return event;
    }

    // finish: DONE and the completion of IDLE
    deadline = wire::deadline_after(limit);
    if (auto w = s.write("DONE\r\n", deadline); !w)
        return Err{ImapError::idle("failed to exit IDLE: " + step_text(w.error()))
                       .with_cause(detail::cause_of(w.error()))};
    while (true) {
        auto r = s.read(deadline);
        if (!r)
            return Err{ImapError::idle("failed to exit IDLE: " + step_text(r.error()))
                           .with_cause(detail::cause_of(r.error()))};
        if (auto* t = std::get_if<wire::Tagged>(&*r); t && t->tag == tag) {
            if (t->response.status != wire::Status::Ok)
                return Err{ImapError::idle("failed to exit IDLE: " +
                                           detail::completion_failure(t->response).description)};
            break;
        }
    }
    ClientAccess::slot(client) = std::move(session);
    log::debug(kTarget, wf::fmt("IDLE completed with event: {}", to_string(event)));
    return event;
}

}  // namespace wf::imap
