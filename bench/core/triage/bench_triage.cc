// The triage services over one account of generated mail (../shared/tools/gen_corpus.py, found
// from the project root), stored through the folder pass's own header records in 10 folders.
//
// Figures, each beside its floor from the same run:
//   - shield scan (read in pages, classify, write categories in batches) vs the bare
//     classification of the same candidates already in memory;
//   - run_rules_on_account with 20 rules (every message loaded, matched, the actions carried
//     with their queue entries) vs the bare matching of the same rule set over the messages in
//     memory, and vs the bare classification.
//
//   build/bin/bench_triage [--messages N] [--keep] [--smoke]   (--smoke: 1,000 messages)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/sync/headers.h"
#include "core/sync/rules_run.h"
#include "core/triage/inbox_shield.h"
#include "core/triage/rule_engine.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_rule.h"
#include "storage/repo_triage.h"
#include "support/must.h"
#include "support/raw_imap.h"
#include "support/smoke.h"

using namespace wf;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::die;
using bench::must;
using bench::seconds_since;

namespace {

// The rules below move mail to folders[5] through folders[9] without a bounds check, so this must
// stay at 10 or more. It must also divide the batch size of 500 for each folder to keep getting
// the same residue of file indexes.
constexpr int kFolders = 10;

// The first `n` bytes or fewer, never cutting a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, std::size_t n) {
    // Returning early here also keeps s[n] in the loop below inside the string. The loop then
    // steps back while the first byte to be dropped is a continuation byte: for a two-byte "é" and
    // n = 1, s[1] is 0xA9, so n becomes 0 and the result is empty instead of half a character.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Returns the header block of the message file and puts at most 2,048 bytes of what follows it in
// *body. When there is no blank line the whole text counts as header and *body is left as the
// caller set it; a file that can't be opened gives an empty string.
std::string read_header(const fs::path& p, std::string* body) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) return all;
    *body = utf8_prefix(all.substr(end + 4), 2048);
    // The four extra bytes keep the last header's line end and the blank line in the returned
    // block.
    return all.substr(0, end + 4);
}

// Builds a rule with a single condition and a fresh id. Adding 10 to n gives every name two digits
// for n from 0 to 19, so sorting the names as text keeps the order of n; with bare numbers "rule
// 10" would sort before "rule 2".
Rule rule(int n, Condition c, std::vector<RuleAction> actions, bool stop = false) {
    Rule r;
    r.id = Uuid::random_v4();
    r.name = "rule " + std::to_string(10 + n);
    r.conditions = {std::move(c)};
    r.actions = std::move(actions);
    r.stop_processing = stop;
    return r;
}

