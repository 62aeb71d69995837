/*
 * Carries messages between the web page and the native side. A call arrives through the "invoke"
 * handler, is checked to come from the app's page, and goes to a file dialog, to a shell command
 * answered at once, or to the worker. Calls answered later wait in pending_ under a number, which
 * answer_call looks up to send the reply. One-way messages arrive through the "event" handler and
 * run the listeners registered for their name.
 */
#include "platform/shell/shell_bridge.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app_scheme.h"
#include "platform/shell/file_dialogs.h"
#include "platform/shell/shell_internal.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::platform::shell {

namespace {

// Gives an empty text for null and for values that are not strings. The C string from
// JavaScriptCore belongs to the caller, so it is freed here.
std::string take_string(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return {};
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out = take_string(v);
    if (v) g_object_unref(v);
    return out;
}

// Tells a missing or non-string property from an empty string; string_property returns the same
// empty text for all of them.
bool has_string_property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    bool is = v && jsc_value_is_string(v);
    if (v) g_object_unref(v);
    return is;
}

// The reply value is made in the message's own context, so a call that is answered later has to
// keep that context referenced.
void reply_with_answer(WebKitScriptMessageReply* reply, JSCContext* context,
                       const app::CommandAnswer& answer) {
    std::string envelope = answer_envelope(answer);
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

WebKitUserContentManager* DesktopShell::new_bridge_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Every frame of the view can post to the handlers; only the app's own top frame is given
    // the key its messages must carry (at every load, before the page's script runs).
    WebKitUserScript* key = webkit_user_script_new(
        bridge_key_script(bridge_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOnlyTheApp, nullptr);
    webkit_user_content_manager_add_script(content, key);
    webkit_user_script_unref(key);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "event");
    // Both handlers get the shell as a bare pointer without a reference, so it has to outlive
    // their connections.
    g_signal_connect(content, "script-message-with-reply-received::invoke",
                     G_CALLBACK(on_invoke_signal), this);
    g_signal_connect(content, "script-message-received::event", G_CALLBACK(on_event_signal), this);
    return content;
}

gboolean DesktopShell::on_invoke_signal(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<DesktopShell*>(self)->on_invoke_message(message, reply);
    // TRUE tells WebKit that the reply is dealt with here, either at once or later through the
    // reference kept in pending_.
    return TRUE;
}

void DesktopShell::on_event_signal(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
    static_cast<DesktopShell*>(self)->on_event_message(
        webkit_javascript_result_get_js_value(result));
}

void DesktopShell::run_on_worker(std::string command, std::string args,
                                 std::function<void(app::CommandAnswer)> then) {
    // Weak, so a command still running does not keep the queue alive; an answer that finds the
    // queue gone is dropped.
    std::weak_ptr<MainThreadQueue> queue = main_queue_;
    // Moves the answer to the main thread, since `then` works on pending_ and on WebKit objects.
    app::AnswerFn deliver = [queue, then = std::move(then)](app::CommandAnswer answer) {
        if (auto q = queue.lock()) q->post([then, answer = std::move(answer)] { then(answer); });
    };
    // The text is built now because `command` is moved into the job below.
    app::AnswerFn answer =
        answer_once(std::move(deliver), fmt("Command {} ended without an answer", command));
    CommandEntry& invoke = options_.invoke;
    // The job uses the shell's options and events_ without owning them, so the shell must stay
    // until the worker has run it.
    worker_->post([&invoke, this, command = std::move(command), args = std::move(args),
                   answer = std::move(answer)]() mutable {
        invoke(command, args, *events_, std::move(answer));
    });
}

// ---- the command bridge ---------------------------------------------------------------------

