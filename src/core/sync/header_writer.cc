#include "core/sync/header_writer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "storage/database.h"
#include "storage/repo_sync_state.h"

namespace wf::core::sync {
namespace {

// When the writer keeps up with the wire, it still waits for this many rows before a
// transaction: each transaction costs a commit and rewrites the index pages it touched.
constexpr std::size_t kFewestRowsToWrite = 256;

bool by_uid(const FetchedEmail& a, const FetchedEmail& b) {
    return a.uid < b.uid;
}

}  // namespace

HeaderWriter::HeaderWriter(storage::Connection db, const HeaderStep& step)
    : db_(std::move(db)),
      step_(step),
      received_through_(step.last_uid),
      highest_received_(step.last_uid) {
    result_.highest = step.last_uid;
    result_.shielded = step.shield != nullptr;
}

Result<void, CoreError> HeaderWriter::add(std::vector<FetchedEmail> records, bool ends_window,
                                          bool next_part_parsed) {
    // A record is large (some dozens of strings and vectors): a part that comes in UID order, as
    // a server's answers nearly always do, is neither sorted nor merged, which would move every
    // record of it and of those pending through a buffer.
    if (!std::is_sorted(records.begin(), records.end(), by_uid))
        std::stable_sort(records.begin(), records.end(), by_uid);
    if (!records.empty()) highest_received_ = std::max(highest_received_, records.back().uid);
    if (ends_window) received_through_ = highest_received_;
    const auto middle = static_cast<std::ptrdiff_t>(pending_.size());
    const bool in_order =
        pending_.empty() || records.empty() || !by_uid(records.front(), pending_.back());
    pending_.insert(pending_.end(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
    if (!in_order)
        std::inplace_merge(pending_.begin(), pending_.begin() + middle, pending_.end(), by_uid);
    // While the next part is parsed already (the writer is behind), rows wait for a whole
    // transaction of the sizer's size. Otherwise they wait only for a few hundred: the writer
    // would sit idle until the next part is in, and a first sync, whose writer keeps up with the
    // fetching, would end with a backlog.
    if (next_part_parsed) return write_pending(false);
    // At a window's end the next answers are a round trip away, and after the last window none
    // come: what is pending goes now rather than after the pass's next requests.
    if (pending_.size() < kFewestRowsToWrite && !ends_window) return {};  // more is on its way
    return write_pending(true);
}

Result<void, CoreError> HeaderWriter::write_pending(bool all) {
    std::size_t b = 0;
    while (b < pending_.size() && (all || pending_.size() - b >= sizer_.rows())) {
        auto written = write_transaction(b);
        if (!written) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(b));
            return Err{std::move(written).error()};
        }
        b += *written;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(b));
    // When the writer was behind, a window's rows were all written before its end came in, each
    // transaction holding the last UID below what might still arrive: nothing is left to carry
    // it to the window's end, so it goes there on its own. Left short, the next pass would fetch
    // the window's newest headers again and its expunge check would stop below them.
    if (all && pending_.empty() && received_through_ > result_.highest) {
        if (auto r = storage::set_last_uid(db_, step_.account_id, step_.folder_path,
                                           received_through_);
            !r)
            return Err{CoreError::from(std::move(r).error())};
        result_.highest = received_through_;
    }
    return {};
}

std::uint32_t HeaderWriter::stored_through(std::uint32_t last_written) const {
    return std::max(result_.highest, std::min(last_written, received_through_));
}

Result<std::size_t, CoreError> HeaderWriter::write_transaction(std::size_t begin) {
    const std::size_t end = std::min(pending_.size(), begin + sizer_.rows());
    std::vector<FetchedEmail> batch(std::make_move_iterator(pending_.begin() + begin),
                                    std::make_move_iterator(pending_.begin() + end));
    const std::uint32_t batch_highest = stored_through(batch.back().uid);
    storage::give_way_to_waiting_writers();  // not counted in the transaction's time
    const auto began = std::chrono::steady_clock::now();
    std::size_t written = batch.size();
    WF_TRY(std::uint32_t inserted,
           store_header_records(db_, batch, step_.account_id, step_.folder_path, result_.highest,
                                batch_highest, &people_, &threads_, &written));
    if (written == batch.size()) {
        sizer_.took(batch.size(), std::chrono::steady_clock::now() - began);
    } else {
        // Cut short for a command: the rest goes back, to come in the next transaction.
        std::move(batch.begin() + static_cast<std::ptrdiff_t>(written), batch.end(),
                  pending_.begin() + static_cast<std::ptrdiff_t>(begin + written));
        batch.resize(written);
    }
    if (step_.index) index_stored_headers(*step_.index, db_, step_.folder_id, batch);
    result_.inserted += inserted;
    result_.highest = stored_through(batch.back().uid);
    count_written(batch);
    let_go(std::move(batch));
    return written;
}

void HeaderWriter::count_written(std::vector<FetchedEmail>& batch) {
    // Only the batch's last unseen records can be among the summaries: only those are copied.
    std::size_t summaries_from = batch.size();
    for (std::size_t i = batch.size(), found = 0; i-- > 0 && found < kUnseenSummaries;)
        if (!batch[i].email.flags.seen) summaries_from = i, ++found;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        FetchedEmail& r = batch[i];
        if (r.row_holds_flags) result_.fresh_uids.push_back(r.uid);
        if (r.inserted) result_.inserted_uids.push_back(r.uid);
        ++result_.new_records;
        if (!r.email.flags.seen) {
            ++result_.new_unseen;
            if (i >= summaries_from) result_.last_unseen.push_back(r.email);
        }
    }
    // Only the newest are kept (the prefetch wants them): of the batch, at most that many.
    const std::size_t keep = step_.keep_newest;
    const std::size_t kept_from = batch.size() - std::min(batch.size(), keep);
    std::move(batch.begin() + static_cast<std::ptrdiff_t>(kept_from), batch.end(),
              std::back_inserter(result_.records));
    if (result_.last_unseen.size() > kUnseenSummaries)
        result_.last_unseen.erase(
            result_.last_unseen.begin(),
            result_.last_unseen.end() - static_cast<std::ptrdiff_t>(kUnseenSummaries));
    // Trimmed now and then; the older ones go with the batch.
    if (keep < SIZE_MAX / 2 && result_.records.size() >= 2 * std::max<std::size_t>(keep, 1) &&
        result_.records.size() > keep) {
        const auto older = result_.records.end() - static_cast<std::ptrdiff_t>(keep);
        std::move(result_.records.begin(), older, std::back_inserter(batch));
        result_.records.erase(result_.records.begin(), older);
    }
}

void HeaderWriter::let_go(std::vector<FetchedEmail> done) const {
    if (done.empty() || !step_.run_elsewhere) return;  // freed here
    auto held = std::make_shared<std::vector<FetchedEmail>>(std::move(done));
    // The job takes the records whoever drops the last hold on `held`; unrun, they go with it.
    step_.run_elsewhere([held] { std::vector<FetchedEmail>().swap(*held); });
}

HeaderStepResult HeaderWriter::take_result() {
    result_.writer.emplace(std::move(db_));
    for (auto* uids : {&result_.fresh_uids, &result_.inserted_uids})
        if (!std::is_sorted(uids->begin(), uids->end())) std::sort(uids->begin(), uids->end());
    if (result_.records.size() > step_.keep_newest)
        result_.records.erase(
            result_.records.begin(),
            result_.records.end() - static_cast<std::ptrdiff_t>(step_.keep_newest));
    return std::move(result_);
}

}  // namespace wf::core::sync
