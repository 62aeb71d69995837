#include "core/send/undo_queue.h"

#include <algorithm>

#include "json/writer.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::send {
namespace {

constexpr std::string_view kUndoQueueTarget = "wrenfold_app::commands";

}  // namespace

SendQueue::SendQueue(Send send, KeepDraft keep_draft, EventSink* events, Release release,
                     Publish publish)
    : send_(std::move(send)),
      keep_draft_(std::move(keep_draft)),
      events_(events),
      release_(std::move(release)),
      publish_(std::move(publish)) {}

SendQueue::~SendQueue() {
    shutdown();
}

std::string SendQueue::enqueue(SendEmailArgs args, std::chrono::steady_clock::duration delay) {
    std::string id = Uuid::random_v4().to_string();
    std::optional<Uuid> draft;
    if (release_) {
        auto kept = keep_draft_(args);
        if (kept)
            draft = *kept;
        else
            log::error(
                kUndoQueueTarget,
                fmt("Undo send: could not keep the held message as a draft: {}", kept.error()));
    }
    const auto due = std::chrono::steady_clock::now() + delay;
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        // Threads of earlier messages that have ended are joined here, so a long session does
        // not collect them.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(it->thread));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        held_.emplace(id, Held{std::move(args), due, draft});
        latest_due_ = std::max(latest_due_, due);
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, id, done] {
                                wait_then_send(id);
                                done->store(true);
                            }),
                            done});
    }
    for (auto& t : finished) t.join();
    return id;
}

bool SendQueue::cancel(const std::string& id) {
    std::optional<Uuid> draft;
    {
        std::lock_guard lock(mutex_);
        auto node = held_.extract(id);
        if (node.empty()) return false;
        draft = node.mapped().draft;
        changed_.notify_all();
    }
    if (draft && release_) release_(*draft);
    return true;
}

std::size_t SendQueue::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void SendQueue::wait_then_send(std::string id) {
    std::unique_lock lock(mutex_);
    while (true) {
        auto it = held_.find(id);
        if (it == held_.end()) {
            log::info(kUndoQueueTarget, "Undo send: cancelled before delay elapsed");
            return;
        }
        if (stopping_) break;
        // A copy: a cancel may erase the entry while this waits.
        const auto due = it->second.due;
        if (std::chrono::steady_clock::now() >= due) break;
        changed_.wait_until(lock, due);
    }
    // Taken out under the lock: from here on a cancel finds nothing and answers false.
    auto node = held_.extract(id);
    const bool stopping = stopping_;
    ++sending_;
    lock.unlock();
    struct Finished {
        SendQueue& queue;
        ~Finished() {
            std::lock_guard lock(queue.mutex_);
            --queue.sending_;
            queue.changed_.notify_all();
        }
    } finished{*this};
    SendEmailArgs args = std::move(node.mapped().args);
    const std::optional<Uuid> held_draft = node.mapped().draft;

    std::string error;
    if (stopping) {
        error = "Wrenfold was closed before the message was sent";
    } else {
        log::info(kUndoQueueTarget, "Undo send: delay elapsed, sending email");
        auto sent = send_(args);
        if (sent) {
            if (held_draft && release_) release_(*held_draft);
            return;
        }
        error = sent.error();
        log::error(kUndoQueueTarget, fmt("Undo send: SMTP failed: {}", error));
    }
    auto draft = held_draft ? Result<Uuid, std::string>(*held_draft) : keep_draft_(args);
    if (!draft)
        log::error(kUndoQueueTarget,
                   fmt("Undo send: could not keep the message as a draft: {}", draft.error()));
    else if (publish_)
        publish_(*draft, args);
    if (events_) {
        json::Writer w;
        w.begin_object();
        w.key("id");
        w.string(id);
        w.key("error");
        w.string(error);
        w.key("draftId");
        if (draft)
            w.string(draft->to_string());
        else
            w.null();
        w.end_object();
        events_->emit("send-failed", std::move(w).take());
    }
}

bool SendQueue::wait_settled(std::chrono::steady_clock::duration grace) {
    std::unique_lock lock(mutex_);
    while (!held_.empty() || sending_ != 0) {
        // Read again at each turn: a message held meanwhile moves the limit.
        const auto limit = latest_due_ + grace;
        if (std::chrono::steady_clock::now() >= limit) return false;
        changed_.wait_until(lock, limit);
    }
    return true;
}

void SendQueue::shutdown() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
        changed_.notify_all();
    }
    for (auto& w : workers) w.thread.join();
}

}  // namespace wf::core::send
