// Writers of the account records: Account with its server settings and sign-in method, and the
// connection health of an account.
#pragma once

#include <string>

#include "model/account.h"
#include "model/health.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(Security);  // "None", "Tls", "StartTls"
WF_DECLARE_ENCODER(ImapConfig);
WF_DECLARE_ENCODER(SmtpConfig);
WF_DECLARE_ENCODER(JmapConfig);
WF_DECLARE_ENCODER(IncomingConfig);  // {"Imap":{...}} or {"Jmap":{...}}
WF_DECLARE_ENCODER(OAuthProvider);   // "Google", "Microsoft"
WF_DECLARE_ENCODER(AuthMethod);      // "Password" or {"OAuth2":{"provider":...}}
WF_DECLARE_ENCODER(Account);
WF_DECLARE_ENCODER(FailureKind);      // "TcpDrop", ..., or {"Unknown":text}
WF_DECLARE_ENCODER(ConnectionState);  // "Connected" or {"Reconnecting":{...}} and the like
WF_DECLARE_ENCODER(AccountHealth);

// The form in log lines: Password, or OAuth2 { provider: Google }.
std::string auth_method_debug_text(const AuthMethod& m);

}  // namespace wf::wire
