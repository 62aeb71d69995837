#include "imap/client.h"

#include <algorithm>
#include <unordered_set>

#include "imap/detail/idle.h"
#include "imap/detail/session.h"
#include "imap/detail/text.h"
#include "imap/detail/wire_transport.h"
#include "imap/mailbox_name.h"
#include "imap/wire/command.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::imap {

namespace detail {

struct ClientAccess {
    static ImapClient make(std::unique_ptr<Session> session) {
        ImapClient client;
        client.interruptor_ = session->transport().interruptor();
        client.session_ = std::move(session);
        return client;
    }
    static std::unique_ptr<Session>& slot(ImapClient& c) { return c.session_; }
    static void set_target(ImapClient::Interrupter& i, std::shared_ptr<net::Interruptor> t) {
        i.target_ = std::move(t);
    }
    static const std::shared_ptr<net::Interruptor>& target(const ImapClient::Interrupter& i) {
        return i.target_;
    }
};

}  // namespace detail

using detail::ClientAccess;
using detail::Session;
using wire::CommandBuilder;
using wire::Failure;

ImapClient::ImapClient() = default;
ImapClient::ImapClient(ImapClient&&) noexcept = default;
ImapClient& ImapClient::operator=(ImapClient&&) noexcept = default;
ImapClient::~ImapClient() = default;

bool ImapClient::has_session() const {
    return session_ != nullptr && !session_->broken();
}

ImapClient::Interrupter ImapClient::interrupter() const {
    Interrupter i;
    ClientAccess::set_target(i, interruptor_);
    return i;
}

void ImapClient::Interrupter::interrupt() const {
    if (target_) target_->interrupt();
}

namespace {

constexpr const char* kTarget = "wrenfold_imap::client";
constexpr const char* kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

bool debug_on() {
    return log::enabled(log::Level::Debug, kTarget);
}

ImapError session_unavailable() {
    return ImapError::protocol(kSessionUnavailable);
}

// Drops the session from the client when the operation left it broken.
class SessionUse {
  public:
    explicit SessionUse(ImapClient& client) : slot_(ClientAccess::slot(client)) {}
    ~SessionUse() {
        if (slot_ && slot_->broken()) slot_.reset();
    }
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;

    bool available() const { return slot_ && !slot_->broken(); }
    Session& session() { return *slot_; }
    wire::Deadline command_deadline() const {
        return wire::deadline_after(slot_->timeouts().command);
    }
    std::string timed_out_text(std::string_view op) const {
        return wf::fmt("{} timed out after {}", op, format_limit(slot_->timeouts().command));
    }

