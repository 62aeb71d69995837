#include "core/connection_test.h"

#include "imap/client.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {
constexpr std::string_view kConnectionTestTarget = "wrenfold_core::accounts";
}

ConnectionCheck test_account_connection(const Account& account,
                                        const imap::Credentials& imap_credential,
                                        const smtp::SmtpCredential& smtp_credential,
                                        const ConnectionTestOptions& options) {
    log::info(kConnectionTestTarget,
              fmt("Verifying connection for account: {} ({})", account.name, account.email));
    ConnectionCheck check;

    if (const auto* imap_config = std::get_if<ImapConfig>(&account.incoming)) {
        log::debug(kConnectionTestTarget,
                   fmt("Testing IMAP: {}:{}", imap_config->host, imap_config->port));
        auto session = imap::imap_connect_login(*imap_config, imap_credential,
                                                options.imap_timeouts, options.stop);
        if (!session) {
            const std::string text = session.error().display();
            log::error(kConnectionTestTarget, fmt("IMAP failed for {}: {}", account.email, text));
            check.imap_error = text;
        } else {
            (void)imap::imap_logout(*session);  // a refused LOGOUT changes nothing
            check.imap_ok = true;
            log::info(kConnectionTestTarget, fmt("IMAP OK for {}", account.email));
        }
    } else {
        check.imap_error = kJmapNotSupportedText;
    }

    if (options.start_smtp && !options.start_smtp()) return check;
    log::debug(kConnectionTestTarget,
               fmt("Testing SMTP: {}:{}", account.outgoing.host, account.outgoing.port));
    auto smtp_ok =
        smtp::test_smtp_connection(account.outgoing, smtp_credential, options.smtp_timeout);
    if (smtp_ok) {
        check.smtp_ok = true;
        log::info(kConnectionTestTarget, fmt("SMTP OK for {}", account.email));
    } else {
        check.smtp_error = smtp_ok.error().display();
        log::error(kConnectionTestTarget,
                   fmt("SMTP failed for {}: {}", account.email, *check.smtp_error));
    }
    log::info(kConnectionTestTarget,
              fmt("Verify result for {}: IMAP={}, SMTP={}", account.email,
                  check.imap_ok ? "OK" : "FAIL", check.smtp_ok ? "OK" : "FAIL"));
    return check;
}

}  // namespace wf::core
