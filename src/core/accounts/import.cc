/*
 * Finds another mail client's store on this computer and reads its accounts. Detection and import
 * each walk a fresh list from list_importers, the first asking where a store lies, the second
 * trying to read a given path. Reading goes through read_external_accounts, which turns the failed
 * step into an error text. account_from_discovered then builds an Account in memory and saves
 * nothing.
 */
#include "core/accounts/import.h"

#include <cstdlib>

#include "json/writer.h"
#include "storage/external_store.h"
#include "util/utf8.h"

namespace wf::core {
namespace {

class ExternalClientImporter final : public AccountImporter {
  public:
    std::string name() const override { return kExternalImporterName; }

    // The client keeps its store in its folder of the local application data, which on this
    // platform is the XDG data directory (where our own data directory lives too).
    std::optional<std::filesystem::path> detect() const override {
        std::filesystem::path base;
        // An empty or relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried
        // next. HOME=/home/u gives /home/u/.local/share/Mailbird/Store/Store.db.
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            base = std::filesystem::path(home) / ".local" / "share";
        else
            return std::nullopt;
        auto path = base / "Mailbird" / "Store" / "Store.db";
        std::error_code ec;
        // The link itself is tested, not its target, so a dangling link still counts as a store.
        // The error code form does not throw on a failed lookup; that counts as no store.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return std::nullopt;
        return path;
    }

    Result<std::vector<DiscoveredAccount>, CoreError> import(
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

Result<std::vector<DiscoveredAccount>, CoreError> read_external_accounts(
    const std::filesystem::path& db_path) {
    auto accounts = storage::read_external_store_accounts(db_path);
    if (accounts) return std::move(accounts).value();
    const storage::ExternalStoreError& e = accounts.error();
    using Step = storage::ExternalStoreError::Step;
    // Whatever is neither Open nor Query is worded as a row error, so a new Step needs its own
    // branch here.
    const char* failed = e.step == Step::Open    ? "Cannot open database: "
                         : e.step == Step::Query ? "Query error: "
                                                 : "Row error: ";
    return Err{CoreError::local_file(failed + e.message)};
}

std::vector<ImportSource> detect_import_sources() {
    std::vector<ImportSource> out;
    // The path is repaired because it ends up in JSON, which must be valid UTF-8, and the codec
    // below passes it on as it stands.
    for (const auto& importer : list_importers())
        if (auto path = importer->detect())
            out.push_back({importer->name(), repair_utf8(path->string())});
    return out;
}

Result<std::vector<DiscoveredAccount>, CoreError> import_accounts_from(
    const std::filesystem::path& db_path) {
    // An importer's own error is dropped here, so the caller sees just the general text;
    // read_external_accounts gives the precise cause.
    for (const auto& importer : list_importers())
        if (auto accounts = importer->import(db_path)) return std::move(accounts).value();
    return Err{CoreError::unsupported(kNoProviderText)};
}

// The id is fresh, so no password is stored under it yet: resolve_account_credentials fails at its
// Password stage until store_account_password has run for this id.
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
