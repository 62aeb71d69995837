#include "core/send/undo_queue.h"

#include <algorithm>

#include "core/runtime/runtime.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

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
            log::error(kUndoQueueTarget,
                       fmt("Undo send: could not keep the held message as a draft: {}",
                           kept.error().display()));
    }
    const auto due = std::chrono::steady_clock::now() + delay;
    std::unique_lock lock(mutex_);
    if (stopping_) {
        // No timer takes it any more: kept as a draft at once, as a message held at the stop is.
        ++sending_;
        lock.unlock();
        deliver(id, Held{std::move(args), due, draft}, true);
        return id;
    }
    if (!timer_.joinable())
        timer_ = std::thread([this] {
            name_this_thread("wf-undo-send");
            run_timer();
        });
    held_.emplace(id, Held{std::move(args), due, draft});
    latest_due_ = std::max(latest_due_, due);
    changed_.notify_all();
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
    log::info(kUndoQueueTarget, "Undo send: cancelled before delay elapsed");
    if (draft && release_) release_(*draft);
    return true;
}

std::size_t SendQueue::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void SendQueue::run_timer() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto first = std::min_element(
            held_.begin(), held_.end(),
            [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
        if (first == held_.end()) {
            changed_.wait(lock);
            continue;
        }
        // A copy: a cancel may erase the entry while this waits.
        const auto due = first->second.due;
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        // Taken out under the lock: from here on a cancel finds nothing and answers false.
        auto taken =
            std::make_shared<std::pair<std::string, Held>>(first->first, std::move(first->second));
        held_.erase(first);
        ++sending_;
        lock.unlock();
        // A send takes as long as the server does: on the Commands lane, so the next delay runs
        // out on time.
        auto send = [this, taken](std::stop_token) {
            deliver(taken->first, std::move(taken->second), false);
        };
        if (!runtime::post(runtime::Lane::Commands, send))
            deliver(taken->first, std::move(taken->second), false);
        lock.lock();
    }
    // Stopped: what is still held is kept as drafts; sending it now could outlast the shutdown.
    while (!held_.empty()) {
        auto node = held_.extract(held_.begin());
        ++sending_;
        lock.unlock();
        deliver(node.key(), std::move(node.mapped()), true);
        lock.lock();
    }
}

void SendQueue::deliver(const std::string& id, Held held, bool stopping) {
    struct Finished {
        SendQueue& queue;
        ~Finished() {
            std::lock_guard lock(queue.mutex_);
            --queue.sending_;
            queue.changed_.notify_all();
        }
    } finished{*this};
    SendEmailArgs args = std::move(held.args);
    const std::optional<Uuid> held_draft = held.draft;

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
        error = sent.error().display();
        log::error(kUndoQueueTarget, fmt("Undo send: SMTP failed: {}", error));
    }
    auto draft = held_draft ? Result<Uuid, CoreError>(*held_draft) : keep_draft_(args);
    if (!draft)
        log::error(kUndoQueueTarget, fmt("Undo send: could not keep the message as a draft: {}",
                                         draft.error().display()));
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
    std::thread timer;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        timer = std::move(timer_);
        changed_.notify_all();
    }
    if (timer.joinable()) timer.join();
    // The sends already under way, on the Commands lane, finish first.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return sending_ == 0; });
}

}  // namespace wf::core::send