  private:
    std::unique_ptr<Session>& slot_;
};

// Maps a failure of one command: its own time-out text, or the description behind a prefix.
ImapError protocol_error(const SessionUse& use, const Failure& f, std::string_view op,
                         std::string_view prefix = {}) {
    if (f.kind == Failure::Kind::TimedOut) return ImapError::protocol(use.timed_out_text(op));
    return ImapError::protocol(std::string(prefix) + f.description);
}

// Runs one command and passes every untagged response to `on_untagged`.
template <class Handler>
Result<wire::StatusResponse, Failure> run(SessionUse& use, Result<wire::Command, Failure> command,
                                          Handler&& on_untagged) {
    if (!command) return Err{std::move(command).error()};
    Session::Handler handler = [&](wire::Response&& r) { on_untagged(std::move(r)); };
    return use.session().execute(*command, use.command_deadline(), handler);
}

Result<wire::StatusResponse, Failure> run(SessionUse& use, Result<wire::Command, Failure> command) {
    return run(use, std::move(command), [](wire::Response&&) {});
}

std::string trim_ws(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string join_uids(std::span<const std::uint32_t> uids) {
    std::string out;
    out.reserve(uids.size() * 7);
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

// ---- connecting ------------------------------------------------------------------------------

ImapError tls_failure(const Failure& f, const ImapConfig& config, const ImapTimeouts& t) {
    if (f.kind == Failure::Kind::TimedOut)
        return ImapError::tls(wf::fmt("TLS handshake with {} timed out after {}", config.host,
                                      format_limit(t.handshake)));
    return ImapError::tls(f.description);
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

Result<void, ImapError> read_greeting(Session& s) {
    constexpr std::size_t kMaxGreeting = 8192;
    auto line = s.reader().read_line(wire::deadline_after(s.timeouts().greeting), kMaxGreeting);
    std::string text;
    if (line) {
        text = *line;
    } else if (line.error().kind == Failure::Kind::Limit) {
        return Err{
            ImapError::connection(wf::fmt("IMAP greeting longer than {} bytes", kMaxGreeting))};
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
                                              format_limit(t.login)))};
        return Err{ImapError::tls("STARTTLS failed: " + r.error().description)};
    }
    // Anything the server sent after its OK would be read as if it came over TLS.
    if (s.reader().buffered() > 0)
        return Err{
            ImapError::tls("STARTTLS failed: the server sent data before the TLS handshake")};
    return secure(s, config, t);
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

// ---- fetch answers ---------------------------------------------------------------------------

bool has_section(const wire::FetchData& f, std::string_view section) {
    const wire::SectionData* s = f.section(section);
    return s && s->data.has_value();
}

// A FETCH the server sent on its own: no UID and nothing of what was asked but flags.
bool is_flag_notification(const wire::FetchData& f) {
    return !f.uid && f.sections.empty() && !f.rfc822_size && !f.internal_date;
}

// Drops notifications: FETCH answers without UID that carry only flags, and answers without
// the requested section for a UID that also has an answer with it.
std::vector<wire::FetchData> drop_notifications(std::vector<wire::FetchData> fetches,
                                                std::string_view section) {
    std::unordered_set<std::uint32_t> answered;
    for (const auto& f : fetches)
        if (f.uid && has_section(f, section)) answered.insert(*f.uid);
    std::vector<wire::FetchData> kept;
    kept.reserve(fetches.size());
    for (auto& f : fetches) {
        if (is_flag_notification(f)) continue;
        if (f.uid && !has_section(f, section) && answered.count(*f.uid)) continue;
        kept.push_back(std::move(f));
    }
    return kept;
}

// Whether `n` lies in a UID or sequence set written as "a,b:c,d:*" ("*" standing for any number
// above); absent when the text is not such a set.
std::optional<bool> set_contains(std::string_view set, std::uint32_t n) {
    auto bound = [](std::string_view t) -> std::optional<std::uint64_t> {
        if (t == "*") return UINT32_MAX;
        if (t.empty() || t.size() > 10) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    bool found = false;
    while (true) {
        std::size_t comma = set.find(',');
        std::string_view item = set.substr(0, comma);
        std::size_t colon = item.find(':');
        auto lo = bound(item.substr(0, colon));
        auto hi = colon == std::string_view::npos ? lo : bound(item.substr(colon + 1));
        if (!lo || !hi) return std::nullopt;
        if (*lo > *hi) std::swap(lo, hi);
        if (n >= *lo && n <= *hi) found = true;
        if (comma == std::string_view::npos) return found;
        set.remove_prefix(comma + 1);
    }
}

std::vector<std::string> flag_texts(const std::optional<std::vector<std::string>>& flags) {
    std::vector<std::string> out;
    if (!flags) return out;
    out.reserve(flags->size());
    for (const auto& f : *flags) out.push_back(flag_text(f));
    return out;
}

ImapResult<std::vector<FetchedHeader>> header_fetch(ImapClient& client, std::string_view verb,
                                                    std::string_view set, std::string_view op,
                                                    std::string_view log_pattern) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    std::vector<wire::FetchData> fetches;
    auto done =
        run(use, CommandBuilder(verb).raw(set).raw(kHeaderItems).build(), [&](wire::Response&& r) {
            if (auto* f = std::get_if<wire::FetchData>(&r)) fetches.push_back(std::move(*f));
        });
    if (!done) return Err{protocol_error(use, done.error(), op)};
    fetches = drop_notifications(std::move(fetches), "HEADER");
    // A headerless answer for a message outside the set is another client's flag change: taken
    // as a record it would stand for that message with an empty header.
    const bool by_uid = verb == "UID FETCH";
    std::erase_if(fetches, [&](const wire::FetchData& f) {
        if (has_section(f, "HEADER")) return false;
        if (by_uid) return f.uid && set_contains(set, *f.uid) == false;
        return set_contains(set, f.sequence) == false;
    });
    std::vector<FetchedHeader> out;
    out.reserve(fetches.size());
    for (auto& f : fetches) {
        if (!f.uid) return Err{ImapError::parse("missing UID in fetch response")};
        FetchedHeader h;
        h.uid = *f.uid;
        h.flags = flag_texts(f.flags);
        if (f.rfc822_size && *f.rfc822_size <= UINT32_MAX)
            h.size = static_cast<std::uint32_t>(*f.rfc822_size);
        if (f.internal_date) h.internal_date = parse_internal_date(*f.internal_date);
        for (auto& s : f.sections)
            if (s.section == "HEADER" && s.data) h.raw_header = std::move(*s.data);
        out.push_back(std::move(h));
    }
    if (debug_on()) log::debug(kTarget, wf::fmt(log_pattern, out.size()));
    return out;
}

ImapResult<std::vector<FetchedMessage>> body_fetch(ImapClient& client, std::string_view set,
                                                   std::string_view op) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    std::vector<wire::FetchData> fetches;
    auto done = run(use, CommandBuilder("UID FETCH").raw(set).raw("(UID BODY.PEEK[])").build(),
                    [&](wire::Response&& r) {
                        if (auto* f = std::get_if<wire::FetchData>(&r))
                            fetches.push_back(std::move(*f));
                    });
    if (!done) return Err{protocol_error(use, done.error(), op)};
    fetches = drop_notifications(std::move(fetches), "");
    // A bodiless answer for a message outside the set is another client's flag change, not a
    // message of this batch missing its body.
    std::erase_if(fetches, [&](const wire::FetchData& f) {
        return f.uid && !has_section(f, "") && set_contains(set, *f.uid) == false;
    });
    std::vector<FetchedMessage> out;
    out.reserve(fetches.size());
    for (auto& f : fetches) {
        if (!f.uid) return Err{ImapError::parse("missing UID")};
        FetchedMessage m;
        m.uid = *f.uid;
        bool found = false;
        for (auto& s : f.sections) {
            if (s.section == "" && s.data) {
                m.body = std::move(*s.data);
                found = true;
                break;
            }
        }
        if (!found) return Err{ImapError::parse(wf::fmt("missing body for UID {}", m.uid))};
        out.push_back(std::move(m));
    }
    if (debug_on()) log::debug(kTarget, wf::fmt("{}: {} messages", op, out.size()));
    return out;
}

ImapResult<std::vector<MessageFlags>> flags_fetch(SessionUse& use,
                                                  Result<wire::Command, Failure> command,
                                                  std::string_view op, Failure* failure_out) {
    std::vector<MessageFlags> out;
    auto done = run(use, std::move(command), [&](wire::Response&& r) {
        if (auto* f = std::get_if<wire::FetchData>(&r); f && f->uid)
            out.push_back({*f->uid, flag_texts(f->flags)});
    });
    if (!done) {
        if (failure_out) *failure_out = done.error();
        return Err{protocol_error(use, done.error(), op)};
    }
    return out;
}

// Whether the server offers UIDPLUS, asking it when it has not said yet.
bool server_has_uidplus(SessionUse& use) {
    if (!use.session().announced_capabilities()) {
        auto asked = run(use, CommandBuilder("CAPABILITY").build());
        (void)asked;
    }
    const auto& names = use.session().announced_capabilities();
    return names && std::find(names->begin(), names->end(), "UIDPLUS") != names->end();
}

// The two names of one step in its failure texts: "<sent> failed: " when the command was
// refused or could not be sent, "<collected> collect failed: " when reading its answers failed.
// They differ for the deletion mark, whose collect text does not repeat the flag.
struct StepNames {
    std::string_view sent;
    std::string_view collected;
};
constexpr StepNames kStoreDeletedStep{"STORE \\Deleted", "STORE"};
constexpr StepNames kStoreDeletedAllStep{"STORE \\Deleted on 1:*", "STORE"};
constexpr StepNames kExpungeStep{"EXPUNGE", "EXPUNGE"};

ImapError step_error(const SessionUse& use, const Failure& f, StepNames step, std::string_view op) {
    if (f.kind == Failure::Kind::TimedOut) return ImapError::protocol(use.timed_out_text(op));
    bool refused = f.kind == Failure::Kind::No || f.kind == Failure::Kind::Bad ||
                   f.kind == Failure::Kind::Validate || !f.after_send;
    if (refused) return ImapError::protocol(wf::fmt("{} failed: {}", step.sent, f.description));
    return ImapError::protocol(wf::fmt("{} collect failed: {}", step.collected, f.description));
}

ImapResult<void> store_deleted_and_expunge(SessionUse& use, std::string_view set,
                                           std::string_view op) {
    auto stored = run(use, CommandBuilder("UID STORE").raw(set).raw("+FLAGS (\\Deleted)").build());
    if (!stored) return Err{step_error(use, stored.error(), kStoreDeletedStep, op)};
    // With UIDPLUS only the named messages go; a plain EXPUNGE would also remove what other
    // clients marked \Deleted.
    auto expunged = server_has_uidplus(use)
                        ? run(use, CommandBuilder("UID EXPUNGE").raw(set).build())
                        : run(use, CommandBuilder("EXPUNGE").build());
    if (!expunged) return Err{step_error(use, expunged.error(), kExpungeStep, op)};
    return {};
}

std::optional<std::string> header_value(std::string_view message, std::string_view name);

}  // namespace

