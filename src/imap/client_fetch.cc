// Fetches of headers, whole messages and flags (never setting \Seen).
#include "imap/client.h"

#include <algorithm>
#include <unordered_set>

#include "imap/body_structure.h"
#include "imap/detail/session_use.h"

namespace wf::imap {

using detail::debug_on;
using detail::kTarget;
using detail::protocol_error;
using detail::run;
using detail::session_unavailable;
using detail::SessionUse;
using wire::CommandBuilder;
using wire::Failure;

namespace {

constexpr const char* kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

std::string join_uids(std::span<const std::uint32_t> uids) {
    std::string out;
    out.reserve(uids.size() * 7);
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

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

FetchedHeader header_of(wire::FetchData& f) {
    FetchedHeader h;
    h.uid = f.uid.value_or(0);
    h.flags = flag_texts(f.flags);
    if (f.rfc822_size && *f.rfc822_size <= UINT32_MAX)
        h.size = static_cast<std::uint32_t>(*f.rfc822_size);
    if (f.internal_date) h.internal_date = parse_internal_date(*f.internal_date);
    for (auto& s : f.sections)
        if (s.section == "HEADER" && s.data) h.raw_header = std::move(*s.data);
    return h;
}

ImapResult<std::vector<FetchedHeader>> header_fetch(
    ImapClient& client, std::string_view verb, std::string_view set, std::string_view op,
    std::string_view log_pattern, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    SessionUse use(client, limit);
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
        out.push_back(header_of(f));
    }
    if (debug_on()) log::debug(kTarget, wf::fmt(log_pattern, out.size()));
    return out;
}

ImapResult<void> header_fetch_in_parts(ImapClient& client, std::string_view verb,
                                       std::string_view set, std::string_view op,
                                       std::size_t part_size, const HeaderParts& on_part,
                                       std::optional<std::chrono::milliseconds> limit) {
    SessionUse use(client, limit);
    if (!use.available()) return Err{session_unavailable()};
    part_size = std::max<std::size_t>(part_size, 1);
    const bool by_uid = verb == "UID FETCH";
    std::vector<FetchedHeader> part;
    std::unordered_set<std::uint32_t> answered;  // UIDs handed over with their header
    std::vector<wire::FetchData> headerless;     // sorted out once every answer is in
    bool missing_uid = false;
    std::size_t handed = 0;
    auto hand_over = [&] {
        handed += part.size();
        on_part(std::move(part));
        part = {};
    };
    auto done =
        run(use, CommandBuilder(verb).raw(set).raw(kHeaderItems).build(), [&](wire::Response&& r) {
            auto* f = std::get_if<wire::FetchData>(&r);
            if (!f || missing_uid || is_flag_notification(*f)) return;
            if (!has_section(*f, "HEADER")) {
                headerless.push_back(std::move(*f));
                return;
            }
            if (!f->uid) {  // the answers after it are not handed over: the fetch failed
                missing_uid = true;
                return;
            }
            answered.insert(*f->uid);
            part.push_back(header_of(*f));
            if (part.size() >= part_size) hand_over();
        });
    // The answers that came whole before a failure stand; the headerless ones are left out, as
    // what would have come after them is not known.
    if (!done || missing_uid) {
        if (!part.empty()) hand_over();
        if (!done) return Err{protocol_error(use, done.error(), op)};
        return Err{ImapError::parse("missing UID in fetch response")};
    }
    // As in header_fetch: a headerless answer for a UID answered with its header, or for a
    // message outside the set, is a notification; one inside the set stands for its message.
    for (auto& f : headerless) {
        if (f.uid && answered.count(*f.uid)) continue;
        if (by_uid ? (f.uid && set_contains(set, *f.uid) == false)
                   : set_contains(set, f.sequence) == false)
            continue;
        if (!f.uid) return Err{ImapError::parse("missing UID in fetch response")};
        part.push_back(header_of(f));
        if (part.size() >= part_size) hand_over();
    }
    if (!part.empty()) hand_over();
    if (debug_on()) log::debug(kTarget, wf::fmt("{}: {} messages in parts", op, handed));
    return {};
}

ImapResult<std::vector<FetchedMessage>> body_fetch(
    ImapClient& client, std::string_view set, std::string_view op,
    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    SessionUse use(client, limit);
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

}  // namespace

ImapResult<std::vector<FetchedHeader>> fetch_headers(
    ImapClient& client, std::string_view sequence_set,
    std::optional<std::chrono::milliseconds> limit) {
    return header_fetch(client, "FETCH", sequence_set, "fetch_headers",
                        "fetched headers for {} messages", limit);
}

ImapResult<std::vector<FetchedHeader>> uid_fetch_headers(
    ImapClient& client, std::string_view uid_set, std::optional<std::chrono::milliseconds> limit) {
    return header_fetch(client, "UID FETCH", uid_set, "uid_fetch_headers",
                        "uid_fetch headers for {} messages", limit);
}

ImapResult<void> fetch_headers_in_parts(ImapClient& client, std::string_view sequence_set,
                                        std::size_t part_size, const HeaderParts& on_part,
                                        std::optional<std::chrono::milliseconds> limit) {
    return header_fetch_in_parts(client, "FETCH", sequence_set, "fetch_headers_in_parts", part_size,
                                 on_part, limit);
}

ImapResult<void> uid_fetch_headers_in_parts(ImapClient& client, std::string_view uid_set,
                                            std::size_t part_size, const HeaderParts& on_part,
                                            std::optional<std::chrono::milliseconds> limit) {
    return header_fetch_in_parts(client, "UID FETCH", uid_set, "uid_fetch_headers_in_parts",
                                 part_size, on_part, limit);
}

ImapResult<std::vector<FetchedHeader>> uid_fetch_headers_by_uids(
    ImapClient& client, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<FetchedHeader>();
    return header_fetch(client, "UID FETCH", join_uids(uids), "uid_fetch_headers_by_uids",
                        "uid_fetch_headers_by_uids: {} messages");
}

ImapResult<std::vector<FetchedMessage>> uid_fetch_bodies_batch(
    ImapClient& client, std::string_view uid_set, std::optional<std::chrono::milliseconds> limit) {
    return body_fetch(client, uid_set, "uid_fetch_bodies_batch", limit);
}

ImapResult<std::vector<FetchedMessage>> uid_fetch_full_by_uids(
    ImapClient& client, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<FetchedMessage>();
    return body_fetch(client, join_uids(uids), "uid_fetch_full_by_uids");
}

ImapResult<std::vector<std::pair<std::uint32_t, std::uint32_t>>> uid_fetch_sizes(
    ImapClient& client, std::span<const std::uint32_t> uids) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (uids.empty()) return out;
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    auto done =
        run(use, CommandBuilder("UID FETCH").raw(join_uids(uids)).raw("(UID RFC822.SIZE)").build(),
            [&](wire::Response&& r) {
                auto* f = std::get_if<wire::FetchData>(&r);
                if (f && f->uid && f->rfc822_size && *f->rfc822_size <= UINT32_MAX)
                    out.emplace_back(*f->uid, static_cast<std::uint32_t>(*f->rfc822_size));
            });
    if (!done) return Err{protocol_error(use, done.error(), "uid_fetch_sizes")};
    return out;
}

ImapResult<std::vector<FetchedStructure>> uid_fetch_structures(
    ImapClient& client, std::span<const std::uint32_t> uids,
    std::optional<std::chrono::milliseconds> limit) {
    std::vector<FetchedStructure> out;
    if (uids.empty()) return out;
    SessionUse use(client, limit);
    if (!use.available()) return Err{session_unavailable()};
    auto done = run(
        use, CommandBuilder("UID FETCH").raw(join_uids(uids)).raw("(UID BODYSTRUCTURE)").build(),
        [&](wire::Response&& r) {
            auto* f = std::get_if<wire::FetchData>(&r);
            if (!f || !f->uid || !f->bodystructure) return;
            if (auto s = read_body_structure(*f->bodystructure))
                out.push_back({*f->uid, std::move(*s)});
        });
    if (!done) return Err{protocol_error(use, done.error(), "uid_fetch_structures")};
    return out;
}

namespace {

// What one UID FETCH of a whole-message section (BODY.PEEK[] or a piece of it) brought for this
// UID: whether an answer carried the UID, and the section's bytes when it had them (NIL: none).
// Only the answer for this UID counts: other FETCHes are notifications.
struct UidSection {
    bool answered = false;
    std::optional<std::string> data;
};

ImapResult<UidSection> fetch_uid_section(SessionUse& use, std::uint32_t uid, std::string items,
                                         const char* op) {
    UidSection got;
    auto done =
        run(use, CommandBuilder("UID FETCH").raw(std::to_string(uid)).raw(std::move(items)).build(),
            [&](wire::Response&& r) {
                auto* f = std::get_if<wire::FetchData>(&r);
                if (!f || f->uid != uid || got.data) return;
                got.answered = true;
                for (auto& s : f->sections)
                    if (s.section == "" && s.data) got.data = std::move(*s.data);
            });
    if (!done) return Err{protocol_error(use, done.error(), op)};
    if (!got.answered) return Err{ImapError::parse(wf::fmt("no message found for UID {}", uid))};
    return got;
}

}  // namespace

ImapResult<std::string> uid_fetch_message(ImapClient& client, std::uint32_t uid) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY(UidSection got, fetch_uid_section(use, uid, "(BODY.PEEK[])", "uid_fetch_message"));
    if (!got.data) return Err{ImapError::parse("missing body in fetch response")};
    log::debug(kTarget, wf::fmt("fetched full message UID {} ({} bytes)", uid, got.data->size()));
    return std::move(*got.data);
}

