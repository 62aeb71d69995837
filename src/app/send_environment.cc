#include "app/send_environment.h"

#include "app/crypto_access.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/mail/stored_decrypt.h"
#include "core/paths.h"
#include "core/queue/operation_worker.h"
#include "core/runtime/runtime.h"
#include "core/send/protection.h"
#include "core/send/scheduled.h"
#include "core/send/undo_queue.h"
#include "core/sync/search_feed.h"
#include "core/sync/sync_manager.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/events.h"

namespace wf::app {

void wake_operations(const Uuid& account) {
    if (auto m = app_state().sync_manager())
        if (auto workers = core::queue::operation_workers(m))
            core::queue::wake_account_worker(*workers, account);
}

core::send::SendEnvironment send_environment(EventSink* events) {
    const AppSettings settings = load_settings_json(core::data_dir_path());
    core::send::SendEnvironment env;
    env.database = core::app_database_path();
    env.tracking_enabled = settings.tracking_enabled;
    env.tracking_base_url = settings.tracking_base_url;
    if (auto m = app_state().sync_manager())
        env.host_limiter = m->host_limiter();
    else
        env.host_limiter = core::sync::HostLimiter(
            usable_sync_config(sync_config_from(settings)).max_host_connections);
    env.protection = std::make_shared<core::send::KeyStoreProtection>(
        run_crypto_state(), core::mail::keyring_smime_passphrase());
    env.events = events;
    if (auto m = app_state().sync_manager(); core::queue::operation_workers(m))
        env.wake_operations = wake_operations;
    env.index = core::sync::search_index_feed();
    return env;
}

void install_send_queue(std::shared_ptr<EventSink> events) {
    EventSink* sink = events.get();
    // The send function is the queue's as long as the queue lives: the sink it holds outlives
    // every use the queue makes of `sink`.
    auto queue = std::make_shared<core::send::SendQueue>(
        [events = std::move(events)](const SendEmailArgs& args) -> Result<void, core::CoreError> {
            auto sent = core::send::send_email(send_environment(events.get()), args);
            if (!sent) return Err(std::move(sent).error());
            return {};
        },
        // The held message stands in Drafts while it waits, and leaves once it went out: the
        // Drafts list and its count follow both.
        [sink](const SendEmailArgs& args) {
            auto kept = core::send::keep_as_draft(core::app_database_path(), args,
                                                  core::sync::search_index_feed().get());
            if (kept) sink->emit(wire::kDraftChangedEvent, "null");
            return kept;
        },
        sink,
        [sink](const Uuid& draft) {
            core::send::drop_kept_draft(core::app_database_path(), draft, wake_operations,
                                        core::sync::search_index_feed().get());
            sink->emit(wire::kDraftChangedEvent, "null");
        },
        // A message that did not go out stays as that draft, on the server too.
        [sink](const Uuid& draft, const SendEmailArgs& args) {
            if (auto filed = core::send::file_kept_draft(core::app_database_path(), draft, args,
                                                         wake_operations);
                !filed)
                log::error("wrenfold_app::commands",
                           fmt("The kept draft {} was not queued for the server: {}",
                               draft.to_string(), filed.error().display()));
            sink->emit(wire::kDraftChangedEvent, "null");
        });
    // Weak: a queue replaced meanwhile has ended with its last holder.
    core::runtime::add_shutdown_step([weak = std::weak_ptr(queue)] {
        if (auto q = weak.lock()) q->shutdown();
    });
    app_state().set_send_queue(std::move(queue));
}

bool wait_for_held_sends(std::chrono::steady_clock::duration grace) {
    auto queue = app_state().send_queue();
    return !queue || queue->wait_settled(grace);
}

void start_scheduled_send_service(std::shared_ptr<EventSink> events) {
    core::send::ScheduledEnvironment scheduled;
    scheduled.database = core::app_database_path();
    // Kept alive by the send_environment function below, which the service holds as long as
    // it uses `events`.
    scheduled.events = events.get();
    scheduled.send_environment = [events = std::move(events)] {
        return send_environment(events.get());
    };
    auto service = std::make_shared<core::send::ScheduledSendService>(std::move(scheduled));
    core::runtime::add_shutdown_step([service] { service->stop(); });
}

}  // namespace wf::app