// =============================================================================================
// Session
// =============================================================================================

ImapResult<ImapClient> imap_connect_login(const ImapConfig& config, Credentials credentials,
                                          const ImapTimeouts& timeouts) {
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
    auto connected =
        transport->connect(config.host, config.port, wire::deadline_after(timeouts.connect));
    if (!connected) {
        if (connected.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::connection(wf::fmt("TCP connect to {}:{} timed out after {}",
                                                     config.host, config.port,
                                                     format_limit(timeouts.connect)))};
        return Err{ImapError::connection(wf::fmt("TCP connect to {}:{} failed: {}", config.host,
                                                 config.port, connected.error().description))};
    }
    log::debug(kTarget, wf::fmt("IMAP TCP connected to {}:{}", config.host, config.port));

    auto session = std::make_unique<Session>(std::move(transport), timeouts);
    switch (config.security) {
        case Security::Tls:
            WF_TRY_VOID(secure(*session, config, timeouts));
            WF_TRY_VOID(read_greeting(*session));
            break;
        case Security::StartTls:
            WF_TRY_VOID(read_greeting(*session));
            WF_TRY_VOID(starttls(*session, config, timeouts));
            break;
        case Security::None:
            log::warn(kTarget, wf::fmt("IMAP connection to {}:{} is not encrypted (security None)",
                                       config.host, config.port));
            WF_TRY_VOID(read_greeting(*session));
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
                        format_limit(timeouts.login), config.username))};
        return Err{ImapError::authentication(login.error().description)};
    }
    log::info(kTarget, wf::fmt("IMAP session established for {} ({}:{})", config.username,
                               config.host, config.port));
    return ClientAccess::make(std::move(session));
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
    auto command = CommandBuilder("LOGOUT").build();
    auto done = session->execute(*command, wire::deadline_after(session->timeouts().command),
                                 [](wire::Response&&) {});
    if (!done) {
        if (done.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::protocol(wf::fmt("imap_logout timed out after {}",
                                                   format_limit(session->timeouts().command)))};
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
    (void)done;
    log::debug(kTarget, "Sent ID command");
}

