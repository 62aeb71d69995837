#include "storage/external_store.h"

#include "storage/database.h"

namespace wf::storage {
namespace {

constexpr int kOpenReadOnly = 0x00000001;  // SQLITE_OPEN_READONLY
constexpr int kOpenNoMutex = 0x00008000;   // SQLITE_OPEN_NOMUTEX

constexpr const char* kQuery =
    "SELECT a.Server_Host, a.Server_Port, a.Server_Protocol, a.Username, a.Identity, s.Name, "
    "s.Email, s.Server_Host, s.Server_Port, s.Server_Protocol, s.Username, s.Signature "
    "FROM Accounts a JOIN SenderIdentities s ON s.Id = a.PrimarySenderIdentityId";

// 2 is STARTTLS; 1 and everything else is TLS from the first byte.
Security security_of(std::int64_t code) {
    return code == 2 ? Security::StartTls : Security::Tls;
}

Result<std::int64_t, SqlError> ranged(const Row& row, int index, std::int64_t max) {
    WF_TRY(std::int64_t v, row.i64(index));
    if (v < 0 || v > max) return Err{SqlError::integer_out_of_range(v, index)};
    return v;
}

Result<std::optional<std::int64_t>, SqlError> optional_ranged(const Row& row, int index,
                                                              std::int64_t max) {
    if (row.is_null(index)) return std::optional<std::int64_t>();
    WF_TRY(std::int64_t v, ranged(row, index, max));
    return std::optional<std::int64_t>(v);
}

Result<DiscoveredAccount, SqlError> discovered_of(const Row& row) {
    DiscoveredAccount d;
    WF_TRY(d.imap_host, row.text(0));
    WF_TRY(std::int64_t imap_port, ranged(row, 1, 65535));
    d.imap_port = static_cast<std::uint16_t>(imap_port);
    WF_TRY(std::int64_t imap_protocol, ranged(row, 2, 255));
    d.imap_security = security_of(imap_protocol);
    WF_TRY(d.username, row.text(3));
    WF_TRY(std::int32_t identity, row.i32(4));
    d.is_oauth = identity == 1;
    WF_TRY(d.display_name, row.text(5));
    WF_TRY(d.email, row.text(6));
    WF_TRY(std::optional<std::string> smtp_host, row.optional_text(7));
    d.smtp_host = smtp_host.value_or("");
    WF_TRY(std::optional<std::int64_t> smtp_port, optional_ranged(row, 8, 65535));
    d.smtp_port = static_cast<std::uint16_t>(smtp_port.value_or(465));
    WF_TRY(std::optional<std::int64_t> smtp_protocol, optional_ranged(row, 9, 255));
    d.smtp_security = security_of(smtp_protocol.value_or(1));
    WF_TRY(std::optional<std::string> identity_user, row.optional_text(10));
    if (identity_user) d.username = std::move(*identity_user);
    WF_TRY(d.signature, row.optional_text(11));
    return d;
}

}  // namespace

Result<std::vector<DiscoveredAccount>, ExternalStoreError> read_external_store_accounts(
    const std::filesystem::path& db_path) {
    using Failed = ExternalStoreError::Step;
    auto db = Connection::open(db_path, kOpenReadOnly | kOpenNoMutex);
    if (!db) return Err{ExternalStoreError{Failed::Open, std::move(db).error().message}};
    auto stmt = db->prepare(kQuery);
    if (!stmt) return Err{ExternalStoreError{Failed::Query, std::move(stmt).error().message}};
    std::vector<DiscoveredAccount> out;
    while (true) {
        auto step = stmt->step();
        if (!step) return Err{ExternalStoreError{Failed::Row, std::move(step).error().message}};
        if (*step == Step::Done) break;
        auto d = discovered_of(stmt->row());
        if (!d) return Err{ExternalStoreError{Failed::Row, std::move(d).error().message}};
        out.push_back(std::move(d).value());
    }
    return out;
}

}  // namespace wf::storage
