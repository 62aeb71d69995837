// The header step's plan of requests, case by case; its writer on a real SQLite file: the stored
// last UID that never passes a UID still to come, the records and summaries it keeps, and the
// shield categories it stores with the rows; the limit the folder answers tell the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sync/header_windows.h"
#include "core/sync/header_writer.h"
#include "core/sync/headers.h"
#include "wire/encode/mail.h"
#include "storage/database.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_sync_state.h"
#include "stored_inbox.h"
#include "support/temp_dir.h"

namespace wf::core::sync {
namespace {

using Kind = HeaderRequests::Kind;

// The list says how many older messages of a folder stay on the server, and why, by the limit
// the folder's answer carries: the one the first sync's requests keep to.
TEST(HeaderPlan, FolderAnswersCarryTheLimitTheFirstSyncKeepsTo) {
    const auto told =
        nlohmann::json::parse(wire::encode(Folder{})).at("first_sync_limit").get<std::uint32_t>();
    for (const std::uint32_t exists : {told, told + 1, told + 1234}) {
        const HeaderRequests plan = plan_header_requests({0, exists, std::nullopt}, std::nullopt);
        ASSERT_EQ(plan.kind, Kind::Positions) << exists;
        ASSERT_FALSE(plan.windows.empty()) << exists;
        std::uint64_t covered = 0;
        for (const HeaderWindow& window : plan.windows) covered += window.last - window.first + 1;
        EXPECT_EQ(covered, told) << "a first sync of " << exists << " messages";
        EXPECT_EQ(plan.windows.back().last, exists) << "the newest are the ones kept";
    }
}

TEST(HeaderPlan, RequestsFollowFromTheStepsNumbers) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // 1001 new UIDs above 5000, listed unsorted, among stored ones at or below it.
    std::vector<std::uint32_t> long_search = {5000, 17, 4999};
    for (std::uint32_t uid = 6001; uid >= 5001; --uid) long_search.push_back(uid);
    const std::vector<std::uint32_t> nothing_new = {1, 2, 40};
    struct Case {
        const char* what;
        HeaderStepNumbers numbers;
        bool search;                               // wants_uid_search
        const std::vector<std::uint32_t>* answer;  // null: not asked or failed
        HeaderRequests expected;
    };
    const Case cases[] = {
        {"first sync of 2000: all of them",
         {0, 2000, std::nullopt},
         false,
         nullptr,
         {Kind::Positions, {{1, 500}, {501, 1000}, {1001, 1500}, {1501, 2000}}}},
        {"first sync of 2001: the newest 2000",
         {0, 2001, std::nullopt},
         false,
         nullptr,
         {Kind::Positions, {{2, 501}, {502, 1001}, {1002, 1501}, {1502, 2001}}}},
        {"first sync of 5000",
         {0, 5000, 0},
         false,
         nullptr,
         {Kind::Positions, {{3001, 3500}, {3501, 4000}, {4001, 4500}, {4501, 5000}}}},
        {"first sync of one", {0, 1, std::nullopt}, false, nullptr, {Kind::Positions, {{1, 1}}}},
        {"first sync of a short window",
         {0, 730, std::nullopt},
         false,
         nullptr,
         {Kind::Positions, {{1, 500}, {501, 730}}}},
        {"first sync of an empty folder",
         {0, 0, std::nullopt},
         false,
         nullptr,
         {Kind::Positions, {}}},
        {"first sync at the largest EXISTS: the windows end there",
         {0, kMax, std::nullopt},
         false,
         nullptr,
         {Kind::Positions,
          {{kMax - 1999, kMax - 1500},
           {kMax - 1499, kMax - 1000},
           {kMax - 999, kMax - 500},
           {kMax - 499, kMax}}}},
        {"catch-up of up to a window: one request",
         {4000, 2500, 2000},
         false,
         nullptr,
         {Kind::EverythingAbove, {}}},
        {"catch-up with the stored count unknown: one request",
         {4000, 90000, std::nullopt},
         false,
         nullptr,
         {Kind::EverythingAbove, {}}},
        {"long catch-up: the new UIDs in windows of 500",
         {5000, 3001, 2000},
         true,
         &long_search,
         {Kind::Uids, {{5001, 5500}, {5501, 6000}, {6001, 6001}}}},
        {"long catch-up whose search finds nothing new: no request",
         {5000, 3001, 2000},
         true,
         &nothing_new,
         {Kind::Uids, {}}},
        {"long catch-up whose search failed: one request",
         {5000, 3001, 2000},
         true,
         nullptr,
         {Kind::EverythingAbove, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wants_uid_search(c.numbers), c.search) << c.what;
        std::optional<std::span<const std::uint32_t>> answer;
        if (c.answer) answer = *c.answer;
        const HeaderRequests plan = plan_header_requests(c.numbers, answer);
        EXPECT_EQ(plan.kind, c.expected.kind) << c.what;
        EXPECT_EQ(plan.windows, c.expected.windows) << c.what;
    }
}

// A store whose INBOX has UIDs up to 10, and a writer of a catch-up above them.
class HeaderWriterTest : public ::testing::Test {
  protected:
    HeaderWriterTest() {
        auto opened = storage::open_database(path_);
        if (!opened) throw std::runtime_error("cannot open the store");
        db_.emplace(std::move(opened).value());
        stored_.emplace(*db_);
        EXPECT_TRUE(storage::set_last_uid(*db_, stored_->account.id, "INBOX", 10));
        step_.database = path_;
        step_.account_id = stored_->account.id;
        step_.folder_id = stored_->inbox.id;
        step_.folder_path = "INBOX";
        step_.last_uid = 10;
    }

