// The task that waits for the front end: on the first "app-ready" it shows the main window, waits
// for the page's word that its first screen is painted and its start's work is done
// ("app-settled"), at most the latest start, then starts the background work and reports the
// stored account health. Mail that came while the program was closed is fetched as soon as the
// window can take the engine's events, never before the first screen is painted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "core/database_check.h"

namespace wf::app {

struct ReadinessSteps {
    std::function<void()> show_main_window;
    // Shared with what the background steps start, which may outlive this task.
    std::shared_ptr<EventSink> events;
    std::filesystem::path data_dir;
    std::filesystem::path database_path;
    // The longest the background work waits after "app-ready": a page that never settles (one
    // hidden before its first frame) still gets it then.
    std::chrono::milliseconds latest_start{15000};
    // Whether "app-settled" starts it sooner; without, it always waits `latest_start`.
    bool start_on_settled = true;
    // Optional (see SetupExtensions): unset, the step has nothing to do.
    std::function<void(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events)>
        start_background_services;
    std::function<std::vector<std::string>(const std::filesystem::path& database)>
        stored_account_health;
    // The database the start did not open, and why: the page shows it instead of the mail.
    std::optional<core::DatabaseProblem> database_problem;
};

class ReadinessTask {
  public:
    explicit ReadinessTask(ReadinessSteps steps);
    ~ReadinessTask();  // stops and joins
    ReadinessTask(const ReadinessTask&) = delete;
    ReadinessTask& operator=(const ReadinessTask&) = delete;

    // The one-time "app-ready" listener: the first call starts the sequence; later calls do
    // nothing. Any thread.
    void on_app_ready();
    // The page's "app-settled": the background work starts now (once "app-ready" has come);
    // later calls do nothing. Any thread.
    void on_app_settled();
    // Ends the wait (the process is ending); the steps not yet begun never run.
    void stop();

    // For tests: whether the sequence has passed its wait and run the background steps.
    bool finished() const;
    // How long after "app-ready" the page may count on the background work (the sync manager)
    // starting: zero where the page's own "app-settled" starts it (a moment after its first
    // screen), else the latest start; none when this run starts none. Any thread.
    std::optional<std::chrono::milliseconds> background_start_delay() const {
        if (!steps_.start_background_services) return std::nullopt;
        return steps_.start_on_settled ? std::chrono::milliseconds::zero() : steps_.latest_start;
    }
    // The database problem for the page, {"kind":"damaged"|"emptied","path":…,"damage":…} as
    // JSON text; none when the database was opened as usual. Any thread.
    std::optional<std::string> database_problem_json() const;

  private:
    void run();

    ReadinessSteps steps_;
    mutable std::mutex mutex_;  // guards the four flags below
    std::condition_variable wake_;
    bool ready_ = false;
    bool settled_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace wf::app
