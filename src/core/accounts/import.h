// Importing accounts from another mail client's local store. Importers sit behind one interface
// and are tried in turn; the one registered reads the Mailbird client's SQLite store, read-only
// (no password or other secret is read from it).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "json/codec.h"
#include "model/account.h"
#include "model/account_args.h"
#include "util/result.h"

namespace wf::core {

// One store found on this computer.
struct ImportSource {
    std::string name;     // the importer's display name
    std::string db_path;  // the path as text, invalid characters replaced by U+FFFD
    friend bool operator==(const ImportSource&, const ImportSource&) = default;
};

class AccountImporter {
  public:
    virtual ~AccountImporter() = default;
    virtual std::string name() const = 0;
    // The store's path when one exists where the client keeps it.
    virtual std::optional<std::filesystem::path> detect() const = 0;
    virtual Result<std::vector<DiscoveredAccount>, CoreError> import(
        const std::filesystem::path& db_path) const = 0;
};

inline constexpr const char* kExternalImporterName = "External email client";
inline constexpr const char* kNoProviderText = "No provider could read this database";

// Built anew on every call, in registration order.
std::vector<std::unique_ptr<AccountImporter>> list_importers();

// The other client's accounts, one per account row with its primary sender identity, in the
// order the database gives them. Failures (kind LocalFile): "Cannot open database: {}", "Query
// error: {}", "Row error: {}"; nothing partial is returned. A protocol code other than 2 (STARTTLS)
// imports as TLS: an unknown code never turns into a connection without encryption.
Result<std::vector<DiscoveredAccount>, CoreError> read_external_accounts(
    const std::filesystem::path& db_path);

// The stores that the registered importers find (empty on a computer without them).
std::vector<ImportSource> detect_import_sources();
// The accounts of the first importer that can read the file, else kNoProviderText (kind
// Unsupported).
Result<std::vector<DiscoveredAccount>, CoreError> import_accounts_from(
    const std::filesystem::path& db_path);

// A new password account (fresh id) with the discovered servers and the discovered user name for
// both, also when the other client signed it in with OAuth.
Account account_from_discovered(const DiscoveredAccount& discovered);

}  // namespace wf::core

namespace wf::json {
// {"name":…,"db_path":…}
template <>
struct DefaultCodec<core::ImportSource> {
    using type = core::ImportSource;
    static void write(Writer& w, const core::ImportSource& s);
};
}  // namespace wf::json