void DesktopShell::on_invoke_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    auto reply_now = [&](const app::CommandAnswer& answer) {
        reply_with_answer(reply, context, answer);
    };
    // Checked before the command name is read, so a refused message starts no work.
    if (!from_the_apps_page(message)) {
        reply_now({false, "Calls are only accepted from Wrenfold's own pages"});
        return;
    }
    if (!has_string_property(message, "cmd")) {
        reply_now({false, "A call needs a command name"});
        return;
    }
    std::string command = string_property(message, "cmd");
    std::string args =
        has_string_property(message, "args") ? string_property(message, "args") : std::string("{}");
    // These two must be matched before the general prefix below: they answer when the user is
    // done, while run_shell_command returns its answer at once.
    if (command == "plugin:dialog|open" || command == "plugin:dialog|save") {
        start_file_dialog(std::string_view(command).substr(kPluginPrefix.size()), args, reply,
                          context);
        return;
    }
    if (command.starts_with(kPluginPrefix)) {
        reply_now(run_shell_command(command, args));
        return;
    }
    if (!options_.invoke || !worker_) {
        reply_now({false, fmt("Command {} not found", command)});
        return;
    }

    // The job carries a number, not the reply itself, so a late answer whose entry is gone finds
    // nothing to touch. The two references keep the reply and its context alive after the signal
    // handler returns.
    const std::uint64_t id = next_call_id_++;
    pending_[id] =
        PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    run_on_worker(std::move(command), std::move(args),
                  [this, id](const app::CommandAnswer& answer) { answer_call(id, answer); });
}

// Refused arguments are answered at once. Otherwise the call waits in pending_ until the dialog
// ends, and the dialog's close function is kept in open_dialogs_ under the same number.
void DesktopShell::start_file_dialog(std::string_view name, std::string_view args_json,
                                     WebKitScriptMessageReply* reply, JSCContext* context) {
    auto request = read_file_dialog_request(name, args_json);
    if (!request) {
        reply_with_answer(reply, context, {false, request.error().text});
        return;
    }
    const std::uint64_t id = next_call_id_++;
    pending_[id] =
        PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    // The choice is recorded before the page hears of it, so its next call may use the path.
    open_dialogs_[id] = run_file_dialog(
        main_window_, *request,
        [this, id, request = *request](std::vector<std::filesystem::path> chosen) {
            // The dialog has closed by now, so its close function is no longer needed. Erasing it
            // does not destroy this callback, which the response handler holds in a local.
            open_dialogs_.erase(id);
            auto answer = file_dialog_answer(chosen, request.multiple);
            // Recording comes after this check, so a choice refused for its name is not recorded.
            if (!answer) {
                answer_call(id, {false, answer.error().text});
                return;
            }
            record_file_dialog_choice(request, chosen);
            if (!chosen.empty())
                log::info(kLogTarget, fmt("File dialog: {} path(s) chosen", chosen.size()));
            answer_call(id, {true, std::move(answer).value()});
        });
}

// The entry is taken out before the reply is sent, so a second answer for the same number is
// ignored.
void DesktopShell::answer_call(std::uint64_t id, const app::CommandAnswer& answer) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    PendingCall call = it->second;
    pending_.erase(it);
    reply_with_answer(call.reply, call.context, answer);
    // Gives back the references taken when the call was stored, after the reply has used both.
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
}

// Drops the references without replying. Answers that come afterwards find no entry in
// answer_call.
void DesktopShell::release_pending_calls() {
    for (auto& [id, call] : pending_) {
        webkit_script_message_reply_unref(call.reply);
        g_object_unref(call.context);
    }
    pending_.clear();
}

// The address is the main view's and does not tell which frame sent the message; the key does
// that. The key is read last, once the message is known to be an object. Without a view or a page
// address, nothing is accepted.
bool DesktopShell::from_the_apps_page(JSCValue* message) const {
    const char* page = main_view_ ? webkit_web_view_get_uri(main_view_) : nullptr;
    return page && is_app_uri(page) && jsc_value_is_object(message) &&
           bridge_key_matches(bridge_key_, string_property(message, "key"));
}

void DesktopShell::on_event_message(JSCValue* message) {
    // This kind of message has no reply, so a refused one is dropped silently.
    if (!from_the_apps_page(message)) return;
    std::string event = string_property(message, "event");
    // Handled by the shell itself; listeners registered under this name are not called.
    if (event == kDraftsKeptEvent) {
        if (keeping_) log::info(kLogTarget, "The page has kept its drafts");
        drafts_kept();
        return;
    }
    auto it = frontend_listeners_.find(event);
    if (it == frontend_listeners_.end()) return;
    auto handlers = it->second;  // a handler may register others
    for (auto& handler : handlers) handler();
}

// Handlers for one event add up and run in the order they were registered; a second one does not
// replace the first.
void DesktopShell::on_frontend_event(std::string_view event, std::function<void()> handler) {
    auto it = frontend_listeners_.find(event);
    if (it == frontend_listeners_.end())
        it = frontend_listeners_.emplace(std::string(event), std::vector<std::function<void()>>{})
                 .first;
    it->second.push_back(std::move(handler));
}

}  // namespace wf::platform::shell
