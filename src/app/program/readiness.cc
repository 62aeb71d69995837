#include "app/program/readiness.h"

#include "app/program/app_state.h"
#include "app/program/startup.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

namespace wf::app {
namespace {

// "15s", or "200 ms" for a wait under a second (the tests' own).
std::string wait_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return fmt("{}s", wait.count() / 1000);
    return fmt("{} ms", wait.count());
}

}  // namespace

ReadinessTask::ReadinessTask(ReadinessSteps steps) : steps_(std::move(steps)) {
    // The folder commands of the window's first moments wait for the engine rather than answer
    // that it is not there.
    if (steps_.start_background_services) app_state().set_sync_manager_coming(true);
    thread_ = std::thread([this] {
        name_this_thread("wf-readiness");
        run();
    });
}

ReadinessTask::~ReadinessTask() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void ReadinessTask::on_app_ready() {
    std::lock_guard lock(mutex_);
    if (ready_) return;  // a reload of the front end says it again: nothing more happens
    ready_ = true;
    wake_.notify_all();
}

void ReadinessTask::on_app_settled() {
    std::lock_guard lock(mutex_);
    settled_ = true;
    wake_.notify_all();
}

void ReadinessTask::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    if (steps_.start_background_services) app_state().set_sync_manager_coming(false);
}

std::optional<std::string> ReadinessTask::database_problem_json() const {
    const auto& problem = steps_.database_problem;
    if (!problem) return std::nullopt;
    json::Writer w;
    w.begin_object();
    w.key("kind");
    w.string(problem->kind == core::DatabaseProblem::Kind::Damaged ? "damaged" : "emptied");
    w.key("path");
    w.string(problem->path.string());
    w.key("damage");
    w.string(problem->damage);
    w.end_object();
    return std::move(w).take();
}

bool ReadinessTask::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ReadinessTask::run() {
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return ready_ || stopping_; });
        if (stopping_) return;
    }
    if (steps_.show_main_window) steps_.show_main_window();
    const auto ready_at = std::chrono::steady_clock::now();
    const std::string latest = wait_text(steps_.latest_start);
    log::info(kLogTarget,
              steps_.start_on_settled
                  ? fmt("Frontend ready, starting sync manager once the page has settled (at "
                        "most {})",
                        latest)
                  : fmt("Frontend ready, delaying sync manager by {}", latest));
    bool settled = false;
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, steps_.latest_start,
                       [this] { return stopping_ || (steps_.start_on_settled && settled_); });
        if (stopping_) return;
        settled = steps_.start_on_settled && settled_;
    }
    if (steps_.start_background_services) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - ready_at);
        if (settled)
            log::info(kLogTarget, fmt("The page settled {} ms after it was ready", waited.count()));
        else if (steps_.start_on_settled)
            log::info(kLogTarget, fmt("The page had not settled {} after it was ready", latest));
        if (steps_.events) {
            log::info(kLogTarget, "Starting sync manager");
            steps_.start_background_services(steps_.data_dir, steps_.events);
        }
        app_state().set_sync_manager_coming(false);
    }
    if (steps_.stored_account_health && steps_.events) {
        for (std::string& payload : steps_.stored_account_health(steps_.database_path)) {
            steps_.events->emit("account-health-changed", std::move(payload));
        }
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
}

}  // namespace wf::app
