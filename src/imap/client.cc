#include "imap/client.h"

#include "imap/detail/session_use.h"

namespace wf::imap {

using detail::ClientAccess;

ImapClient::ImapClient() = default;
ImapClient::ImapClient(ImapClient&&) noexcept = default;
ImapClient& ImapClient::operator=(ImapClient&& other) noexcept {
    if (this == &other) return *this;
    end_session();
    session_ = std::move(other.session_);
    interruptor_ = std::move(other.interruptor_);
    stop_link_ = std::move(other.stop_link_);
    return *this;
}

ImapClient::~ImapClient() {
    end_session();
}

void ImapClient::end_session() {
    // A session dropped without its holder logging out (a pass that ended early, a pool that
    // goes) still ends as servers expect, within the logout limit; one that broke closes at once.
    if (!session_ || session_->broken()) return;
    if (auto out = imap_logout(*this); !out)
        log::debug(detail::kTarget,
                   "IMAP logout of a dropped session failed: " + out.error().display());
}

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

}  // namespace wf::imap