// =============================================================================================
// IDLE
// =============================================================================================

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

namespace {
std::string duration_text(std::chrono::milliseconds d) {
    auto ms = d.count();
    if (ms % 1000 == 0) return wf::fmt("{}s", ms / 1000);
    std::string frac = std::to_string(ms % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return wf::fmt("{}.{}s", ms / 1000, frac);
}
}  // namespace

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
        return Err{ImapError::idle("failed to initialize IDLE: " + step_text(w.error()))};
    std::optional<wire::Response> early;  // a report that came before the continuation
    while (true) {
        auto r = s.read(deadline);
        if (!r) return Err{ImapError::idle("failed to initialize IDLE: " + step_text(r.error()))};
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
            auto r = s.read(wire::deadline_after(duration), /*timeout_breaks=*/false);
            if (!r) {
                const Failure& f = r.error();
                if (f.kind == Failure::Kind::TimedOut) {
                    log::debug(kTarget, "IDLE timed out");
                    event = IdleEvent::Timeout;
                    break;
                }
                if (f.kind == Failure::Kind::Closed) {
                    log::debug(kTarget, "IDLE manually interrupted");
                    event = IdleEvent::Timeout;
                    break;
                }
                return Err{ImapError::idle("IDLE wait failed: " + f.description)};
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
        return Err{ImapError::idle("failed to exit IDLE: " + step_text(w.error()))};
    while (true) {
        auto r = s.read(deadline);
        if (!r) return Err{ImapError::idle("failed to exit IDLE: " + step_text(r.error()))};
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

// =============================================================================================
// Mailboxes
// =============================================================================================

ImapResult<std::vector<ListedFolder>> imap_list_folders(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    std::vector<wire::ListData> entries;
    auto done =
        run(use, CommandBuilder("LIST").quoted("").raw("*").build(), [&](wire::Response&& r) {
            if (auto* l = std::get_if<wire::ListData>(&r)) entries.push_back(std::move(*l));
        });
    if (!done) return Err{protocol_error(use, done.error(), "imap_list_folders")};
    std::vector<ListedFolder> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        ListedFolder f;
        f.path = detail::iequals(e.mailbox, "INBOX") ? std::string("INBOX") : std::move(e.mailbox);
        f.name = decode_folder_leaf_name(f.path, e.delimiter);
        f.no_select =
            std::any_of(e.attributes.begin(), e.attributes.end(),
                        [](const std::string& a) { return detail::iequals(a, "\\Noselect"); });
        f.special = map_special_use(e.attributes);
        f.delimiter = e.delimiter;
        out.push_back(std::move(f));
    }
    log::debug(kTarget, wf::fmt("listed {} folders", out.size()));
    return out;
}

ImapResult<NamespaceInfo> imap_namespace(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    Session& s = use.session();
    auto deadline = use.command_deadline();
    const std::string tag = s.next_tag();
    if (auto w = s.write(tag + " NAMESPACE\r\n", deadline); !w) {
        if (w.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::protocol("NAMESPACE command timed out")};
        return Err{ImapError::protocol(w.error().description)};
    }
    std::string captured;
    while (true) {
        auto r = s.read(deadline);
        if (!r) {
            if (r.error().kind == Failure::Kind::TimedOut)
                return Err{ImapError::protocol("NAMESPACE command timed out")};
            break;  // a read error ends the answer; what was captured counts
        }
        if (std::holds_alternative<wire::Tagged>(*r)) break;  // whatever its status
        if (auto* o = std::get_if<wire::OtherData>(&*r); o && o->keyword == "NAMESPACE")
            captured = wf::repair_utf8(o->raw);
    }
    NamespaceInfo info = parse_namespace_response(captured);
    if (debug_on()) log::debug(kTarget, "NAMESPACE: " + debug_string(info));
    return info;
}

ImapResult<void> imap_create_folder(ImapClient& client, std::string_view plain_name) {
    std::string encoded = encode_mailbox_name(plain_name);
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(use, CommandBuilder("CREATE").quoted(encoded).build());
    if (!done)
        return Err{protocol_error(use, done.error(), "imap_create_folder", "CREATE failed: ")};
    log::info(kTarget, wf::fmt("Created mailbox '{}'", plain_name));
    return {};
}

ImapResult<void> imap_delete_folder(ImapClient& client, std::string_view path) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(use, CommandBuilder("DELETE").quoted(path).build());
    if (!done)
        return Err{protocol_error(use, done.error(), "imap_delete_folder", "DELETE failed: ")};
    log::info(kTarget, wf::fmt("Deleted mailbox '{}'", path));
    return {};
}

ImapResult<RenameOutcome> imap_rename_folder(ImapClient& client, std::string_view old_path,
                                             std::string_view new_plain_name) {
    std::string encoded = encode_mailbox_name(new_plain_name);
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(use, CommandBuilder("RENAME").quoted(old_path).quoted(encoded).build());
    if (!done) {
        ImapError e = protocol_error(use, done.error(), "imap_rename_folder", "RENAME failed: ");
        const std::string& text = e.text();
        if (text.find("[CANNOT]") != std::string::npos ||
            text.find("not supported") != std::string::npos ||
            text.find("permission") != std::string::npos) {
            log::warn(kTarget, wf::fmt("RENAME rejected ({}), needs fallback", text));
            return RenameOutcome::Rejected;
        }
        return Err{std::move(e)};
    }
    log::info(kTarget, wf::fmt("Renamed mailbox '{}' -> '{}'", old_path, new_plain_name));
    return RenameOutcome::Renamed;
}

ImapResult<SelectedMailbox> select_folder(ImapClient& client, std::string_view path) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    SelectedMailbox m;
    auto done = run(use, CommandBuilder("SELECT").quoted(path).build(), [&](wire::Response&& r) {
        if (auto* e = std::get_if<wire::ExistsData>(&r)) {
            m.exists = e->count;
        } else if (auto* u = std::get_if<wire::UntaggedStatus>(&r); u && u->response.code) {
            const auto& code = *u->response.code;
            if (code.name == "UIDVALIDITY") {
                auto n = code.number();
                m.uid_validity = n && *n <= UINT32_MAX ? static_cast<std::uint32_t>(*n) : 0;
            } else if (code.name == "HIGHESTMODSEQ") {
                m.highest_modseq = code.number();
            } else if (code.name == "NOMODSEQ") {
                m.highest_modseq.reset();
            }
        }
    });
    if (!done) return Err{protocol_error(use, done.error(), "select_folder")};
    if (debug_on()) {
        std::string modseq = m.highest_modseq ? wf::fmt("Some({})", *m.highest_modseq) : "None";
        log::debug(
            kTarget,
            wf::fmt("selected folder '{}' with {} messages (UIDVALIDITY={}, HIGHESTMODSEQ={})",
                    path, m.exists, m.uid_validity, modseq));
    }
    return m;
}

namespace {
Result<std::vector<std::uint32_t>, ImapError> search(SessionUse& use,
                                                     Result<wire::Command, Failure> command,
                                                     std::string_view op) {
    std::vector<std::uint32_t> numbers;
    std::unordered_set<std::uint32_t> seen;
    auto done = run(use, std::move(command), [&](wire::Response&& r) {
        if (auto* s = std::get_if<wire::SearchData>(&r))
            for (std::uint32_t n : s->numbers)
                if (seen.insert(n).second) numbers.push_back(n);
    });
    if (!done) return Err{protocol_error(use, done.error(), op)};
    return numbers;
}
}  // namespace

ImapResult<std::uint32_t> search_unseen_count(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY(auto numbers,
           search(use, CommandBuilder("SEARCH").raw("UNSEEN").build(), "search_unseen_count"));
    return static_cast<std::uint32_t>(numbers.size());
}

ImapResult<std::vector<std::uint32_t>> uid_search_all(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    return search(use, CommandBuilder("UID SEARCH").raw("ALL").build(), "uid_search_all");
}

ImapResult<std::optional<std::uint32_t>> uid_search_message_id(ImapClient& client,
                                                               std::string_view message_id) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY(auto uids,
           search(use,
                  CommandBuilder("UID SEARCH").raw("HEADER Message-ID").quoted(message_id).build(),
                  "uid_search_message_id"));
    if (uids.empty()) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(*std::max_element(uids.begin(), uids.end()));
}

