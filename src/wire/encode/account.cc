#include "wire/encode/account.h"

#include "wire/encode/fields.h"

namespace wf::wire {

namespace {

using detail::out;

// Words of the log-line form of AuthMethod (the JSON form is the column codec's).
constexpr std::string_view kOAuthProviderNames[] = {"Google", "Microsoft"};

// Server settings, sign-in method, calendar source and connection state are written by their
// column codecs: the account and health tables keep them in exactly these forms.
constexpr json::Field<Account> kAccountFields[] = {
    out<&Account::id>("id"),
    out<&Account::name>("name"),
    out<&Account::email>("email"),
    out<&Account::incoming>("incoming"),
    out<&Account::outgoing>("outgoing"),
    out<&Account::signature>("signature"),
    out<&Account::is_default>("is_default"),
    out<&Account::auth_method>("auth_method"),
    out<&Account::calendar_config>("calendar_config"),
    out<&Account::calendar_enabled>("calendar_enabled"),
};
constexpr json::RecordSpec<Account> kAccountSpec{"struct Account", kAccountFields};

constexpr json::Field<AccountHealth> kHealthFields[] = {
    out<&AccountHealth::account_id>("account_id"),
    out<&AccountHealth::state>("state"),
    out<&AccountHealth::last_successful_sync>("last_successful_sync"),
};
constexpr json::RecordSpec<AccountHealth> kHealthSpec{"struct AccountHealth", kHealthFields};

}  // namespace

void Encoder<Account>::write(json::Writer& w, const Account& a) {
    json::write_record(w, a, kAccountSpec);
}

void Encoder<AccountHealth>::write(json::Writer& w, const AccountHealth& h) {
    json::write_record(w, h, kHealthSpec);
}

std::string auth_method_debug_text(const AuthMethod& m) {
    if (const auto* o = std::get_if<AuthMethod::OAuth2>(&m.value))
        return "OAuth2 { provider: " +
               std::string(kOAuthProviderNames[static_cast<std::size_t>(o->provider)]) + " }";
    return "Password";
}

}  // namespace wf::wire