    std::vector<FetchedEmail> records(std::vector<std::uint32_t> uids, bool seen = false) {
        std::vector<imap::FetchedHeader> items;
        for (std::uint32_t uid : uids) {
            imap::FetchedHeader h;
            h.uid = uid;
            if (seen) h.flags = {"Seen"};  // as the wire reader gives them
            h.raw_header = "From: p" + std::to_string(uid) + "@example.org\r\nMessage-ID: <" +
                           std::to_string(uid) + "@x>\r\nSubject: s" + std::to_string(uid) +
                           "\r\n\r\n";
            h.internal_date = Instant{1'700'000'000, 0};
            items.push_back(std::move(h));
        }
        std::uint32_t highest = 0;
        return build_header_records(items, step_.account_id, step_.folder_id, 10, highest);
    }
    std::uint32_t stored_last_uid() {
        auto last = storage::get_last_uid(*db_, stored_->account.id, "INBOX");
        EXPECT_TRUE(last);
        return last ? *last : 0;
    }
    // The UIDs `from` to `to`, after `more`.
    static std::vector<std::uint32_t> uids(std::uint32_t from, std::uint32_t to,
                                           std::vector<std::uint32_t> more = {}) {
        for (std::uint32_t uid = from; uid <= to; ++uid) more.push_back(uid);
        return more;
    }
    std::uint32_t stored_rows() {
        auto n = storage::count_folder_uids(*db_, stored_->inbox.id);
        EXPECT_TRUE(n);
        return n ? *n : 0;
    }
    HeaderWriter writer() {
        auto db = open_sync_writer(path_);
        if (!db) throw std::runtime_error("cannot open the sync writer");
        return HeaderWriter(std::move(db).value(), step_);
    }

    wf::testing::TempDir dir_;
    const std::filesystem::path path_ = dir_.path() / "wrenfold.db";
    std::optional<storage::Connection> db_;
    std::optional<wf::testing::StoredInbox> stored_;
    HeaderStep step_;
};

TEST_F(HeaderWriterTest, TheLastUidWaitsForTheWindowsEndWhenAnswersComeOutOfOrder) {
    HeaderWriter rows = writer();
    // A window of UIDs 11 to 410 whose first 300 answers leave out 61 to 110: enough rows for
    // transactions, but the last UID must not pass what may still come.
    ASSERT_TRUE(rows.add(records(uids(111, 360, uids(11, 60))), false, false));
    EXPECT_EQ(stored_rows(), 300u) << "the rows waited for the window's end";
    EXPECT_EQ(stored_last_uid(), 10u) << "the last UID passed UIDs not yet in";
    // The rest, and the window's end: every UID up to 410 is in.
    ASSERT_TRUE(rows.add(records(uids(361, 410, uids(61, 110))), true, false));
    EXPECT_EQ(stored_rows(), 400u);
    EXPECT_EQ(stored_last_uid(), 410u);
    // Part of the next window, written when the step ends before that window did.
    ASSERT_TRUE(rows.add(records({412, 411}), false, false));
    ASSERT_TRUE(rows.write_all());
    EXPECT_EQ(stored_rows(), 402u);
    EXPECT_EQ(stored_last_uid(), 410u);

    const HeaderStepResult result = rows.take_result();
    EXPECT_EQ(result.inserted, 402u);
    EXPECT_EQ(result.new_records, 402u);
    EXPECT_EQ(result.highest, 410u);
    EXPECT_EQ(result.inserted_uids, uids(11, 412));
    EXPECT_EQ(result.fresh_uids, result.inserted_uids);
}

// A writer behind the wire writes a window's rows as whole transactions before the window's end
// comes in; the end, with nothing left to write, still carries the last UID to it.
TEST_F(HeaderWriterTest, TheLastUidReachesTheWindowsEndWhenItsRowsWereWrittenBeforeIt) {
    std::vector<std::uint32_t> window;
    for (std::uint32_t uid = 11; uid < 11 + TransactionSizer::kFirst; ++uid) window.push_back(uid);
    HeaderWriter rows = writer();
    ASSERT_TRUE(rows.add(records(window), false, /*next_part_parsed=*/true));
    ASSERT_EQ(storage::count_folder_uids(*db_, stored_->inbox.id).value(), window.size())
        << "the rows waited, so the case shows nothing";
    EXPECT_EQ(stored_last_uid(), 10u) << "the last UID passed UIDs not yet in";
    ASSERT_TRUE(rows.add({}, true, false));
    EXPECT_EQ(stored_last_uid(), window.back());
    ASSERT_TRUE(rows.write_all());
    EXPECT_EQ(rows.take_result().highest, window.back());
}

// Parts in UID order are appended as they come; a part out of order is sorted, and one whose
// UIDs fall among those waiting is merged with them: the newest kept are the highest UIDs.
TEST_F(HeaderWriterTest, PartsOutOfOrderAreSortedAmongTheWaitingRecords) {
    step_.keep_newest = 3;
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> parts;  // the last ends the window
    };
    const Case cases[] = {
        {"in order", {uids(11, 60), uids(61, 110), uids(111, 160)}},
        {"a part unsorted", {uids(111, 160, uids(11, 60)), uids(61, 110)}},
        {"a part among those waiting", {uids(11, 60, uids(111, 160)), uids(61, 110)}},
        {"a part below those waiting", {uids(61, 160), uids(11, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(storage::execute_batch(*db_, "DELETE FROM emails;"));
        ASSERT_TRUE(storage::set_last_uid(*db_, stored_->account.id, "INBOX", 10));
        HeaderWriter rows = writer();
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            ASSERT_TRUE(rows.add(records(c.parts[i]), i + 1 == c.parts.size(), false));
        ASSERT_TRUE(rows.write_all());
        const HeaderStepResult result = rows.take_result();
        std::vector<std::string> kept;
        for (const FetchedEmail& r : result.records) kept.push_back(r.email.subject);
        EXPECT_EQ(kept, (std::vector<std::string>{"s158", "s159", "s160"}));
        EXPECT_EQ(result.inserted_uids, uids(11, 160));
        EXPECT_EQ(stored_last_uid(), 160u);
    }
}

// A writer behind the wire ends a transaction inside a part: the part's other records wait where
// they are, the parts done with are freed at once elsewhere, and a late part among the waiting
// ones is merged with them. Every row is stored from its own record.
TEST_F(HeaderWriterTest, ATransactionEndingInsideAPartLeavesTheRestWaitingInPlace) {
    step_.keep_newest = 3;
    step_.run_elsewhere = [](std::function<void()> job) { job(); };  // freed at once
    ASSERT_EQ(TransactionSizer::kFirst, 200u) << "the parts below are sized for it";
    HeaderWriter rows = writer();
    ASSERT_TRUE(rows.add(records(uids(11, 160)), false, /*next_part_parsed=*/true));
    EXPECT_EQ(stored_rows(), 0u) << "fewer than a transaction were written";
    // 160 more, leaving out 221 to 230: a transaction of the first 200 (UIDs 11 to 210), too many
    // left over to join it.
    ASSERT_TRUE(rows.add(records(uids(161, 220, uids(231, 330))), false, true));
    EXPECT_EQ(stored_rows(), 200u);
    EXPECT_EQ(stored_last_uid(), 10u) << "the last UID passed UIDs not yet in";
    // The window's end brings the UIDs left out, below some of those waiting.
    ASSERT_TRUE(rows.add(records(uids(221, 230)), true, false));
    ASSERT_TRUE(rows.write_all());
    EXPECT_EQ(stored_rows(), 320u);
    EXPECT_EQ(stored_last_uid(), 330u);
    for (std::uint32_t uid : {11u, 160u, 161u, 210u, 211u, 221u, 230u, 231u, 330u}) {
        auto row = storage::get_email_by_uid(*db_, stored_->inbox.id, uid);
        ASSERT_TRUE(row && *row) << uid;
        EXPECT_EQ((*row)->subject, "s" + std::to_string(uid));
    }
    const HeaderStepResult result = rows.take_result();
    EXPECT_EQ(result.inserted, 320u);
    EXPECT_EQ(result.inserted_uids, uids(11, 330));
    std::vector<std::string> kept;
    for (const FetchedEmail& r : result.records) kept.push_back(r.email.subject);
    EXPECT_EQ(kept, (std::vector<std::string>{"s328", "s329", "s330"}));
}

TEST_F(HeaderWriterTest, KeepsTheNewestRecordsAndTheLastUnseenSummaries) {
    step_.keep_newest = 3;
    // The records the writer is done with go to the step's other threads, which may free them
    // at any time: here only once everything is counted.
    std::vector<std::function<void()>> later;
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "freed elsewhere" : "freed by the writer");
        // The second round writes the same UIDs again: found stored, they count all the same.
        if (elsewhere)
            step_.run_elsewhere = [&](std::function<void()> job) {
                later.push_back(std::move(job));
            };
        HeaderWriter rows = writer();
        std::vector<std::uint32_t> first, second;
        for (std::uint32_t uid = 11; uid <= 300; ++uid) first.push_back(uid);
        for (std::uint32_t uid = 301; uid <= 600; ++uid) second.push_back(uid);
        ASSERT_TRUE(rows.add(records(first), true, false));
        ASSERT_TRUE(rows.add(records(second), false, false));
        ASSERT_TRUE(rows.add(records({601, 602, 603, 604}, true), true, false));
        ASSERT_TRUE(rows.write_all());
        const HeaderStepResult result = rows.take_result();
        EXPECT_EQ(elsewhere, !later.empty());
        for (auto& job : later) job();
        later.clear();
        EXPECT_EQ(result.new_records, 594u);
        EXPECT_EQ(result.new_unseen, 590u);
        EXPECT_EQ(result.highest, 604u);
        std::vector<std::string> kept;
        for (const FetchedEmail& r : result.records) kept.push_back(r.email.subject);
        EXPECT_EQ(kept, (std::vector<std::string>{"s602", "s603", "s604"}));
        std::vector<std::string> unseen;
        for (const Email& e : result.last_unseen) unseen.push_back(e.subject);
        EXPECT_EQ(unseen, (std::vector<std::string>{"s596", "s597", "s598", "s599", "s600"}));
    }
}

// A row the writer inserts gets the shield category its record carries, in the same transaction;
// Personal is not recorded, and a record that found its row stored already adds nothing.
TEST_F(HeaderWriterTest, InsertedRowsKeepTheirShieldCategories) {
    step_.shield = std::make_shared<const triage::ShieldWords>();
    HeaderWriter rows = writer();
    auto with_categories = [&](std::vector<std::uint32_t> uids,
                               std::vector<EmailCategory> categories) {
        auto out = records(std::move(uids));
        for (std::size_t i = 0; i < out.size(); ++i) out[i].shield_category = categories[i];
        return out;
    };
    ASSERT_TRUE(
        rows.add(with_categories({11, 12, 13}, {EmailCategory::Newsletter, EmailCategory::Personal,
                                                EmailCategory::Marketing}),
                 true, false));
    // UID 12 again under a new record: the stored row stays as it was.
    auto again = with_categories({12}, {EmailCategory::Newsletter});
    const std::string again_id = again[0].email.id.to_string();
    ASSERT_TRUE(rows.add(std::move(again), true, false));
    ASSERT_TRUE(rows.write_all());
    const HeaderStepResult result = rows.take_result();
    EXPECT_TRUE(result.shielded);
    EXPECT_EQ(result.inserted_uids, (std::vector<std::uint32_t>{11, 12, 13}));

    auto category_of = [&](std::uint32_t uid) {
        auto row = storage::get_email_by_uid(*db_, stored_->inbox.id, uid);
        EXPECT_TRUE(row && *row) << uid;
        return storage::lookup_email_category(*db_, (*row)->id.to_string()).value();
    };
    EXPECT_EQ(category_of(11), EmailCategory::Newsletter);
    EXPECT_EQ(category_of(12), EmailCategory::Personal);
    EXPECT_EQ(category_of(13), EmailCategory::Marketing);
    auto count = storage::query_row(*db_, "SELECT count(*) FROM email_categories", {},
                                    [](const storage::Row& r) { return r.i64(0); });
    EXPECT_EQ(count.value(), 2) << "a Personal row or the skipped record was recorded";
    auto sender = storage::query_row(
        *db_, "SELECT sender_email FROM email_categories WHERE email_id = ?1",
        {storage::get_email_by_uid(*db_, stored_->inbox.id, 11).value()->id.to_string()},
        [](const storage::Row& r) { return r.text(0); });
    EXPECT_EQ(sender.value(), "p11@example.org");
    EXPECT_EQ(storage::lookup_email_category(*db_, again_id).value(), EmailCategory::Personal);
}

}  // namespace
}  // namespace wf::core::sync
