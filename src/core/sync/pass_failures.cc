#include "core/sync/pass_failures.h"

#include <algorithm>

#include "util/strings.h"

namespace wf::core::sync {

std::string failure_words(const CoreError& error) {
    if (const auto* stored = std::get_if<storage::StorageError>(&error.cause()))
        if (const storage::SqlError* sql = stored->sql_error(); sql && sql->is_disk_full())
            return "the disk is full";
    if (const imap::ImapError* imap = error.imap_cause()) {
        switch (imap->cause()) {
            case imap::ImapError::Cause::TimedOut:
                if (const auto& limit = imap->limit())
                    return fmt("the server did not answer within {} s",
                               (limit->count() + 999) / 1000);  // whole seconds, rounded up
                return "the server did not answer in time";
            case imap::ImapError::Cause::Network:
                return "the connection to the server was lost";
            default:
                break;
        }
    }
    return error.display();
}

std::string describe_folder_failures(std::span<const FolderFailure> failures) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_words;
    for (const FolderFailure& f : failures) {
        const std::string words = failure_words(f.error);
        auto it = std::find_if(by_words.begin(), by_words.end(),
                               [&](const auto& group) { return group.first == words; });
        if (it == by_words.end()) it = by_words.insert(by_words.end(), {words, {}});
        it->second.push_back(f.path);
    }
    std::string out;
    for (const auto& [words, paths] : by_words) {
        if (!out.empty()) out += "; ";
        out += words + " (";
        for (std::size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : "") + paths[i];
        out += ")";
    }
    return out;
}

std::optional<FailedAccount> failed_account_of(const Account& account,
                                               std::span<const FolderFailure> failures) {
    if (failures.empty()) return std::nullopt;
    FailedAccount out{
        account.id.to_string(), account.email, describe_folder_failures(failures), false, {}};
    for (const FolderFailure& f : failures)
        out.failed_folders.push_back(FailedFolder{f.path, failure_words(f.error)});
    return out;
}

}  // namespace wf::core::sync
