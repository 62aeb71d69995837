// What a sync pass could not do, as its callers report it: the folders whose pass failed or was
// cut short, each with its error kept whole, and the causes in plain words for the people who
// read them (the status line, a command's answer, the account's health). Pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "model/account.h"
#include "model/command_results.h"

namespace wf::core::sync {

// A folder the pass could not bring up to date: it failed, or stopped part-way (what came before
// stays stored, and the next pass goes on from there).
struct FolderFailure {
    std::string path;
    CoreError error;
};

// The cause in plain words, decided on the error's kind: "the disk is full", "the server did not
// answer within 30 s", "the connection to the server was lost"; otherwise the error's own text.
std::string failure_words(const CoreError& error);

// The failures grouped by their words, in the order met: "the disk is full (INBOX, Sent); the
// server did not answer within 30 s (Lists)".
std::string describe_folder_failures(std::span<const FolderFailure> failures);

// The account as a command's answer names it when some of its folders failed; none when none did.
std::optional<FailedAccount> failed_account_of(const Account& account,
                                               std::span<const FolderFailure> failures);

}  // namespace wf::core::sync
