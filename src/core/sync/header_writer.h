// The writing side of the header step: parsed records become rows in short transactions on the
// step's own connection, while the session fetches and other threads parse. Owned by the one
// thread that writes (the step's ordered writer, then the step itself once that has ended); not
// thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/sync/headers.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core::sync {

class HeaderWriter {
  public:
    // Writes on `db`, the step's sync writer; `step` outlives the writer.
    HeaderWriter(storage::Connection db, const HeaderStep& step);

    // One part of a window, parsed, in the order fetched. Its records join the pending ones (kept
    // in UID order) and as many are written as is due: while `next_part_parsed` (the writer is
    // behind) only whole transactions of the sizer's size; otherwise everything once a few
    // hundred wait or the window has ended (`ends_window`: every answer of it is in).
    Result<void, CoreError> add(std::vector<FetchedEmail> records, bool ends_window,
                                bool next_part_parsed);
    // Writes every pending record: after the last part.
    Result<void, CoreError> write_all() { return write_pending(true); }
    // What the step answers, once everything is written, with the writer's connection.
    HeaderStepResult take_result();

  private:
    // A part as it came, its records from `next` on still pending. Records stay in their part
    // until it is done with: each is large (some dozens of strings and vectors), and moving every
    // one into a pending list, into its transaction's batch and out again to be freed was some 7%
    // of the writer's time, the step's bottleneck.
    struct PendingPart {
        std::vector<FetchedEmail> records;
        std::size_t next = 0;
    };

    // Writes the pending records in transactions of the sizer's size; the fewer left over wait
    // for the next part unless `all`.
    Result<void, CoreError> write_pending(bool all);
    // How many of the pending records the next transaction takes: the sizer's size, or all of
    // them when that leaves few.
    std::size_t transaction_rows() const;
    // One transaction of the first pending records; the number written, fewer than asked when a
    // command cut it short (the rest stay pending, in place).
    Result<std::size_t, CoreError> write_transaction();
    // The stored last UID after a transaction whose last record has `last_written`: never past
    // a UID that may still come.
    std::uint32_t stored_through(std::uint32_t last_written) const;
    // Counts a written batch into the result, moving out the records it keeps; those it trims
    // from what it kept go to `done`.
    void count_written(std::span<FetchedEmail* const> batch, std::vector<FetchedEmail>& done);
    // Takes `count` records off the front of the pending ones: parts done with go to `done`.
    void consume(std::size_t count, std::vector<std::vector<FetchedEmail>>& done);
    // Frees records the writer is done with on one of the step's parsing threads, where it has
    // them: each holds a few dozen strings, and freeing a transaction's worth kept the writer, the
    // step's bottleneck, busy for milliseconds while those threads allocated.
    void let_go(std::vector<std::vector<FetchedEmail>> done) const;

    storage::Connection db_;
    const HeaderStep& step_;
    KnownPeople people_;  // addresses looked up as contacts during this step
    ThreadKeys threads_;  // the threads of the messages stored during this step
    TransactionSizer sizer_;
    // Parsed records not written yet, in UID order: a transaction may take rows of more than one
    // part and window (fewer, larger transactions write each index page once for many rows).
    std::deque<PendingPart> pending_;
    std::size_t pending_count_ = 0;  // records pending in pending_
    // Every UID up to it has come in, written or pending. A window's rows may be written before
    // all its answers are in, but the stored last UID passes none that may still come: a server
    // need not answer in UID order, and a restart fetches again from the stored last UID.
    std::uint32_t received_through_;
    std::uint32_t highest_received_;
    HeaderStepResult result_;  // result_.highest: the stored last UID
};

}  // namespace wf::core::sync
