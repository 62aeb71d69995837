// Undo send: a message held for the user's delay before it goes out, cancellable until then.
// Exactly one of cancel and send wins for each held message: the decision is taken under the
// queue's lock, by whichever comes first.
//
// A held message is never lost: a send that fails after the delay keeps the message as a local
// draft and reports "send-failed" ({"id", "error", "draftId"}); messages still held when the
// program stops are kept as drafts too (sending them then could outlast the shutdown). Given a
// `Release`, each message is kept as a draft already while it is held, and the draft released
// once the message went out or was cancelled: a process killed during the delay leaves the
// draft, not nothing. Given a `Publish`, a draft that stands for a message that did not go out
// (failed, or held at the stop) is handed to it, to reach the server's Drafts as well.
//
// One timer thread of the queue, started with the first message, serves every held message:
// it takes each out when its delay runs out and hands its send to the runtime's Commands lane
// (to itself when the lane takes no more work), so sends do not wait on one another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_error.h"
#include "core/events.h"
#include "model/send_args.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::send {

class SendQueue {
  public:
    using Send = std::function<Result<void, CoreError>(const SendEmailArgs&)>;
    using KeepDraft = std::function<Result<Uuid, CoreError>(const SendEmailArgs&)>;
    using Release = std::function<void(const Uuid& draft)>;
    using Publish = std::function<void(const Uuid& draft, const SendEmailArgs&)>;

    SendQueue(Send send, KeepDraft keep_draft, EventSink* events, Release release = {},
              Publish publish = {});
    ~SendQueue();  // shutdown()
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Holds the message; its pending id (a random UUID as text).
    std::string enqueue(SendEmailArgs args, std::chrono::steady_clock::duration delay);
    // True when the message was still held and is now given up; false when its delay had
    // already run out (it is being or was sent), or for an unknown id.
    bool cancel(const std::string& id);
    // Keeps every held message as a draft and waits for the sends already under way.
    void shutdown();
    // Waits until no message is held or being sent (each went out, failed or was cancelled), for
    // a program that must not end before its sends did (the command line). Gives up `grace`
    // after the latest delay of a message it held ran out; false then.
    bool wait_settled(std::chrono::steady_clock::duration grace);

    std::size_t held_count() const;

  private:
    struct Held {
        SendEmailArgs args;
        std::chrono::steady_clock::time_point due;
        std::optional<Uuid> draft;  // kept while held
    };
    // The timer thread: waits for the first delay to run out, hands that message over, and at
    // the stop keeps every message still held as a draft.
    void run_timer();
    // A message taken out of held_ (counted in sending_ until this returns): sent, or kept as a
    // draft when it failed or the queue stopped first.
    void deliver(const std::string& id, Held held, bool stopping);

    Send send_;
    KeepDraft keep_draft_;
    EventSink* events_;
    Release release_;
    Publish publish_;
    mutable std::mutex mutex_;  // guards held_, stopping_, sending_, latest_due_ and timer_
    std::condition_variable changed_;
    std::map<std::string, Held> held_;
    bool stopping_ = false;
    std::size_t sending_ = 0;  // messages taken out of held_ whose send has not finished
    std::chrono::steady_clock::time_point latest_due_{};
    std::thread timer_;  // started with the first message held
};

}  // namespace wf::core::send
