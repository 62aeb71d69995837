#include "core/sync/header_writer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <span>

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
    // A part that comes in UID order, as a server's answers nearly always do, is neither sorted
    // nor merged, and joins the pending ones as it is.
    if (!std::is_sorted(records.begin(), records.end(), by_uid))
        std::stable_sort(records.begin(), records.end(), by_uid);
    if (!records.empty()) highest_received_ = std::max(highest_received_, records.back().uid);
    if (ends_window) received_through_ = highest_received_;
    if (!records.empty()) {
        const bool in_order =
            pending_count_ == 0 || !by_uid(records.front(), pending_.back().records.back());
        if (!in_order) {
            // Rare: the pending records and this part's become one part, merged; the parts they
            // came from (with any records of theirs already written) are done with.
            PendingPart merged;
            merged.records.reserve(pending_count_ + records.size());
            std::vector<std::vector<FetchedEmail>> done;
            for (PendingPart& p : pending_) {
                std::move(p.records.begin() + static_cast<std::ptrdiff_t>(p.next), p.records.end(),
                          std::back_inserter(merged.records));
                done.push_back(std::move(p.records));
            }
            const auto middle = static_cast<std::ptrdiff_t>(merged.records.size());
            std::move(records.begin(), records.end(), std::back_inserter(merged.records));
            std::inplace_merge(merged.records.begin(), merged.records.begin() + middle,
                               merged.records.end(), by_uid);
            pending_.clear();
            pending_count_ = merged.records.size();
            pending_.push_back(std::move(merged));
            done.push_back(std::move(records));
            let_go(std::move(done));
        } else {
            pending_count_ += records.size();
            pending_.push_back(PendingPart{std::move(records), 0});
        }
    }
    // While the next part is parsed already (the writer is behind), rows wait for a whole
    // transaction of the sizer's size. Otherwise they wait only for a few hundred: the writer
    // would sit idle until the next part is in, and a first sync, whose writer keeps up with the
    // fetching, would end with a backlog.
    if (next_part_parsed) return write_pending(false);
    // At a window's end the next answers are a round trip away, and after the last window none
    // come: what is pending goes now rather than after the pass's next requests.
    if (pending_count_ < kFewestRowsToWrite && !ends_window) return {};  // more is on its way
    return write_pending(true);
}

Result<void, CoreError> HeaderWriter::write_pending(bool all) {
    while (pending_count_ > 0 && (all || pending_count_ >= sizer_.rows()))
        if (auto written = write_transaction(); !written) return Err{std::move(written).error()};
    // When the writer was behind, a window's rows were all written before its end came in, each
    // transaction holding the last UID below what might still arrive: nothing is left to carry
    // it to the window's end, so it goes there on its own. Left short, the next pass would fetch
    // the window's newest headers again and its expunge check would stop below them.
    if (all && pending_count_ == 0 && received_through_ > result_.highest) {
        if (auto r =
                storage::set_last_uid(db_, step_.account_id, step_.folder_path, received_through_);
            !r)
            return Err{CoreError::from(std::move(r).error())};
        result_.highest = received_through_;
    }
    return {};
}

std::uint32_t HeaderWriter::stored_through(std::uint32_t last_written) const {
    return std::max(result_.highest, std::min(last_written, received_through_));
}

std::size_t HeaderWriter::transaction_rows() const {
    // Fewer than half a transaction left over join it rather than take one of their own: a
    // transaction of a few dozen rows costs nearly as much as one of hundreds, as each rewrites
    // every index page it touches (a first sync's writer wrote 256 waiting rows as 200 and 56).
    const std::size_t rows = sizer_.rows();
    return pending_count_ <= rows + rows / 2 ? pending_count_ : rows;
}

Result<std::size_t, CoreError> HeaderWriter::write_transaction() {
    const std::size_t rows = transaction_rows();
    std::vector<FetchedEmail*> batch;
    batch.reserve(rows);
    for (PendingPart& p : pending_) {
        for (std::size_t i = p.next; i < p.records.size() && batch.size() < rows; ++i)
            batch.push_back(&p.records[i]);
        if (batch.size() >= rows) break;
    }
    const std::uint32_t batch_highest = stored_through(batch.back()->uid);
    storage::give_way_to_waiting_writers();  // not counted in the transaction's time
    const auto began = std::chrono::steady_clock::now();
    std::size_t written = batch.size();
    WF_TRY(std::uint32_t inserted,
           store_header_records(db_, std::span<FetchedEmail* const>(batch), step_.account_id,
                                step_.folder_path, result_.highest, batch_highest, &people_,
                                &threads_, &written));
    if (written == batch.size())
        sizer_.took(batch.size(), std::chrono::steady_clock::now() - began);
    else
        batch.resize(written);  // cut short for a command: the rest comes in the next transaction
    const std::span<FetchedEmail* const> stored(batch);
    if (step_.index) index_stored_headers(*step_.index, db_, step_.folder_id, stored);
    result_.inserted += inserted;
    result_.highest = stored_through(batch.back()->uid);
    std::vector<std::vector<FetchedEmail>> done(1);
    count_written(stored, done.front());
    consume(written, done);
    let_go(std::move(done));
    return written;
}

void HeaderWriter::consume(std::size_t count, std::vector<std::vector<FetchedEmail>>& done) {
    pending_count_ -= count;
    while (count > 0) {
        PendingPart& p = pending_.front();
        const std::size_t here = std::min(count, p.records.size() - p.next);
        p.next += here;
        count -= here;
        if (p.next < p.records.size()) break;
        done.push_back(std::move(p.records));
        pending_.pop_front();
    }
}

void HeaderWriter::count_written(std::span<FetchedEmail* const> batch,
                                 std::vector<FetchedEmail>& done) {
    // Only the batch's last unseen records can be among the summaries: only those are copied.
    std::size_t summaries_from = batch.size();
    for (std::size_t i = batch.size(), found = 0; i-- > 0 && found < kUnseenSummaries;)
        if (!batch[i]->email.flags.seen) summaries_from = i, ++found;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        FetchedEmail& r = *batch[i];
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
    for (std::size_t i = batch.size() - std::min(batch.size(), keep); i < batch.size(); ++i)
        result_.records.push_back(std::move(*batch[i]));
    if (result_.last_unseen.size() > kUnseenSummaries)
        result_.last_unseen.erase(
            result_.last_unseen.begin(),
            result_.last_unseen.end() - static_cast<std::ptrdiff_t>(kUnseenSummaries));
    // Trimmed now and then; the older ones go with the batch.
    if (keep < SIZE_MAX / 2 && result_.records.size() >= 2 * std::max<std::size_t>(keep, 1) &&
        result_.records.size() > keep) {
        const auto older = result_.records.end() - static_cast<std::ptrdiff_t>(keep);
        std::move(result_.records.begin(), older, std::back_inserter(done));
        result_.records.erase(result_.records.begin(), older);
    }
}

void HeaderWriter::let_go(std::vector<std::vector<FetchedEmail>> done) const {
    if (done.empty() || !step_.run_elsewhere) return;  // freed here
    auto held = std::make_shared<std::vector<std::vector<FetchedEmail>>>(std::move(done));
    // The job takes the records whoever drops the last hold on `held`; unrun, they go with it.
    step_.run_elsewhere([held] { std::vector<std::vector<FetchedEmail>>().swap(*held); });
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
