// Mailboxes: list, namespace, create, delete, rename, select, and the searches.
#include "imap/client.h"

#include <algorithm>
#include <unordered_set>

#include "imap/detail/session_use.h"
#include "imap/detail/text.h"
#include "imap/mailbox_name.h"
#include "util/utf8.h"

namespace wf::imap {

using detail::debug_on;
using detail::kTarget;
using detail::protocol_error;
using detail::run;
using detail::Session;
using detail::session_unavailable;
using detail::SessionUse;
using wire::CommandBuilder;
using wire::Failure;

namespace {

Result<std::vector<std::uint32_t>, ImapError> search(SessionUse& use,
                                                     Result<wire::Command, Failure> command,
                                                     std::string_view op,
                                                     const std::function<void()>& once_sent = {}) {
    std::vector<std::uint32_t> numbers;
    std::unordered_set<std::uint32_t> seen;
    auto done = run(
        use, std::move(command),
        [&](wire::Response&& r) {
            if (auto* s = std::get_if<wire::SearchData>(&r))
                for (std::uint32_t n : s->numbers)
                    if (seen.insert(n).second) numbers.push_back(n);
        },
        once_sent);
    if (!done) return Err{protocol_error(use, done.error(), op)};
    return numbers;
}

}  // namespace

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
    const wire::Wait wait = use.command_wait();
    const std::string tag = s.next_tag();
    if (auto w = s.write(tag + " NAMESPACE\r\n", wait); !w) {
        if (w.error().kind == Failure::Kind::TimedOut)
            return Err{ImapError::protocol("NAMESPACE command timed out")};
        return Err{ImapError::protocol(w.error().description)};
    }
    std::string captured;
    while (true) {
        auto r = s.read(wait);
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
        const wire::Failure& f = done.error();
        ImapError e = protocol_error(use, f, "imap_rename_folder", "RENAME failed: ");
        // The server says it cannot or may not rename this mailbox (RFC 5530), not that the
        // command failed: the caller moves the mail over instead. A refusal without a code, or
        // any other code, is a failure like any other.
        const bool refused =
            f.kind == wire::Failure::Kind::No || f.kind == wire::Failure::Kind::Bad;
        if (refused && (f.code == "CANNOT" || f.code == "NOPERM")) {
            log::warn(kTarget, wf::fmt("RENAME rejected ({}), needs fallback", e.text()));
            return RenameOutcome::Rejected;
        }
        return Err{std::move(e)};
    }
    log::info(kTarget, wf::fmt("Renamed mailbox '{}' -> '{}'", old_path, new_plain_name));
    return RenameOutcome::Renamed;
}

ImapResult<SelectedMailbox> select_folder(ImapClient& client, std::string_view path,
                                          std::optional<std::chrono::milliseconds> limit,
                                          bool condstore) {
    SessionUse use(client, limit);
    if (!use.available()) return Err{session_unavailable()};
    SelectedMailbox m;
    CommandBuilder select("SELECT");
    select.quoted(path);
    if (condstore) select.raw("(CONDSTORE)");
    auto done = run(use, select.build(), [&](wire::Response&& r) {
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

ImapResult<std::uint32_t> search_unseen_count(ImapClient& client,
                                              std::optional<std::chrono::milliseconds> limit,
                                              const std::function<void()>& while_answer_comes) {
    SessionUse use(client, limit);
    if (!use.available()) return Err{session_unavailable()};
    WF_TRY(auto numbers, search(use, CommandBuilder("SEARCH").raw("UNSEEN").build(),
                                "search_unseen_count", while_answer_comes));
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

}  // namespace wf::imap
