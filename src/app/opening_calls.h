// The inbox's first page and its size, asked for by the shell at start beside the settings and
// the folders, with the arguments the page's first screen gives them: the page finds them under
// the same calls and shows the rows in its first render instead of a round trip later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wf::app {

struct OpeningCall {
    std::string command;
    std::string args;  // JSON text of the arguments
};

// From the answers of load_settings and list_all_folders (their JSON values): list_emails of the
// first page and count_emails of the inbox the window opens on (the one account's inbox, or
// every account's together), leaving the shield's categories out unless the settings switch the
// shield off, then get_account_health for the status line. None without an inbox, or for
// answers that do not read.
std::vector<OpeningCall> inbox_opening_calls(std::string_view settings_json,
                                             std::string_view folders_json);

}  // namespace wf::app