// =============================================================================================
// Fetches
// =============================================================================================

ImapResult<std::vector<FetchedHeader>> fetch_headers(ImapClient& client,
                                                     std::string_view sequence_set) {
    return header_fetch(client, "FETCH", sequence_set, "fetch_headers",
                        "fetched headers for {} messages");
}

ImapResult<std::vector<FetchedHeader>> uid_fetch_headers(ImapClient& client,
                                                         std::string_view uid_set) {
    return header_fetch(client, "UID FETCH", uid_set, "uid_fetch_headers",
                        "uid_fetch headers for {} messages");
}

ImapResult<std::vector<FetchedHeader>> uid_fetch_headers_by_uids(
    ImapClient& client, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<FetchedHeader>();
    return header_fetch(client, "UID FETCH", join_uids(uids), "uid_fetch_headers_by_uids",
                        "uid_fetch_headers_by_uids: {} messages");
}

ImapResult<std::vector<FetchedMessage>> uid_fetch_bodies_batch(ImapClient& client,
                                                               std::string_view uid_set) {
    return body_fetch(client, uid_set, "uid_fetch_bodies_batch");
}

ImapResult<std::vector<FetchedMessage>> uid_fetch_full_by_uids(
    ImapClient& client, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<FetchedMessage>();
    return body_fetch(client, join_uids(uids), "uid_fetch_full_by_uids");
}

