#include "app/dispatch.h"

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "util/strings.h"

namespace wf::app {

const CommandRegistry& app_command_registry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        register_settings_commands(r);
        register_log_commands(r);
        register_file_commands(r);
        register_notification_commands(r);
        register_stats_commands(r);
        register_update_commands(r);
        register_account_commands(r);
        register_sync_commands(r);
        register_sign_in_commands(r);
        register_search_commands(r);
        register_crypto_commands(r);
        register_send_commands(r);
        register_compose_commands(r);
        register_contact_commands(r);
        register_avatar_commands(r);
        register_triage_commands(r);
        register_calendar_commands(r);
        register_ai_commands(r);
        register_smsapi_commands(r);
        register_mail_read_commands(r);
        register_folder_read_commands(r);
        register_mail_change_commands(r);
        return r;
    }();
    return registry;
}

void invoke_handler(std::string_view command, std::string_view args_json, EventSink& events,
                    AnswerFn answer) {
    const CommandRegistry& registry = app_command_registry();
    if (!registry.contains(command)) {
        answer(CommandAnswer{false, fmt("Command {} not found", command)});
        return;
    }
    CommandPayload payload;
    if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        auto parsed = json::parse_json_value(args_json);
        if (!parsed) {
            answer(CommandAnswer{false, fmt("command {} could not read its arguments: {}", command,
                                            parsed.error().display())});
            return;
        }
        payload.value = std::move(parsed).value();
    }
    registry.invoke(command, std::move(payload), events, std::move(answer));
}

void invoke_handler_with_bytes(std::string_view command, std::string_view bytes, EventSink& events,
                               AnswerFn answer) {
    (void)bytes;  // no command reads raw bytes; keyed arguments reject them
    CommandPayload payload;
    payload.is_bytes = true;
    app_command_registry().invoke(command, std::move(payload), events, std::move(answer));
}

}  // namespace wf::app
