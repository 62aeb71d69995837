// The back end (fault_child) with its IMAP and SMTP connections going through a relay of our
// own that cuts them at seeded byte offsets, stalls them and slows them: during a first sync's
// FETCHes, during queued MOVEs, during SMTP DATA, during the Sent copy's APPEND and while the
// watcher sits in IDLE. Afterwards nothing is lost or doubled (the store matches Dovecot, each
// message was received once and filed in Sent once), and account health went through its states
// and came back. Three tests, run side by side: the first sync and queued moves, sending, and
// IDLE; together they make at least 100 cuts. WF_FAULT_SEED repeats a run; WF_FAULT_LONG=N runs
// N times the cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "fault_proxy.h"
#include "fault_support.h"
#include "smtp_server.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/peers.h"
#include "support/process.h"

namespace wf::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ProxyFault::Kind;

class CutHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        WF_NEEDS(::wf::testing::also_missing(Dovecot::missing(), SmtpServer::missing()));
        dovecot_ = std::make_unique<Dovecot>(Dovecot::Options{{{"alice", "alice-password"}}});
        SmtpServer::Options o;
        o.users = {{"alice", "alice-password"}};
        o.ca_dir = dovecot_->dir() / "ca";
        smtp_ = std::make_unique<SmtpServer>(o);
        ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
        imap_ = std::make_unique<FaultProxy>(dovecot_->imaps_port());
        smtp_relay_ = std::make_unique<FaultProxy>(smtp_->smtps_port());
        random_.seed(fault_seed("cut harness"));

        account_.id = Uuid::random_v4();
        account_.name = "Alice";
        account_.email = "alice@example.org";
        account_.incoming = ImapConfig{"127.0.0.1", imap_->port(), Security::Tls, "alice", false};
        account_.outgoing =
            SmtpConfig{"127.0.0.1", smtp_relay_->port(), Security::Tls, "alice", false};
        child_ = std::make_unique<FaultChild>(dir_.path() / "home",
                                              account_.id.to_string() + "=alice-password");
        auto db = storage::open_database(child_->database()).value();
        ASSERT_TRUE(storage::insert_account(db, account_));
        id_ = account_.id.to_string();
    }

    void TearDown() override {
        if (IsSkipped()) return;
        std::printf(
            "cuts made: %d (FETCH %d, IDLE %d, MOVE %d, SMTP DATA %d, APPEND %d), stalls: %d, "
            "slowed connections: %d, messages received once: %d, twice: %d, Sent copies "
            "missing: %d, health states seen: %s\n",
            total_cuts(), cuts_["FETCH"], cuts_["IDLE"], cuts_["MOVE"], cuts_["SMTP DATA"],
            cuts_["APPEND"], stalls_, delays_, once_, twice_, sent_missing_, states().c_str());
        std::fflush(stdout);
    }

    // WF_FAULT_ONLY="IDLE,MOVE" makes cuts in those stages alone (by hand).
    static bool wanted(const std::string& stage) {
        const char* only = std::getenv("WF_FAULT_ONLY");
        return !only ||
               ("," + std::string(only) + ",").find("," + stage + ",") != std::string::npos;
    }

    int total_cuts() const {
        int n = 0;
        for (const auto& [what, c] : cuts_) n += c;
        return n;
    }
    std::string states() const {
        std::string out;
        for (const auto& s : health_) out += (out.empty() ? "" : " → ") + s;
        return out.empty() ? "none" : out;
    }

    std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random_);
    }

    void stage_took(const std::string& stage, std::chrono::steady_clock::time_point since) {
        std::printf("%s: %d cuts in %ld ms\n", stage.c_str(), cuts_[stage],
                    static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - since)
                                          .count()));
        std::fflush(stdout);
    }
    std::string sync_script() const {
        return "invoke-retry trigger_sync_account {\"accountId\":\"" + id_ + "\"}\n";
    }

    // A run with `faults` armed on `proxy`; the cuts that struck count as `what`.
    ChildRun run_with(FaultProxy& proxy, std::vector<ProxyFault> faults, const std::string& script,
                      const std::string& what) {
        const int cuts = proxy.cuts(), stalls = proxy.stalls(), delays = proxy.delays();
        proxy.arm(std::move(faults));
        ChildRun r = child_->run(script);
        proxy.arm({});
        cuts_[what] += proxy.cuts() - cuts;
        stalls_ += proxy.stalls() - stalls;
        delays_ += proxy.delays() - delays;
        note_health(r);
        return r;
    }

    // An empty store with the account alone: the next sync is a first sync.
    void fresh_store() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(child_->database().string() + suffix);
        auto db = storage::open_database(child_->database()).value();
        ASSERT_TRUE(storage::insert_account(db, account_));
    }

    void note_health(const ChildRun& r) {
        for (const auto& line : r.lines) {
            if (line.rfind("event account-health-changed ", 0) != 0) continue;
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            for (const char* s : {"reconnecting", "degraded", "suspended", "connected"})
                if (lower.find(s) != std::string::npos) {
                    if (health_.empty() || health_.back() != s) health_.push_back(s);
                    break;
                }
        }
    }

    void expect_converged(const std::string& after) {
        const ChildRun finish =
            child_->run("wait-queue " + id_ +
                        "\ninvoke-retry trigger_sync_account {\"accountId\":\"" + id_ + "\"}\n");
        ASSERT_EQ(finish.status, 0) << after << child_->log_tail();
        note_health(finish);
        std::map<std::string, int> local_only;
        EXPECT_EQ(
            mailbox_difference(server_mailboxes(*dovecot_, "alice"),
                               stored_mailboxes(child_->database(), account_.id, &local_only)),
            "")
            << after;
        EXPECT_EQ(integrity(child_->database()), "ok") << after;
        EXPECT_EQ(scalar(child_->database(),
                         "SELECT count(*) FROM operations_queue WHERE status != 'done'"),
                  0)
            << after << ": queue entries left open or failed" << open_entries(child_->database());
    }

    // How often each subject was received by the SMTP server / is filed in Sent: one read each.
    std::map<std::string, int> received_subjects() {
        std::map<std::string, int> n;
        for (const auto& m : smtp_->messages()) {
            const auto at = m.data.find("Subject: ");
            if (at == std::string::npos) continue;
            const auto end = m.data.find("\r\n", at);
            ++n[m.data.substr(at + 9, end == std::string::npos ? end : end - at - 9)];
        }
        return n;
    }
    std::map<std::string, int> sent_subjects() {
        auto r = dovecot_->doveadm(
            {"-f", "tab", "fetch", "-u", "alice", "hdr.subject", "mailbox", "Sent", "all"});
        std::map<std::string, int> n;
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);  // the column name
        while (std::getline(lines, line))
            if (!line.empty()) ++n[line];
        return n;
    }

    int in_sent(const std::string& subject) {
        auto r = dovecot_->doveadm(
            {"search", "-u", "alice", "mailbox", "Sent", "header", "subject", subject});
        int n = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ++n;
        return n;
    }
    std::string email_id(const std::string& message_id) {
        auto db = storage::open_database(child_->database()).value();
        return storage::query_row(db, "SELECT id FROM emails WHERE message_id = ?1", {message_id},
                                  [](const storage::Row& r) { return r.text(0); })
            .value();
    }
    std::string folder_id(const std::string& path) {
        auto db = storage::open_database(child_->database()).value();
        return storage::query_row(db, "SELECT id FROM folders WHERE path = ?1", {path},
                                  [](const storage::Row& r) { return r.text(0); })
            .value();
    }

    // 300 messages in Lists, c1..c96 in INBOX.
    void fill_server() {
        const auto maildir = dovecot_->dir() / "home" / "alice" / "Maildir";
        auto gen =
            run_process({"python3", std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py",
                         maildir.string(), "300", "--folder", "Lists", "--seed", "31"});
        ASSERT_EQ(gen.status, 0) << gen.err;
        std::filesystem::create_directories(maildir / "cur");
        for (int n = 1; n <= 96; ++n)
            std::ofstream(maildir / "cur" / ("1765000000." + std::to_string(n) + ".test:2,"))
                << test_message("c" + std::to_string(n));
        run_process({"chown", "-R", "dovecot:dovecot", maildir.string()});
        dovecot_->doveadm({"mailbox", "subscribe", "-u", "alice", "Lists"});
    }

    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<SmtpServer> smtp_;
    std::unique_ptr<ScopedEnv> ca_;
    std::unique_ptr<FaultProxy> imap_, smtp_relay_;
    std::unique_ptr<FaultChild> child_;
    TempDir dir_;
    Account account_;
    std::string id_;
    std::mt19937 random_;
    std::map<std::string, int> cuts_;
    int stalls_ = 0, delays_ = 0;
    int once_ = 0, twice_ = 0, sent_missing_ = 0;
    std::vector<std::string> health_;
};

