// Changes: flag stores, moves, deletions and expunges, and APPEND.
#include "imap/client.h"

#include <algorithm>
#include <cstdlib>

#include "imap/detail/session_use.h"
#include "imap/detail/text.h"

namespace wf::imap {

using detail::kTarget;
using detail::protocol_error;
using detail::run;
using detail::session_unavailable;
using detail::SessionUse;
using detail::trim_ws;
using wire::CommandBuilder;
using wire::Failure;

namespace {

// Whether the server offers UIDPLUS, asking it when it has not said yet.
bool server_has_uidplus(SessionUse& use) {
    if (!use.session().announced_capabilities()) {
        // Unanswered, the server is taken to be without UIDPLUS: the slower, safe way.
        if (auto asked = run(use, CommandBuilder("CAPABILITY").build()); !asked)
            log::warn(kTarget,
                      "CAPABILITY failed, taken as without UIDPLUS: " + asked.error().description);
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
constexpr StepNames kSearchDeletedStep{"UID SEARCH DELETED", "UID SEARCH"};
constexpr StepNames kLiftDeletedStep{"STORE -\\Deleted", "STORE"};

ImapError step_error(const SessionUse& use, const Failure& f, StepNames step, std::string_view op) {
    if (f.kind == Failure::Kind::TimedOut) return ImapError::protocol(use.timed_out_text(op));
    bool refused = f.kind == Failure::Kind::No || f.kind == Failure::Kind::Bad ||
                   f.kind == Failure::Kind::Validate || !f.after_send;
    if (refused) return ImapError::protocol(wf::fmt("{} failed: {}", step.sent, f.description));
    return ImapError::protocol(wf::fmt("{} collect failed: {}", step.collected, f.description));
}

// UIDs as a set in ranges: "3:5,9".
std::string uid_ranges(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// A plain EXPUNGE that removes the named messages alone: the \Deleted marks of every other
// message (another client's deletions, still pending there) are lifted for it and set again.
// A mark that cannot be set again costs that client its pending deletion, never mail.
ImapResult<void> expunge_only(SessionUse& use, std::string_view set, std::string_view op) {
    std::vector<std::uint32_t> others;
    auto searched = run(use, CommandBuilder("UID SEARCH").raw("DELETED NOT UID").raw(set).build(),
                        [&](wire::Response&& r) {
                            if (auto* s = std::get_if<wire::SearchData>(&r))
                                others.insert(others.end(), s->numbers.begin(), s->numbers.end());
                        });
    if (!searched) return Err{step_error(use, searched.error(), kSearchDeletedStep, op)};
    const std::string kept = uid_ranges(std::move(others));
    if (!kept.empty()) {
        auto lifted = run(
            use, CommandBuilder("UID STORE").raw(kept).raw("-FLAGS.SILENT (\\Deleted)").build());
        if (!lifted) return Err{step_error(use, lifted.error(), kLiftDeletedStep, op)};
    }
    auto expunged = run(use, CommandBuilder("EXPUNGE").build());
    if (!expunged) return Err{step_error(use, expunged.error(), kExpungeStep, op)};
    if (kept.empty()) return {};
    auto marked =
        run(use, CommandBuilder("UID STORE").raw(kept).raw("+FLAGS.SILENT (\\Deleted)").build());
    if (!marked)
        log::warn(kTarget, wf::fmt("{}: the \\Deleted marks of {} could not be set again: {}", op,
                                   kept, marked.error().description));
    return {};
}

ImapResult<void> store_deleted_and_expunge(SessionUse& use, std::string_view set,
                                           std::string_view op) {
    auto stored = run(use, CommandBuilder("UID STORE").raw(set).raw("+FLAGS (\\Deleted)").build());
    if (!stored) return Err{step_error(use, stored.error(), kStoreDeletedStep, op)};
    // With UIDPLUS only the named messages go; a plain EXPUNGE would also remove what other
    // clients marked \Deleted.
    if (!server_has_uidplus(use)) return expunge_only(use, set, op);
    auto expunged = run(use, CommandBuilder("UID EXPUNGE").raw(set).build());
    if (!expunged) return Err{step_error(use, expunged.error(), kExpungeStep, op)};
    return {};
}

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

}  // namespace wf::imap