ImapResult<std::string> uid_fetch_message(ImapClient& client, std::uint32_t uid) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    std::optional<std::string> body;
    bool answered = false;  // a FETCH for this UID arrived
    auto done =
        run(use, CommandBuilder("UID FETCH").raw(std::to_string(uid)).raw("(BODY.PEEK[])").build(),
            [&](wire::Response&& r) {
                auto* f = std::get_if<wire::FetchData>(&r);
                // Only the answer for this UID counts: other FETCHes are notifications.
                if (!f || f->uid != uid || body) return;
                answered = true;
                for (auto& s : f->sections)
                    if (s.section == "" && s.data) body = std::move(*s.data);
            });
    if (!done) return Err{protocol_error(use, done.error(), "uid_fetch_message")};
    if (!answered) return Err{ImapError::parse(wf::fmt("no message found for UID {}", uid))};
    if (!body) return Err{ImapError::parse("missing body in fetch response")};
    log::debug(kTarget, wf::fmt("fetched full message UID {} ({} bytes)", uid, body->size()));
    return std::move(*body);
}

ImapResult<std::vector<MessageFlags>> uid_fetch_flags_all(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY(auto out,
           flags_fetch(use, CommandBuilder("UID FETCH").raw("1:*").raw("(UID FLAGS)").build(),
                       "uid_fetch_flags_all", nullptr));
    log::debug(kTarget, wf::fmt("uid_fetch_flags_all: {} messages", out.size()));
    return out;
}

