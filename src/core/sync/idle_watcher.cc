#include "core/sync/idle_watcher.h"

#include <condition_variable>
#include <mutex>

#include "core/accounts/credentials.h"
#include "core/sync/connection_pool.h"
#include "core/sync/health.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kIdleWatcherTarget = "wrenfold_core::sync::idle_watcher";

class Watch {
  public:
    Watch(const AccountWorkerContext& c, const ImapConfig& imap, std::stop_token stop)
        : c_(c), imap_(imap), stop_(std::move(stop)) {}

    void run() {
        for (;;) {
            if (stop_.stop_requested()) {
                log::debug(kIdleWatcherTarget, "IDLE watcher: shutdown requested — exiting");
                return ended();
            }
            // The passes ask for a refused sign-in again, one each; the watcher of such an
            // account starts anew once one signed in.
            if (sign_in_refused_when_last_tried(c_.database, c_.account.id)) {
                log::info(kIdleWatcherTarget,
                          "IDLE watcher: the server refused this account's sign-in; the next "
                          "sync signs in");
                return ended();
            }
            ++attempt_;
            auto credentials = resolve_credentials(c_.account);
            if (!credentials) {
                const CredentialError& e = credentials.error();
                log::warn(kIdleWatcherTarget,
                          fmt("IDLE watcher: cannot resolve credentials: {}", e.message()));
                const FailureClass failure =
                    classify_failure(e.cause_error().with_category(e.category()));
                record(failure);
                if (suspends(failure)) return ended();
                if (!back_off(failure, "IDLE watcher: shutdown during connect back-off"))
                    return ended();
                continue;
            }
            auto connected = connect_with_retry(c_.host_limiter, imap_, *credentials,
                                                kWatcherConnectAttempts, stop_, c_.timeouts);
            if (!connected) {
                if (stop_.stop_requested()) return ended();
                log::warn(kIdleWatcherTarget, fmt("IDLE watcher: connect failed (attempt {}): {}",
                                                  attempt_, connected.error().display()));
                const FailureClass failure = classify_failure(connected.error());
                record(failure);
                if (suspends(failure)) return ended();
                if (!back_off(failure, "IDLE watcher: shutdown during connect back-off"))
                    return ended();
                continue;
            }
            attempt_ = 1;
            imap::ImapClient session = std::move(connected->client);
            // The permit bounded the connect; an idling session holds none.
            connected->permit = HostPermit();

            const ImapCapabilities caps = detect_capabilities(session);
            if (!caps.idle) {
                log::debug(kIdleWatcherTarget,
                           "IDLE watcher: server does not support IDLE — polling fallback");
                (void)imap::imap_logout(session);
                mark_connected();
                return poll();
            }
            auto selected = imap::select_folder(session, "INBOX", std::nullopt, caps.condstore);
            if (!selected) {
                if (stop_.stop_requested()) return ended();
                log::warn(kIdleWatcherTarget,
                          fmt("IDLE watcher: SELECT INBOX failed: {}", selected.error().display()));
                (void)imap::imap_logout(session);
                const FailureClass failure = classify_net_error(selected.error());
                record(failure);
                if (suspends(failure)) return ended();
                if (!back_off(failure, "IDLE watcher: shutdown during SELECT back-off"))
                    return ended();
                continue;
            }
            mark_connected();
            const bool missed = inbox_changed_while_away(last_inbox_, *selected);
            last_inbox_ = *selected;
            if (missed) {
                log::info(kIdleWatcherTarget,
                          "IDLE watcher: INBOX changed while disconnected — triggering sync");
                if (!c_.report_new_mail(stop_)) {
                    (void)imap::imap_logout(session);
                    return ended();
                }
            }
            log::info(kIdleWatcherTarget, "IDLE watcher: started IDLE on INBOX");
            if (!idle(session)) return;
        }
    }

  private:
    // Runs IDLE until a failure (true: reconnect after the back-off) or the end (false).
    bool idle(imap::ImapClient& session) {
        for (;;) {
            auto event = imap::imap_idle(session, scaled(kIdleMaxWait));
            if (stop_.stop_requested()) {
                log::debug(kIdleWatcherTarget, "IDLE watcher: shutdown requested — exiting");
                ended();
                return false;
            }
            if (!event) {
                log::warn(kIdleWatcherTarget,
                          fmt("IDLE watcher: error: {}", event.error().display()));
                const FailureClass failure = classify_net_error(event.error());
                record(failure);
                (void)imap::imap_logout(session);
                if (suspends(failure)) return false;
                // After a good connection the first wait is the network one, whatever the class.
                if (!back_off(FailureClass::Network,
                              "IDLE watcher: shutdown during reconnect back-off")) {
                    ended();
                    return false;
                }
                return true;
            }
            if (*event == imap::IdleEvent::Timeout) {
                log::debug(kIdleWatcherTarget, "IDLE timeout — re-issuing");
                continue;
            }
            log::info(kIdleWatcherTarget, "IDLE watcher: new mail event — triggering sync");
            if (!c_.report_new_mail(stop_)) {
                (void)imap::imap_logout(session);
                return false;
            }
        }
    }

    void poll() {
        log::debug(kIdleWatcherTarget,
                   fmt("IDLE watcher: polling fallback for {}", c_.account.email));
        for (;;) {
            if (!sleep_unless_stopped(scaled(kPollingInterval), stop_)) {
                log::debug(kIdleWatcherTarget, "IDLE watcher: polling fallback shutdown");
                return;
            }
            if (!c_.report_new_mail(stop_)) return;
        }
    }

    void record(FailureClass failure) {
        const ConnectionState state = record_connection_failure(tracker_, failure, attempt_,
                                                                SteadyClock::now(), Instant::now());
        publish_account_health(c_.health, c_.database, c_.account.id, state);
    }

    void mark_connected() {
        publish_account_health(c_.health, c_.database, c_.account.id,
                               record_connection_success(tracker_));
    }

    // False when the stop came during the wait.
    bool back_off(FailureClass failure, std::string_view shutdown_text) {
        const auto delay = retry_delay(failure, attempt_);
        if (sleep_unless_stopped(scaled(delay), stop_)) return true;
        log::debug(kIdleWatcherTarget, std::string(shutdown_text));
        return false;
    }

    std::chrono::milliseconds scaled(std::chrono::seconds s) const { return c_.second * s.count(); }

    void ended() { log::debug(kIdleWatcherTarget, "IDLE watcher ended"); }

    const AccountWorkerContext& c_;
    const ImapConfig imap_;
    const std::stop_token stop_;
    HealthTracker tracker_;
    std::uint32_t attempt_ = 0;
    std::optional<imap::SelectedMailbox> last_inbox_;  // as the last session selected it
};

}  // namespace

bool inbox_changed_while_away(const std::optional<imap::SelectedMailbox>& before,
                              const imap::SelectedMailbox& now) {
    if (!before) return false;  // the watcher's first session: the cycles cover the start
    if (before->uid_validity != now.uid_validity || before->exists != now.exists) return true;
    if (!before->highest_modseq || !now.highest_modseq) return true;
    return *before->highest_modseq != *now.highest_modseq;
}

void IdleWatcher::run(const AccountWorkerContext& context, std::stop_token stop) {
    const auto* imap = std::get_if<ImapConfig>(&context.account.incoming);
    if (!imap) return;
    Watch(context, *imap, std::move(stop)).run();
}

}  // namespace wf::core::sync
