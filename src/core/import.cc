#include "core/import.h"

#include <cstdlib>

#include "json/writer.h"
#include "storage/database.h"
#include "util/utf8.h"

namespace wf::core {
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

Result<std::int64_t, storage::SqlError> ranged(const storage::Row& row, int index,
                                               std::int64_t max) {
    WF_TRY(std::int64_t v, row.i64(index));
    if (v < 0 || v > max) return Err{storage::SqlError::integer_out_of_range(v, index)};
    return v;
}

Result<std::optional<std::int64_t>, storage::SqlError> optional_ranged(const storage::Row& row,
                                                                       int index,
                                                                       std::int64_t max) {
    if (row.is_null(index)) return std::optional<std::int64_t>();
    WF_TRY(std::int64_t v, ranged(row, index, max));
    return std::optional<std::int64_t>(v);
}

Result<DiscoveredAccount, storage::SqlError> discovered_of(const storage::Row& row) {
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

class ExternalClientImporter final : public AccountImporter {
  public:
    std::string name() const override { return kExternalImporterName; }

    // The client keeps its store in its folder of the local application data, which on this
    // platform is the XDG data directory (where our own data directory lives too).
    std::optional<std::filesystem::path> detect() const override {
        std::filesystem::path base;
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            base = std::filesystem::path(home) / ".local" / "share";
        else
            return std::nullopt;
        auto path = base / "Mailbird" / "Store" / "Store.db";
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return std::nullopt;
        return path;
    }

    Result<std::vector<DiscoveredAccount>, std::string> import(
        const std::filesystem::path& db_path) const override {
        return read_external_accounts(db_path);
    }
};

}  // namespace

std::vector<std::unique_ptr<AccountImporter>> list_importers() {
    std::vector<std::unique_ptr<AccountImporter>> out;
    out.push_back(std::make_unique<ExternalClientImporter>());
    return out;
}

Result<std::vector<DiscoveredAccount>, std::string> read_external_accounts(
    const std::filesystem::path& db_path) {
    auto db = storage::Connection::open(db_path, kOpenReadOnly | kOpenNoMutex);
    if (!db) return Err{"Cannot open database: " + db.error().message};
    auto stmt = db->prepare(kQuery);
    if (!stmt) return Err{"Query error: " + stmt.error().message};
    std::vector<DiscoveredAccount> out;
    while (true) {
        auto step = stmt->step();
        if (!step) return Err{"Row error: " + step.error().message};
        if (*step == storage::Step::Done) break;
        auto d = discovered_of(stmt->row());
        if (!d) return Err{"Row error: " + d.error().message};
        out.push_back(std::move(d).value());
    }
    return out;
}

std::vector<ImportSource> detect_import_sources() {
    std::vector<ImportSource> out;
    for (const auto& importer : list_importers())
        if (auto path = importer->detect())
            out.push_back({importer->name(), repair_utf8(path->string())});
    return out;
}

Result<std::vector<DiscoveredAccount>, std::string> import_accounts_from(
    const std::filesystem::path& db_path) {
    for (const auto& importer : list_importers())
        if (auto accounts = importer->import(db_path)) return std::move(accounts).value();
    return Err{std::string(kNoProviderText)};
}

Account account_from_discovered(const DiscoveredAccount& d) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = d.display_name;
    a.email = d.email;
    a.incoming = ImapConfig{d.imap_host, d.imap_port, d.imap_security, d.username, false};
    a.outgoing = SmtpConfig{d.smtp_host, d.smtp_port, d.smtp_security, d.username, false};
    a.signature = d.signature;
    a.is_default = false;
    a.auth_method = AuthMethod::password();
    a.calendar_config = std::nullopt;
    a.calendar_enabled = false;
    return a;
}

}  // namespace wf::core

namespace wf::json {
void DefaultCodec<core::ImportSource>::write(Writer& w, const core::ImportSource& s) {
    w.begin_object();
    w.key("name");
    w.string(s.name);
    w.key("db_path");
    w.string(s.db_path);
    w.end_object();
}
}  // namespace wf::json
