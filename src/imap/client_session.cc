// Connecting and logging in (TLS, STARTTLS, greeting, LOGIN or XOAUTH2), capabilities, logout
// and ID.
#include "imap/client.h"

#include <algorithm>

#include "imap/detail/session_use.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace wf::imap {

using detail::ClientAccess;
using detail::debug_on;
using detail::kTarget;
using detail::protocol_error;
using detail::run;
using detail::Session;
using detail::session_unavailable;
using detail::SessionUse;
using detail::trim_ws;
using wire::CommandBuilder;
using wire::Failure;

namespace {

ImapError tls_failure(const Failure& f, const ImapConfig& config, const ImapTimeouts& t) {
    using C = ImapError::Cause;
    if (f.kind == Failure::Kind::TimedOut)
        return ImapError::tls(wf::fmt("TLS handshake with {} timed out after {}", config.host,
                                      format_limit(t.handshake)))
            .with_cause(C::TimedOut)
            .with_limit(t.handshake);
    if (f.kind == Failure::Kind::Cancelled)
        return ImapError::tls(f.description).with_cause(C::Cancelled);
    switch (f.tls_fault) {
        case Failure::TlsFault::CertificateName:
            return ImapError::tls(f.description).with_cause(C::CertificateName);
        case Failure::TlsFault::CertificateUntrusted:
            return ImapError::tls(f.description).with_cause(C::CertificateUntrusted);
        case Failure::TlsFault::NotTls:
            return ImapError::tls(f.description).with_cause(C::ExpectsPlainText);
        case Failure::TlsFault::None:
            break;
    }
    return ImapError::tls(f.description).with_cause(C::Tls);
}

Result<void, ImapError> secure(Session& s, const ImapConfig& config, const ImapTimeouts& t) {
    if (config.accept_invalid_certs)
        log::warn(kTarget, wf::fmt("TLS certificate checks are off for {} (accept_invalid_certs)",
                                   config.host));
    auto r = s.transport().handshake({config.host, config.accept_invalid_certs},
                                     wire::deadline_after(t.handshake));
    if (!r) return Err{tls_failure(r.error(), config, t)};
    log::debug(kTarget, wf::fmt("IMAP TLS established with {}", config.host));
    return {};
}

constexpr std::size_t kMaxGreeting = 8192;

// The greeting line. A plain-text start (STARTTLS or none) that has heard nothing for a while
// asks whether the port expects TLS from the first byte: such a port waits for the client's
// hello in silence, where a greeting would have come long ago. Asked once, on a connection of
// its own, while this one's greeting may still arrive.
Result<Result<std::string, Failure>, ImapError> greeting_line(Session& s,
                                                              const ImapConfig& config) {
    const auto deadline = wire::deadline_after(s.timeouts().greeting);
    if (s.transport().secure()) return s.reader().read_line(deadline, kMaxGreeting);
    auto line = s.reader().read_line(
        std::min(wire::deadline_after(s.timeouts().silent_greeting), deadline), kMaxGreeting);
    if (line || line.error().kind != Failure::Kind::TimedOut) return line;
    // Part of a greeting came, or the probe finds no TLS: the rest may still come.
    if (s.reader().buffered() == 0 &&
        net::answers_tls_at_once(config.host, config.port,
                                 {config.host, config.accept_invalid_certs},
                                 std::min(wire::deadline_after(s.timeouts().handshake), deadline)))
        return Err{
            ImapError::tls(
                wf::fmt("the server on port {} began with TLS and sent no greeting", config.port))
                .with_cause(ImapError::Cause::ExpectsTls)};
    return s.reader().read_line(deadline, kMaxGreeting);
}

Result<void, ImapError> read_greeting(Session& s, const ImapConfig& config) {
    WF_TRY(auto line, greeting_line(s, config));
    std::string text;
    if (line) {
        text = *line;
    } else if (line.error().kind == Failure::Kind::Limit) {
        return Err{
            ImapError::connection(wf::fmt("IMAP greeting longer than {} bytes", kMaxGreeting))
                .with_cause(ImapError::Cause::Unknown)};
    }
    // A silent, closed or failing server ends the greeting; the login then reports it.
    log::debug(kTarget, wf::fmt("IMAP greeting: {}", trim_ws(wf::repair_utf8(text))));
    return {};
}

Result<void, ImapError> starttls(Session& s, const ImapConfig& config, const ImapTimeouts& t) {
    auto deadline = wire::deadline_after(t.login);
    auto command = CommandBuilder("STARTTLS").build();
    auto r = s.execute(*command, deadline, [](wire::Response&&) {});
    if (!r) {
        if (r.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::tls(wf::fmt("STARTTLS with {} timed out after {}", config.host,
                                              format_limit(t.login)))
                           .with_cause(ImapError::Cause::TimedOut)
                           .with_limit(t.login)};
        return Err{ImapError::tls("STARTTLS failed: " + r.error().description)
                       .with_cause(detail::cause_of(r.error()))};
    }
    // Anything the server sent after its OK would be read as if it came over TLS.
    if (s.reader().buffered() > 0)
        return Err{ImapError::tls("STARTTLS failed: the server sent data before the TLS handshake")
                       .with_cause(ImapError::Cause::Tls)};
    return secure(s, config, t);
}

// Why the server refused a login, by the response code of its NO or BAD (RFC 5530). No code, and
// a code that says nothing of the cause, refuse the credentials.
ImapError::Cause login_refusal(const Failure& f) {
    using C = ImapError::Cause;
    struct Meaning {
        std::string_view code;
        C cause;
    };
    static constexpr Meaning kMeanings[] = {
        {"AUTHENTICATIONFAILED", C::Refused},
        // No other identity is ever asked for: the one given may not be used.
        {"AUTHORIZATIONFAILED", C::Refused},
        {"EXPIRED", C::CredentialsExpired},
        {"PRIVACYREQUIRED", C::EncryptionRequired},
        {"CONTACTADMIN", C::NotPermitted},
        {"NOPERM", C::NotPermitted},
        {"UNAVAILABLE", C::Unavailable},
        {"INUSE", C::Unavailable},
        {"LIMIT", C::Unavailable},
        {"SERVERBUG", C::Unavailable},
    };
    for (const Meaning& m : kMeanings)
        if (f.code == m.code) return m.cause;
    return C::Refused;
}

Result<wire::StatusResponse, Failure> authenticate_xoauth2(Session& s, std::string_view xoauth2,
                                                           wire::Deadline deadline) {
    std::string tag = s.next_tag();
    WF_TRY_VOID(s.write(tag + " AUTHENTICATE XOAUTH2\r\n", deadline));
    bool sent_token = false;
    while (true) {
        WF_TRY(auto response, s.read(deadline));
        if (std::holds_alternative<wire::Continuation>(response)) {
            // The first challenge gets the token; a later one carries the server's error
            // details and gets an empty answer, after which the server completes with NO.
            std::string answer = sent_token ? std::string() : wf::base64_encode(xoauth2);
            sent_token = true;
            WF_TRY_VOID(s.write(answer + "\r\n", deadline));
            continue;
        }
        if (auto* t = std::get_if<wire::Tagged>(&response); t && t->tag == tag) {
            if (t->response.status == wire::Status::Ok) return std::move(t->response);
            return Err{detail::completion_failure(t->response)};
        }
    }
}

}  // namespace