TEST_F(CutHarness, CutFetchesAndMovesLoseAndDoubleNothing) {
    const int scale = fault_scale();
    fill_server();
    ASSERT_FALSE(HasFailure());

    // FETCH: the first sync, its connections cut part-way through the server's answers; one
    // stalled, one slowed.
    auto since = std::chrono::steady_clock::now();
    for (int round = 0; round < 24 && wanted("FETCH") && cuts_["FETCH"] < 20 * scale; ++round) {
        std::vector<ProxyFault> faults;
        for (int i = 0; i < 6; ++i)
            faults.push_back({Kind::Cut, false, uniform(6'000, 60'000), 0ms, 0ms});
        faults.push_back({Kind::Stall, false, uniform(6'000, 50'000), 0ms, 1500ms});
        faults.push_back({Kind::Delay, false, 0, 0ms, 2ms});
        fresh_store();  // every round a first sync
        ChildRun r = run_with(*imap_, std::move(faults), sync_script(), "FETCH");
        ASSERT_EQ(r.status, 0) << "the sync never got through" << child_->log_tail();
    }
    expect_converged("the cut first syncs");
    ASSERT_FALSE(HasFailure());
    stage_took("FETCH", since);

    // MOVE: queued moves carried over connections cut in the middle; the worker's waits before
    // it tries again last fifths of a second. A cut strikes only if its connection carries that
    // many bytes, and how many moves one connection carries depends on timing: the rounds go on
    // (the messages moved to Archive and, from the thirteenth round, back) until enough struck.
    since = std::chrono::steady_clock::now();
    ScopedEnv second("WF_FAULT_SECOND_MS", "200");
    const std::string archive = folder_id("Archive"), inbox = folder_id("INBOX");
    for (int round = 0; round < 36 && wanted("MOVE") && cuts_["MOVE"] < 12 * scale; ++round) {
        const std::string& target = (round / 12) % 2 == 0 ? archive : inbox;
        std::string script;
        for (int k = 0; k < 4; ++k) {
            const int n = (round % 12) * 8 + k * 2 + 1;
            script += "invoke move_emails {\"emailIds\":[\"" +
                      email_id("<c" + std::to_string(n) + "@example.net>") + "\",\"" +
                      email_id("<c" + std::to_string(n + 1) + "@example.net>") +
                      "\"],\"targetFolderId\":\"" + target + "\"}\n";
        }
        script += "wait-queue " + id_ + "\n";
        std::vector<ProxyFault> faults;
        for (int i = 0; i < 4; ++i)
            faults.push_back({Kind::Cut, uniform(0, 1) == 1, uniform(600, 4'000), 0ms, 0ms});
        ChildRun r = run_with(*imap_, std::move(faults), script, "MOVE");
        ASSERT_EQ(r.status, 0) << "the moves were not carried" << child_->log_tail();
    }
    expect_converged("the cut MOVEs");
    stage_took("MOVE", since);
    if (!std::getenv("WF_FAULT_ONLY")) EXPECT_GE(cuts_["FETCH"] + cuts_["MOVE"], 32 * scale);
    EXPECT_NE(std::find(health_.begin(), health_.end(), "connected"), health_.end()) << states();
    if (!health_.empty()) EXPECT_EQ(health_.back(), "connected") << states();
}

TEST_F(CutHarness, CutSendsAndSentCopiesLoseAndDoubleNothing) {
    const int scale = fault_scale();
    ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, test_message("c1")).status,
              0);
    expect_converged("a first sync");
    ASSERT_FALSE(HasFailure());

    // SMTP DATA and the Sent APPEND: sends whose message is cut on its way out; the user sends
    // again after a failure.
    const std::string body(60'000, 'x');
    auto send = [&](const std::string& subject) {
        return "invoke-retry send_email {\"args\":{\"accountId\":\"" + id_ +
               "\",\"to\":[{\"email\":\"bob@example.com\"}],\"cc\":[],\"bcc\":[],\"subject\":\"" +
               subject + "\",\"bodyText\":\"" + body + "\"}}\n";
    };
    std::vector<std::string> subjects;
    auto since = std::chrono::steady_clock::now();
    for (int round = 0; round < 24 && wanted("APPEND") && cuts_["APPEND"] < 20 * scale; ++round) {
        subjects.push_back("append-" + std::to_string(round) + "-end");
        std::vector<ProxyFault> faults;
        for (int i = 0; i < 2; ++i)
            faults.push_back({Kind::Cut, true, uniform(6'000, 60'000), 0ms, 0ms});
        ASSERT_EQ(run_with(*imap_, std::move(faults), send(subjects.back()), "APPEND").status, 0);
        EXPECT_EQ(in_sent(subjects.back()), 1) << subjects.back() << child_->log_tail(2500);
    }
    stage_took("APPEND", since);
    // SMTP DATA makes up the rest of the 100 cuts of the three tests.
    since = std::chrono::steady_clock::now();
    for (int round = 0; round < 40 * scale && wanted("SMTP DATA") && total_cuts() < 56 * scale;
         ++round) {
        subjects.push_back("data-" + std::to_string(round) + "-end");
        std::vector<ProxyFault> faults;
        for (int i = 0; i < 3; ++i)
            faults.push_back({Kind::Cut, true, uniform(2'000, 58'000), 0ms, 0ms});
        ASSERT_EQ(
            run_with(*smtp_relay_, std::move(faults), send(subjects.back()), "SMTP DATA").status,
            0);
    }
    stage_took("SMTP DATA", since);
    expect_converged("the cut sends");
    auto got = received_subjects();
    auto in_sent_now = sent_subjects();
    for (const auto& subject : subjects) {
        const int out = got[subject];
        EXPECT_EQ(out, 1) << subject << " received " << out << " times";
        const int filed = in_sent_now[subject];
        EXPECT_EQ(filed, 1) << subject << " filed in Sent " << filed << " times";
        if (out == 1) ++once_;
        if (out > 1) ++twice_;
        if (filed == 0) ++sent_missing_;
    }
    if (!std::getenv("WF_FAULT_ONLY")) EXPECT_GE(total_cuts(), 56 * scale);
}

// The watcher's IDLE connection cut while it sits quiet, again on each new connection: new mail
// must still arrive, whether it came while no connection idled or after the watcher was back,
// and health goes from connected through reconnecting back to connected.
TEST_F(CutHarness, NewMailArrivesAfterIdleConnectionsAreCut) {
    const int scale = fault_scale();
    // The child syncs when the watcher asks at once (no start-up cooldown) and backs off in
    // fifths of a second, so a cut costs about a second.
    ScopedEnv cooldown("WF_FAULT_PUSH_COOLDOWN_MS", "0");
    ScopedEnv second("WF_FAULT_SECOND_MS", "200");
    ASSERT_EQ(dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, test_message("c1")).status,
              0);
    expect_converged("a first sync");
    ASSERT_FALSE(HasFailure());
    health_.clear();
    const auto since = std::chrono::steady_clock::now();
    for (int round = 0; round < 6 && wanted("IDLE") && cuts_["IDLE"] < 12 * scale; ++round) {
        const std::string subject = "idle-new-" + std::to_string(round);
        std::vector<ProxyFault> faults;
        for (int i = 0; i < 3; ++i) faults.push_back({Kind::Cut, false, 0, 600ms, 0ms});
        // Even rounds deliver while the watcher is away, odd ones once it idles again.
        const auto after_cuts = round % 2 == 0 ? 0ms : 2500ms;
        const int before = imap_->cuts();
        std::atomic<bool> done{false};
        std::thread deliver([&] {
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (!done && imap_->cuts() - before < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
            const auto at = std::chrono::steady_clock::now() + after_cuts;
            while (!done && std::chrono::steady_clock::now() < at)
                std::this_thread::sleep_for(20ms);
            dovecot_->doveadm({"save", "-u", "alice", "-m", "INBOX"}, test_message(subject));
        });
        ChildRun r = run_with(*imap_, std::move(faults), "wait-stored " + subject + "\n", "IDLE");
        done = true;
        deliver.join();
        ASSERT_EQ(r.status, 0) << subject << " never arrived" << child_->log_tail();
    }
    expect_converged("the cut IDLEs");
    stage_took("IDLE", since);
    ASSERT_FALSE(HasFailure());

    if (!std::getenv("WF_FAULT_ONLY")) EXPECT_GE(cuts_["IDLE"], 12 * scale);
    const auto reconnecting = std::find(health_.begin(), health_.end(), "reconnecting");
    ASSERT_NE(reconnecting, health_.end()) << states();
    EXPECT_NE(std::find(health_.begin(), reconnecting, "connected"), reconnecting) << states();
    EXPECT_EQ(health_.back(), "connected") << states();
}

}  // namespace
}  // namespace wf::testing
