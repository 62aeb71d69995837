// Writers of the account records: Account with its server settings and sign-in method, and the
// connection health of an account.
#pragma once

#include <string>

#include "model/account.h"
#include "model/health.h"
#include "model/json_forms.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(Account);
WF_DECLARE_ENCODER(AccountHealth);

// The form in log lines: Password, or OAuth2 { provider: Google }.
std::string auth_method_debug_text(const AuthMethod& m);

}  // namespace wf::wire