ImapResult<ImapClient> imap_connect_login(const ImapConfig& config, Credentials credentials,
                                          const ImapTimeouts& timeouts, std::stop_token stop) {
    const bool oauth = credentials.kind == Credentials::Kind::OAuth2;
    log::info(kTarget, wf::fmt("IMAP connecting to {}:{} (user: {})", config.host, config.port,
                               config.username));
    if (oauth && config.security == Security::None)
        return Err{ImapError::authentication(
            "XOAUTH2 refused: an access token is never sent over an unencrypted connection")};
    if (!oauth) {
        // Refused before anything goes out: a line break would end the command early.
        for (std::string_view value :
             {std::string_view(config.username), std::string_view(credentials.secret)})
            if (auto refused = wire::refuse_line_breaks(value))
                return Err{ImapError::authentication(refused->description)};
    }

    auto transport = std::make_unique<detail::WireTransport>();
    auto stop_link = std::make_unique<detail::StopLink>(std::move(stop), transport->interruptor());
    auto connected =
        transport->connect(config.host, config.port, wire::deadline_after(timeouts.connect));
    if (!connected) {
        if (connected.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::connection(wf::fmt("TCP connect to {}:{} timed out after {}",
                                                     config.host, config.port,
                                                     format_limit(timeouts.connect)))
                           .with_cause(ImapError::Cause::TimedOut)
                           .with_limit(timeouts.connect)};
        return Err{ImapError::connection(wf::fmt("TCP connect to {}:{} failed: {}", config.host,
                                                 config.port, connected.error().description))
                       .with_cause(detail::cause_of(connected.error()))};
    }
    log::debug(kTarget, wf::fmt("IMAP TCP connected to {}:{}", config.host, config.port));

    auto session = std::make_unique<Session>(std::move(transport), timeouts);
    switch (config.security) {
        case Security::Tls:
            WF_TRY_VOID(secure(*session, config, timeouts));
            WF_TRY_VOID(read_greeting(*session, config));
            break;
        case Security::StartTls:
            WF_TRY_VOID(read_greeting(*session, config));
            WF_TRY_VOID(starttls(*session, config, timeouts));
            break;
        case Security::None:
            log::warn(kTarget, wf::fmt("IMAP connection to {}:{} is not encrypted (security None)",
                                       config.host, config.port));
            WF_TRY_VOID(read_greeting(*session, config));
            break;
    }

    // What was announced before the login (over plain text, before STARTTLS) may differ from
    // what the logged-in session offers, or may not even come from the server.
    session->forget_capabilities();
    log::debug(kTarget, wf::fmt("IMAP authenticating via {} as {}", oauth ? "XOAUTH2" : "password",
                                config.username));
    auto deadline = wire::deadline_after(timeouts.login);
    Result<wire::StatusResponse, Failure> login =
        oauth ? authenticate_xoauth2(*session, credentials.secret, deadline)
              : [&]() -> Result<wire::StatusResponse, Failure> {
        auto command = CommandBuilder("LOGIN")
                           .quoted(config.username)
                           .secret_quoted(credentials.secret)
                           .build();
        if (!command) return Err{std::move(command).error()};
        return session->execute(*command, deadline, [](wire::Response&&) {});
    }();
    credentials.secret.assign(credentials.secret.size(), '\0');
    if (!login) {
        if (login.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::authentication(
                           wf::fmt(oauth ? "IMAP XOAUTH2 auth timed out after {} for {}"
                                         : "IMAP login timed out after {} for {}",
                                   format_limit(timeouts.login), config.username))
                           .with_cause(ImapError::Cause::TimedOut)
                           .with_limit(timeouts.login)};
        // Only the server's NO or BAD refuses the credentials, and not every one of them does; a
        // connection lost or cut off during the login is a network failure under the login's
        // name.
        const Failure& f = login.error();
        const bool answered = f.kind == Failure::Kind::No || f.kind == Failure::Kind::Bad;
        return Err{ImapError::authentication(f.description)
                       .with_cause(answered ? login_refusal(f) : detail::cause_of(f))};
    }
    log::info(kTarget, wf::fmt("IMAP session established for {} ({}:{})", config.username,
                               config.host, config.port));
    return ClientAccess::make(std::move(session), std::move(stop_link));
}

