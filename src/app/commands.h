// The program's command table, built once from one registration function per domain. A later
// domain adds its rows in a file of its own and one line in app_command_registry() (dispatch.cc).
#pragma once

#include "app/command_registry.h"

namespace wf::app {

// load_settings, save_settings.
void register_settings_commands(CommandRegistry& registry);
// get_log_path, list_log_files, read_log_lines, delete_old_logs, open_log_folder.
void register_log_commands(CommandRegistry& registry);
// read_file_text, write_file_text, read_file_base64.
void register_file_commands(CommandRegistry& registry);
// send_notification.
void register_notification_commands(CommandRegistry& registry);
// The eight stats_ commands.
void register_stats_commands(CommandRegistry& registry);
// check_for_update, install_update, update_server_configured.
void register_update_commands(CommandRegistry& registry);

// Accounts: list/add/update/delete, passwords, health, provider guess, import, verify_account,
// test_connection, resume_account_connection.
void register_account_commands(CommandRegistry& registry);
// trigger_sync, trigger_sync_account.
void register_sync_commands(CommandRegistry& registry);
// start_oauth, re_auth_oauth.
void register_sign_in_commands(CommandRegistry& registry);
// search_emails, search_emails_advanced, reindex_search.
void register_search_commands(CommandRegistry& registry);
// Contacts, groups, a contact's mail history, CSV and vCard import and export.
void register_contact_commands(CommandRegistry& registry);
// resolve_avatar, resolve_avatars_batch, clear_avatar_cache, get_avatar_color, get_initials.
void register_avatar_commands(CommandRegistry& registry);
// The nine calendar commands: listings, display choices, configuration, sync and event edits.
void register_calendar_commands(CommandRegistry& registry);
// The eight AI writing, model, availability and key commands.
void register_ai_commands(CommandRegistry& registry);
// The fourteen smsapi_ commands.
void register_smsapi_commands(CommandRegistry& registry);
// The 14 crypto_ commands: OpenPGP keys, key discovery, S/MIME certificates, decryption.
void register_crypto_commands(CommandRegistry& registry);

// send_email, send_email_with_delay, cancel_pending_send and the five scheduled-email commands.
void register_send_commands(CommandRegistry& registry);
// Templates, signatures and tracking records.
void register_compose_commands(CommandRegistry& registry);
// Rules, snooze, the inbox shield, categories, the rollup, unsubscribe and blocked senders.
void register_triage_commands(CommandRegistry& registry);
// Reading mail: list_emails, count_emails, list_email_ids, list_thread, thread_count, get_email,
// fetch_email_body, fetch_email_raw_source, download_attachment, open_attachment,
// open_attachment_temp,
// fetch_remote_image, save_draft, delete_draft, backfill_email_sizes.
void register_mail_read_commands(CommandRegistry& registry);
// list_folders, list_all_folders, refresh_folder_counts.
void register_folder_read_commands(CommandRegistry& registry);
// Flags, moves, deletes, archive, empty, the folder server commands, sync_folder and the resyncs.
void register_mail_change_commands(CommandRegistry& registry);

// Every row of the program, in one registry built on first use.
const CommandRegistry& app_command_registry();

}  // namespace wf::app