ImapResult<std::vector<MessageFlags>> uid_fetch_changed_flags(ImapClient& client,
                                                              std::uint64_t modseq) {
    {
        SessionUse use(client);
        if (!use.available()) return Err{session_unavailable()};
        Failure failure{Failure::Kind::Io, ""};
        auto out = flags_fetch(use,
                               CommandBuilder("UID FETCH")
                                   .raw("1:*")
                                   .raw(wf::fmt("(FLAGS) (CHANGEDSINCE {})", modseq))
                                   .build(),
                               "uid_fetch_changed_flags", &failure);
        if (out) {
            log::debug(kTarget, wf::fmt("CHANGEDSINCE {}: {} messages with changed flags", modseq,
                                        out->size()));
            return out;
        }
        // Only a refusal leaves a session to fall back on.
        if (failure.breaks_session()) return out;
    }
    log::debug(kTarget, "CHANGEDSINCE not supported, falling back to full flag fetch");
    return uid_fetch_flags_all(client);
}

// =============================================================================================
// Changes
// =============================================================================================

ImapResult<void> uid_store_flags(ImapClient& client, std::uint32_t uid, std::string_view query) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(use, CommandBuilder("UID STORE").raw(std::to_string(uid)).raw(query).build());
    if (!done) return Err{protocol_error(use, done.error(), "uid_store_flags")};
    log::debug(kTarget, wf::fmt("UID STORE {} flags {}", uid, query));
    return {};
}

ImapResult<void> store_flags_all(ImapClient& client, std::string_view query) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(use, CommandBuilder("STORE").raw("1:*").raw(query).build());
    if (!done) return Err{protocol_error(use, done.error(), "store_flags_all")};
    log::debug(kTarget, wf::fmt("STORE {} on all messages", query));
    return {};
}

ImapResult<void> uid_move_with_fallback(ImapClient& client, std::string_view uid_set,
                                        std::string_view target_path, bool server_has_move) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    if (server_has_move) {
        auto moved = run(use, CommandBuilder("UID MOVE").raw(uid_set).quoted(target_path).build());
        if (!moved)
            return Err{
                protocol_error(use, moved.error(), "uid_move_with_fallback", "UID MOVE failed: ")};
        log::debug(kTarget, wf::fmt("UID MOVE (native) {} -> {}", uid_set, target_path));
        return {};
    }
    auto copied = run(use, CommandBuilder("UID COPY").raw(uid_set).quoted(target_path).build());
    if (!copied)
        return Err{
            protocol_error(use, copied.error(), "uid_move_with_fallback", "UID COPY failed: ")};
    WF_TRY_VOID(store_deleted_and_expunge(use, uid_set, "uid_move_with_fallback"));
    log::debug(kTarget, wf::fmt("UID MOVE (copy+delete) {} -> {}", uid_set, target_path));
    return {};
}

ImapResult<void> delete_message_by_uid(ImapClient& client, std::uint32_t uid) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY_VOID(store_deleted_and_expunge(use, std::to_string(uid), "delete_message_by_uid"));
    log::debug(kTarget, wf::fmt("Deleted message UID {}", uid));
    return {};
}

ImapResult<void> delete_messages_by_uids(ImapClient& client, std::string_view uid_set) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY_VOID(store_deleted_and_expunge(use, uid_set, "delete_messages_by_uids"));
    log::debug(kTarget, wf::fmt("Deleted messages by UID set: {}", uid_set));
    return {};
}

