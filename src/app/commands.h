// The program's command table, built once from one registration function per domain. A later
// domain adds its rows in a file of its own and one line in app_command_registry() (dispatch.cc).
#pragma once

#include "app/command_registry.h"

namespace wf::app {

// load_settings, save_settings.
void register_settings_commands(CommandRegistry& registry);

// Accounts: list/add/update/delete, passwords, health, provider guess, import, verify_account,
// test_connection, trigger_sync_account.
void register_account_commands(CommandRegistry& registry);
// start_oauth, re_auth_oauth.
void register_sign_in_commands(CommandRegistry& registry);

// Every row of the program, in one registry built on first use.
const CommandRegistry& app_command_registry();

}  // namespace wf::app
