// The process the fault harnesses kill and cut: the back end as the window runs it (start-up,
// the sync manager with its workers and watchers, the undo-send queue and the scheduled sender)
// in the data directory under $XDG_DATA_HOME, with the passwords of WF_FAULT_PASSWORDS
// ("<account id>=<password>" separated by spaces) in an in-memory credential store. It runs the
// steps of a script file in order and exits 0 once all are done, 1 when a command was refused,
// 3 when a wait outlasted its bound: a wait goes on while the work moves (the store is written or
// an event says something new) and gives up after 45 s without either, or after 240 s in all.
//
//   fault_child <script>
//
// Script lines:
//   invoke NAME JSON      a command through the dispatcher; "answered N" (its line number) once
//                         it answered ok, "refused N TEXT" otherwise
//   invoke-retry NAME JSON  the same, called again while it is refused or answers that it could
//                         not do everything (at most 30 times, as a user would press again
//                         after a failure)
//   wait-queue ACCOUNT    until the account's operations queue has nothing open
//   wait-stored SUBJECT   until a message with this subject is in the store
//   wait-event NAME[|NAME...]  until an event of one of the names was emitted by this process
//   wait-scheduled        until no pending scheduled row waits unclaimed or is being sent by
//                         this process (a claim older than the process is a dead run's)
// Every event goes to standard output as "event NAME PAYLOAD", flushed at once, so a process
// killed a moment later has told the harness what it did.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/background.h"
#include "app/dispatch.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/program/startup.h"
#include "app/send_environment.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "memory_secrets.h"
#include "storage/database.h"
#include "storage/repo_operations.h"
#include "util/log.h"
#include "util/time.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kQuietLimit = 45s;  // a wait ends after this long without progress
constexpr auto kHardLimit = 240s;  // and after this long in any case

std::mutex out_mutex;       // keeps lines on standard output whole
std::string process_start;  // as scheduled claims store their time; set first thing in main

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingEvents final : public wf::app::EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        say("event " + std::string(name) + " " + payload);
        std::lock_guard lock(mutex_);
        ++counts_[std::string(name)];
        // Status events repeat unchanged on a timer; only a new payload tells of progress.
        std::string& last = last_payload_[std::string(name)];
        if (last != payload) ++news_;
        last = std::move(payload);
    }
    // `names`: one name or several joined by '|'.
    bool seen(const std::string& names) {
        std::lock_guard lock(mutex_);
        std::istringstream each(names);
        for (std::string name; std::getline(each, name, '|');)
            if (counts_[name] > 0) return true;
        return false;
    }
    // Events that said something new, so far.
    std::uint64_t news() {
        std::lock_guard lock(mutex_);
        return news_;
    }

  private:
    std::mutex mutex_;  // guards counts_, last_payload_ and news_
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> last_payload_;
    std::uint64_t news_ = 0;
};

// Whether the work moved since the last look: the store was written by any connection (its
// data_version) or an event said something new.
class Progress {
  public:
    explicit Progress(PrintingEvents& events) : events_(events) {}
    bool moved() {
        bool any = false;
        if (!db_) {
            if (auto db = wf::storage::open_database(wf::core::app_database_path()))
                db_.emplace(std::move(db).value());
        }
        if (db_) {
            auto v = wf::storage::query_row(*db_, "PRAGMA data_version", {},
                                            [](const wf::storage::Row& r) { return r.i64(0); });
            if (v && *v != data_version_) {
                any = data_version_ != -1;
                data_version_ = *v;
            }
        }
        const std::uint64_t news = events_.news();
        if (news != news_) any = true;
        news_ = news;
        return any;
    }

  private:
    PrintingEvents& events_;
    std::optional<wf::storage::Connection> db_;
    std::int64_t data_version_ = -1;
    std::uint64_t news_ = 0;
};