ImapResult<void> delete_all_messages(ImapClient& client) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto stored = run(use, CommandBuilder("STORE").raw("1:*").raw("+FLAGS (\\Deleted)").build());
    if (!stored)
        return Err{step_error(use, stored.error(), kStoreDeletedAllStep, "delete_all_messages")};
    auto expunged = run(use, CommandBuilder("EXPUNGE").build());
    if (!expunged)
        return Err{step_error(use, expunged.error(), kExpungeStep, "delete_all_messages")};
    log::debug(kTarget, "Deleted all messages in selected folder");
    return {};
}

ImapResult<std::optional<std::uint32_t>> append_message(ImapClient& client,
                                                        std::string_view mailbox_path,
                                                        std::string_view flags,
                                                        std::string_view message) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto appended =
        run(use, CommandBuilder("APPEND").quoted(mailbox_path).raw(flags).literal(message).build());
    if (!appended) {
        const Failure& f = appended.error();
        if (f.before_continuation)
            return Err{ImapError::protocol("APPEND failed: could not append mail to mailbox")};
        if (f.kind == Failure::Kind::TimedOut)
            return Err{
                ImapError::protocol("APPEND failed: " + use.timed_out_text("append_message"))};
        return Err{ImapError::protocol("APPEND failed: " + f.description)};
    }
    log::debug(kTarget, wf::fmt("APPEND to '{}' ({} bytes, flags: {})", mailbox_path,
                                message.size(), flags));

    std::optional<std::uint32_t> uid;
    if (appended->code &&
        appended->code->name == "APPENDUID") {  // UIDPLUS: [APPENDUID validity uid]
        auto words = appended->code->words();
        if (words.size() == 2) {
            char* end = nullptr;
            unsigned long long v = std::strtoull(words[1].c_str(), &end, 10);
            if (end && *end == '\0' && !words[1].empty() && v <= UINT32_MAX)
                uid = static_cast<std::uint32_t>(v);
        }
    }
    auto selected = run(use, CommandBuilder("SELECT").quoted(mailbox_path).build());
    if (!selected) {
        const Failure& f = selected.error();
        return Err{ImapError::protocol("SELECT after APPEND failed: " +
                                       (f.kind == Failure::Kind::TimedOut
                                            ? use.timed_out_text("append_message")
                                            : f.description))};
    }
    if (!uid) {
        // Without APPENDUID the message is found by its Message-ID, never as "the newest one":
        // another client may have appended meanwhile.
        auto message_id = header_value(message, "Message-ID");
        if (!message_id || message_id->empty()) return std::optional<std::uint32_t>();
        std::vector<std::uint32_t> found;
        auto searched = run(
            use, CommandBuilder("UID SEARCH").raw("HEADER Message-ID").quoted(*message_id).build(),
            [&](wire::Response&& r) {
                if (auto* s = std::get_if<wire::SearchData>(&r))
                    found.insert(found.end(), s->numbers.begin(), s->numbers.end());
            });
        if (!searched) {
            const Failure& f = searched.error();
            return Err{ImapError::protocol("UID SEARCH after APPEND failed: " +
                                           (f.kind == Failure::Kind::TimedOut
                                                ? use.timed_out_text("append_message")
                                                : f.description))};
        }
        if (found.empty()) return std::optional<std::uint32_t>();
        uid = *std::max_element(found.begin(), found.end());
    }
    log::debug(kTarget, wf::fmt("Appended message got UID {}", *uid));
    return uid;
}

namespace {

// The unfolded value of the first header `name` of a message's header block.
std::optional<std::string> header_value(std::string_view message, std::string_view name) {
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t eol = message.find('\n', pos);
        std::string_view line =
            message.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // end of the header block
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            detail::iequals(trim_ws(line.substr(0, colon)), name)) {
            std::string value(line.substr(colon + 1));
            // continuation lines start with white space
            while (eol != std::string_view::npos) {
                std::size_t next = eol + 1;
                if (next >= message.size() || (message[next] != ' ' && message[next] != '\t'))
                    break;
                std::size_t next_eol = message.find('\n', next);
                std::string_view cont =
                    message.substr(next, next_eol == std::string_view::npos ? std::string_view::npos
                                                                            : next_eol - next);
                if (!cont.empty() && cont.back() == '\r') cont.remove_suffix(1);
                value += ' ';
                value += cont;
                eol = next_eol;
            }
            return trim_ws(value);
        }
        if (eol == std::string_view::npos) break;
        pos = eol + 1;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace wf::imap