// The rules cover each text match kind on the subject, plus sender, recipient, body and attachment
// conditions, some with non-ASCII text. `folders` needs at least 10 entries, since the move
// actions index up to 9.
std::vector<Rule> twenty_rules(const std::vector<Uuid>& folders) {
    using K = StringMatch::Kind;
    using CK = Condition::Kind;
    const RuleAction read{RuleAction::MarkRead{}}, star{RuleAction::Star{}};
    auto move = [&](int i) { return RuleAction{RuleAction::MoveTo{folders[i]}}; };
    // Rule 8 is the only one that sets stop_processing. Rule 18 nests one repetition inside
    // another, a pattern that can take exponential time in a backtracking regex engine.
    std::vector<Rule> rs = {
        rule(0, {CK::Subject, {K::Contains, "invoice"}}, {move(9), read}),
        rule(1, {CK::Subject, {K::StartsWith, "re: budget"}}, {star}),
        rule(2, {CK::From, {K::EndsWith, "@firma.example.pl"}},
             {RuleAction{RuleAction::Label{"pl"}}}),
        rule(3, {CK::From, {K::Equals, "anna.nowak@example.com"}}, {star}),
        rule(4, {CK::Subject, {K::Regex, "(?i)\\bflash sale\\b"}}, {move(8)}),
        rule(5, {CK::Subject, {K::Regex, "Newsletter #\\d{3}"}}, {read}),
        rule(6, {CK::Body, {K::Contains, "zażółć gęślą"}}, {RuleAction{RuleAction::Label{"x"}}}),
        rule(7, {CK::To, {K::Contains, "kowalski"}},
             {RuleAction{RuleAction::SetPriority{Priority::Vip}}}),
        rule(8, {CK::Subject, {K::Contains, "webinar"}}, {move(7)}, true),
        rule(9, Condition::has_attachment(), {RuleAction{RuleAction::Label{"att"}}}),
        rule(10, {CK::Subject, {K::EndsWith, "quarterly"}}, {read}),
        rule(11, {CK::From, {K::Contains, "günter"}}, {star}),
        rule(12, {CK::Subject, {K::Regex, "^(spotkanie|meeting) "}}, {read}),
        rule(13, {CK::Body, {K::Regex, "(?i)deadline\\s+\\w+"}},
             {RuleAction{RuleAction::Label{"d"}}}),
        rule(14, {CK::Subject, {K::Equals, "weekly digest"}}, {move(6)}),
        rule(15, {CK::From, {K::StartsWith, "zoë"}}, {read}),
        rule(16, {CK::Subject, {K::Contains, "résumé"}}, {star}),
        rule(17, {CK::To, {K::EndsWith, ".de"}}, {RuleAction{RuleAction::Label{"de"}}}),
        rule(18, {CK::Subject, {K::Regex, "(a+)+$"}}, {read}),
        rule(19, {CK::Subject, {K::Contains, "your order has shipped"}}, {move(5), read}),
    };
    return rs;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 100'000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--messages" && i + 1 < argc) messages = std::atoi(argv[++i]);
        if (a == "--keep") keep = true;
    }
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    // Applied after the options are read, so --smoke wins over --messages wherever the two stand.
    if (smoke) messages = 1000;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/wf-bench-triage-XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp");
    const fs::path dir = tmpl;
    const fs::path maildir = dir / "Maildir";
    const std::string gen = wf::bench::corpus_generator();
    auto t = Clock::now();
    // The quotes keep paths with spaces as single shell arguments, and the fixed seed asks the
    // generator for the same mail on each run.
    const std::string cmd = "python3 '" + gen + "' '" + maildir.string() + "' " +
                            std::to_string(messages) + " --seed 11";
    if (std::system(cmd.c_str()) != 0) die("corpus generation failed: " + cmd);
    std::printf("corpus: %d messages generated in %.1f s\n", messages, seconds_since(t));

    auto db = must(storage::open_database(dir / "wrenfold.db"), "open database");
    const Uuid account = Uuid::random_v4();
    Account record;
    record.id = account;
    record.name = "bench";
    record.email = "bench@example.org";
    record.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, record.email, false};
    must(storage::insert_account(db, record), "account");
    std::vector<Uuid> folders;
    for (int f = 0; f < kFolders; ++f) {
        Folder folder;
        folder.id = Uuid::random_v4();
        folder.account_id = account;
        folder.name = folder.path = f == 0 ? "INBOX" : "F" + std::to_string(f);
        must(storage::upsert_folder(db, folder), "folder");
        folders.push_back(folder.id);
    }

    // Stored as the folder pass stores headers (setup, not measured against anything).
    t = Clock::now();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(maildir / "cur")) files.push_back(e.path());
    // Directory iteration has no defined order. Sorting by path ties each file's UID and folder to
    // its name.
    std::sort(files.begin(), files.end());
    std::vector<Email> all;
    all.reserve(files.size());
    // Each batch of up to 500 files is one transaction, which spares a commit per message.
    for (std::size_t i = 0; i < files.size(); i += 500) {
        auto tx = must(storage::Transaction::begin(db), "begin");
        for (int f = 0; f < kFolders; ++f) {
            std::vector<imap::FetchedHeader> items;
            std::vector<std::string> bodies;
            // Deals the batch out in turn: folder f takes every tenth file starting at i + f. With
            // i = 500 and f = 3 that is files 503, 513 and so on to 993, 50 in a full batch. Since
            // i is a multiple of 10, folder 3 gets the files whose index ends in 3 in every batch.
            for (std::size_t j = i + f; j < std::min(files.size(), i + 500); j += kFolders) {
                imap::FetchedHeader h;
                // The UID comes from the index over the whole corpus, so it starts at 1 and rises
                // within each folder, with gaps of 10: folder 3 holds 4, 14, 24.
                h.uid = static_cast<std::uint32_t>(j + 1);
                std::string body;
                h.raw_header = read_header(files[j], &body);
                items.push_back(std::move(h));
                bodies.push_back(std::move(body));
            }
            std::uint32_t highest = 0;
            auto records = core::sync::build_header_records(items, account, folders[f], 0, highest);
            for (std::size_t k = 0; k < records.size(); ++k) {
                // Bodies are joined to records by position, which relies on build_header_records
                // giving one record per item in the order of `items`.
                records[k].email.body_text = bodies[k];
                records[k].email.snippet = utf8_prefix(bodies[k], 200);
                must(storage::insert_synced_email(db, records[k].email), "insert");
                // The copy is taken after the body and snippet are set, so the in-memory matching
                // later sees the text that the body conditions need.
                all.push_back(records[k].email);
            }
        }
        must(tx.commit(), "commit");
    }
    std::printf("store: %zu messages in %d folders stored in %.1f s\n", all.size(), kFolders,
                seconds_since(t));

    const triage::ShieldWords words{{"webinar", "promo code"}, {"weekly picks"}};

    // Floor: classification alone, candidates already in memory.
    auto candidates =
        must(storage::list_classification_candidates(db, account.to_string()), "candidates");
    // Started once the candidates are loaded, so the floor holds no database reads. They were also
    // loaded before the scan below writes its categories.
    t = Clock::now();
    std::size_t bulk = 0;
    for (const auto& c : candidates) {
        const std::string sender = triage::sender_of_from_json(c.from_address);
        triage::ShieldInput in{sender,       c.subject,    std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, c.snippet};
        if (c.list_unsubscribe) in.list_unsubscribe = *c.list_unsubscribe;
        if (c.precedence) in.precedence = *c.precedence;
        if (c.x_mailer) in.x_mailer = *c.x_mailer;
        if (c.x_campaign) in.x_campaign = *c.x_campaign;
        // The comparison binds tighter than +=, so this adds 1 for each message that is not
        // personal and 0 otherwise.
        bulk += triage::shield_classify(in, words) != EmailCategory::Personal;
    }
    const double bare_classify = seconds_since(t);

    t = Clock::now();
    auto counts = must(triage::shield_scan(db, account.to_string(), words), "scan");
    const double scan = seconds_since(t);
    std::printf(
        "shield scan: %u scanned, %u not personal in %.2f s (%.0f msg/s); bare "
        "classification %.2f s (%zu not personal); ratio %.1fx\n",
        counts.scanned, counts.classified, scan, counts.scanned / scan, bare_classify, bulk,
        scan / bare_classify);

    const std::vector<Rule> rules = twenty_rules(folders);
    for (const Rule& r : rules) must(storage::insert_rule(db, r), "rule");
    // Built from the same rules that were just stored, and before the clock starts, so the bare
    // figure covers matching without the cost of building the set.
    const triage::RuleSet set(rules);
    t = Clock::now();
    std::size_t matched = 0;
    // Counts messages with at least one matching rule; a message that matches three rules still
    // adds 1.
    for (const Email& e : all) matched += !set.match(e).empty();
    const double bare_match = seconds_since(t);

    t = Clock::now();
    // The rules and messages have to be stored by now, because the call gets only the database
    // path and the account. Whatever it does to reach the store is part of the timed span.
    const std::uint32_t acted = must(core::sync::run_rules_on_account(dir / "wrenfold.db", account),
                                     "run_rules_on_account");
    const double run = seconds_since(t);
    // Read after the time is taken, so counting the queue does not add to the run's figure.
    auto queued = must(storage::count_open_operations(db, account), "queue");
    std::printf(
        "run_rules_on_account: 20 rules, %u of %zu acted on, %zu queued in %.2f s "
        "(%.0f msg/s); bare matching %.2f s (%zu matched); bare classification %.2f s; "
        "ratio to bare matching %.1fx\n",
        acted, all.size(), queued, run, all.size() / run, bare_match, matched, bare_classify,
        run / bare_match);

    if (!keep) fs::remove_all(dir);
    if (smoke) wf::bench::smoke_reached_end("bench_triage");
    return 0;
}
