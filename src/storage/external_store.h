// Reading the accounts another mail client keeps in its own SQLite store (the Mailbird client's
// Store.db), read-only: its file is never written, and no password or other secret is read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/account_args.h"
#include "util/result.h"

namespace wf::storage {

// Where reading the other store failed, with the engine's or the row reader's message.
struct ExternalStoreError {
    enum class Step { Open, Query, Row };
    Step step = Step::Open;
    std::string message;
};

// One account per account row with its primary sender identity, in the order the database gives
// them; the first row that does not read fails the whole read. A protocol code other than 2
// (STARTTLS) reads as TLS: an unknown code never turns into a connection without encryption.
Result<std::vector<DiscoveredAccount>, ExternalStoreError> read_external_store_accounts(
    const std::filesystem::path& db_path);

}  // namespace wf::storage