ImapResult<ImapCapabilities> imap_capabilities(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    std::vector<std::string> names;
    auto done = run(use, CommandBuilder("CAPABILITY").build(), [&](wire::Response&& r) {
        if (auto* c = std::get_if<wire::CapabilityData>(&r))
            names.insert(names.end(), c->names.begin(), c->names.end());
    });
    // A NO or BAD, or a server that closes between two responses once the command went out,
    // leaves what was announced before it. A response cut off by the close, or a command that
    // could not be written, is a failure.
    if (!done) {
        const Failure& f = done.error();
        bool answered = f.kind == Failure::Kind::No || f.kind == Failure::Kind::Bad ||
                        (f.closed_cleanly() && f.after_send);
        if (!answered) return Err{protocol_error(use, f, "imap_capabilities")};
    }
    ImapCapabilities c = capabilities_from_names(names);
    if (debug_on())
        log::debug(kTarget, wf::fmt("server capabilities: IDLE={} CONDSTORE={} QRESYNC={} MOVE={} "
                                    "COMPRESS={} SORT={} THREAD={} NAMESPACE={} ID={} ESEARCH={} "
                                    "LITERAL+={} SASL-IR={} SPECIAL-USE={} GMAIL={}",
                                    c.idle, c.condstore, c.qresync, c.move, c.compress, c.sort,
                                    c.thread, c.namespace_, c.id, c.esearch, c.literal_plus,
                                    c.sasl_ir, c.special_use, c.gmail_extensions));
    return c;
}

ImapResult<void> imap_logout(ImapClient& client) {
    std::unique_ptr<Session> session = std::move(ClientAccess::slot(client));
    if (!session) return {};
    if (session->broken()) return {};  // already closed by an earlier failure
    const auto limit = session->timeouts().logout;
    auto done = session->log_out(wire::deadline_after(limit));
    if (!done) {
        if (done.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::protocol(
                wf::fmt("imap_logout timed out after {}", format_limit(limit)))};
        return Err{ImapError::protocol(done.error().description)};
    }
    session.reset();
    log::info(kTarget, "IMAP session closed");
    return {};
}

void imap_send_id(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return;
    auto done =
        run(use, CommandBuilder("ID").raw("(\"name\" \"Wrenfold\" \"version\" \"0.1\")").build());
    if (!done) {
        log::warn(kTarget, "ID failed; the server goes on without knowing the client: " +
                               done.error().description);
        return;
    }
    log::debug(kTarget, "Sent ID command");
}

}  // namespace wf::imap