// Until `done`; false after kQuietLimit without progress or kHardLimit in all.
bool wait_progressing(Progress& progress, const std::function<bool()>& done) {
    const auto start = Clock::now();
    auto last_move = start;
    (void)progress.moved();
    while (Clock::now() - start < kHardLimit) {
        if (done()) return true;
        const auto now = Clock::now();
        if (progress.moved()) {
            last_move = now;
        } else if (now - last_move >= kQuietLimit) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::int64_t count(const std::string& sql) {
    auto db = wf::storage::open_database(wf::core::app_database_path());
    if (!db) return -1;
    auto n =
        wf::storage::query_row(*db, sql, {}, [](const wf::storage::Row& r) { return r.i64(0); });
    return n ? *n : -1;
}

int run_script(std::istream& script, PrintingEvents& events) {
    Progress progress(events);
    auto poll_until = [&](const std::function<bool()>& done) {
        return wait_progressing(progress, done);
    };
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        std::istringstream words(line);
        std::string step, name;
        words >> step >> name;
        if (step == "invoke" || step == "invoke-retry") {
            std::string args;
            std::getline(words >> std::ws, args);
            const int tries = step == "invoke" ? 1 : 30;
            bool ok = false;
            for (int attempt = 0; attempt < tries && !ok; ++attempt) {
                std::promise<wf::app::CommandAnswer> answered;
                auto answer = answered.get_future();
                wf::app::invoke_handler(
                    name, args.empty() ? "{}" : args, events,
                    [&answered](wf::app::CommandAnswer a) { answered.set_value(std::move(a)); });
                if (!poll_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }))
                    return 3;
                const auto a = answer.get();
                // A sync that could not do everything is one the user runs again too.
                ok = a.ok && !a.incomplete;
                if (!ok)
                    say((a.ok ? "incomplete " : "refused ") + std::to_string(number) + " " +
                        a.body);
            }
            if (!ok) return 1;
            say("answered " + std::to_string(number));
        } else if (step == "wait-stored") {
            if (!poll_until([&] {
                    auto db = wf::storage::open_database(wf::core::app_database_path());
                    if (!db) return false;
                    auto n = wf::storage::query_row(
                        *db, "SELECT count(*) FROM emails WHERE subject = ?1", {name},
                        [](const wf::storage::Row& r) { return r.i64(0); });
                    return n && *n > 0;
                }))
                return 3;
        } else if (step == "wait-queue") {
            auto id = wf::Uuid::parse(name);
            if (!id) return 2;
            if (!poll_until([&] {
                    auto db = wf::storage::open_database(wf::core::app_database_path());
                    if (!db) return false;
                    auto open = wf::storage::count_open_operations(*db, *id);
                    return open && *open == 0;
                }))
                return 3;
        } else if (step == "wait-event") {
            if (!poll_until([&] { return events.seen(name); })) return 3;
        } else if (step == "wait-scheduled") {
            // Claims hold the claim time in the stored form, so texts compare as times.
            if (!poll_until([&] {
                    return count(
                               "SELECT count(*) FROM scheduled_emails WHERE status = 'pending' "
                               "AND (sent_at IS NULL OR sent_at >= '" +
                               process_start + "')") == 0;
                }))
                return 3;
        } else if (!step.empty()) {
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fault_child <script>\n");
        return 2;
    }
    process_start = wf::format_rfc3339(wf::Instant::now(), wf::UtcSuffix::PlusZero);
    std::ifstream script(argv[1]);
    if (!script) return 2;
    wf::app::StartupOptions options;
    options.console = wf::app::ConsoleStream::Stderr;
    auto started = wf::app::run_startup_steps(options);
    if (!started) {
        std::fprintf(stderr, "fault_child: %s\n", started.error().text.c_str());
        return 2;
    }
    wf::testing::ScopedMemorySecrets secrets;
    if (const char* passwords = std::getenv("WF_FAULT_PASSWORDS")) {
        std::istringstream pairs(passwords);
        for (std::string pair; pairs >> pair;) {
            const auto eq = pair.find('=');
            auto id = wf::Uuid::parse(pair.substr(0, eq));
            if (eq == std::string::npos || !id) return 2;
            if (!wf::core::store_account_password(*id, pair.substr(eq + 1))) return 2;
        }
    }
    // The harness says when to sync and compares right after: the engine's own cycle at start
    // would be a second sync beside it, skipping the folders it holds.
    wf::AppSettings settings = wf::app::load_settings_json(started->data_dir);
    if (settings.sync_on_startup) {
        settings.sync_on_startup = false;
        if (!wf::app::save_settings_json(started->data_dir, settings)) return 2;
    }
    // WF_FAULT_PUSH_COOLDOWN_MS and WF_FAULT_SECOND_MS shorten the engine's start-up cooldown
    // and its unit of back-off for harnesses that wait on them.
    wf::app::EngineTuning tuning;
    if (const char* ms = std::getenv("WF_FAULT_PUSH_COOLDOWN_MS"))
        tuning.push_cooldown = std::chrono::milliseconds(std::atol(ms));
    if (const char* ms = std::getenv("WF_FAULT_SECOND_MS"))
        tuning.second = std::chrono::milliseconds(std::max(1L, std::atol(ms)));
    auto events = std::make_shared<PrintingEvents>();
    wf::app::install_send_queue(events);  // as the window's setup step does
    wf::app::start_background_services_with(started->data_dir, events, tuning);
    const int status = run_script(script, *events);
    wf::core::runtime::shutdown();
    wf::log::shutdown();
    return status;
}
