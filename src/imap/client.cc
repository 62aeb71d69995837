#include "imap/client.h"

#include "imap/detail/session_use.h"

namespace wf::imap {

using detail::ClientAccess;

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

}  // namespace wf::imap
