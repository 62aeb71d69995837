#include "app/readiness.h"

#include "app/startup.h"
#include "json/writer.h"
#include "util/log.h"

namespace wf::app {

ReadinessTask::ReadinessTask(ReadinessSteps steps) : steps_(std::move(steps)) {
    thread_ = std::thread([this] { run(); });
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

void ReadinessTask::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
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
    log::info(kLogTarget, "Frontend ready, delaying sync manager by 15s");
    {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, steps_.start_delay, [this] { return stopping_; })) return;
    }
    if (steps_.start_background_services && steps_.events) {
        log::info(kLogTarget, "Starting sync manager");
        steps_.start_background_services(steps_.data_dir, steps_.events);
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