ImapResult<void> uid_fetch_message_in_pieces(ImapClient& client, std::uint32_t uid,
                                             std::size_t piece_bytes,
                                             const std::function<bool(std::string_view)>& take) {
    SessionUse use(client);
    if (!use.available()) return Err{session_unavailable()};
    piece_bytes = std::max<std::size_t>(piece_bytes, 1);
    std::uint64_t offset = 0;
    for (;;) {
        // Every piece but the last is whole; a server that never sends a short one ends here.
        if (offset >= kMaxPiecedMessageBytes)
            return Err{ImapError::parse(wf::fmt("UID {} is larger than {} bytes", uid, offset))};
        WF_TRY(UidSection got,
               fetch_uid_section(use, uid, wf::fmt("(BODY.PEEK[]<{}.{}>)", offset, piece_bytes),
                                 "uid_fetch_message_in_pieces"));
        // Past the end a server answers an empty string, or NIL.
        if (!got.data || got.data->empty()) break;
        if (got.data->size() > piece_bytes)
            return Err{ImapError::parse(wf::fmt("a piece of UID {} is longer than asked", uid))};
        if (!take(*got.data)) return {};
        offset += got.data->size();
        if (got.data->size() < piece_bytes) break;
    }
    log::debug(kTarget, wf::fmt("fetched full message UID {} in pieces ({} bytes)", uid, offset));
    return {};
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

}  // namespace wf::imap
