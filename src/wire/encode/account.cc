#include "wire/encode/account.h"

#include "wire/decode/account.h"
#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

// Words of the log-line form of AuthMethod (the JSON form is the column codec's).
constexpr std::string_view kOAuthProviderNamesOut[] = {"Google", "Microsoft"};

// The connection state is written by its column codec: the health table keeps it in this form.
constexpr json::Field<AccountHealth> kHealthFields[] = {
    out<&AccountHealth::account_id>("account_id"),
    out<&AccountHealth::state>("state"),
    out<&AccountHealth::last_successful_sync>("last_successful_sync"),
};
constexpr json::RecordSpec<AccountHealth> kHealthSpec{"struct AccountHealth", kHealthFields};

}  // namespace

// The form the front end sends back (add_account, update_account) and the one it receives are
// the same: one table, the argument reader's, writes it.
void Encoder<Account>::write(json::Writer& w, const Account& a) {
    AccountForm::write(w, a);
}

void Encoder<AccountHealth>::write(json::Writer& w, const AccountHealth& h) {
    json::write_record(w, h, kHealthSpec);
}

std::string auth_method_debug_text(const AuthMethod& m) {
    if (const auto* o = std::get_if<AuthMethod::OAuth2>(&m.value))
        return "OAuth2 { provider: " +
               std::string(kOAuthProviderNamesOut[static_cast<std::size_t>(o->provider)]) + " }";
    return "Password";
}

}  // namespace wf::wire
