/*
 * Sorts messages into newsletter, transactional, marketing or personal mail, one at a time or for
 * a whole account. Stored messages and candidate rows are both brought into a ShieldInput of
 * borrowed views, which shield_classify runs through a fixed chain of tests. shield_scan feeds it
 * page by page and saves each answer, while debug_inbox_shield only reads what the store holds.
 * The word lists and the two compiled patterns are constant and shared by all calls.
 */
#include "core/triage/inbox_shield.h"

#include <array>
#include <mutex>

#include "core/triage/pattern.h"
#include "json/record_reader.h"
#include "model/json_forms.h"
#include "storage/atomic_scope.h"
#include "storage/repo_category.h"
#include "storage/repo_triage.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::triage {
namespace {

constexpr std::string_view kTarget = "wrenfold_core::inbox_shield";

// contains_any compares exactly and callers lower-case only the text, so entries in these lists
// must be written in lower case.
constexpr std::array<std::string_view, 2> kPrecedenceWords = {"bulk", "list"};
constexpr std::array<std::string_view, 15> kMailingServices = {
    "mailchimp",        "klaviyo",        "sendgrid", "mailgun",         "brevo",
    "sendinblue",       "salesforce",     "hubspot",  "constantcontact", "aweber",
    "campaign monitor", "activecampaign", "drip",     "convertkit",      "mailerlite"};
constexpr std::array<std::string_view, 14> kSenderPrefixes = {
    "noreply@", "no-reply@",   "newsletter@",    "notifications@", "updates@",
    "mailer@",  "donotreply@", "news@",          "digest@",        "weekly@",
    "daily@",   "announce@",   "announcements@", "marketing@"};
// Lower-casing keeps accents, so forms with and without them are listed apart, such as "wypisz
// się" and "wypisz sie".
constexpr std::array<std::string_view, 11> kUnsubscribePhrases = {
    "unsubscribe", "opt-out",    "opt out",
    "wypisz się",  "wypisz sie", "rezygnacja z subskrypcji",
    "zrezygnuj z", "odhlásit",   "zrušit odběr",
    "odber",       "odhlásiť"};

// There are no word boundaries here, so "orders" and "confirmation" hit as well.
constexpr std::string_view kTransactionalText =
    "(?i)(order|invoice|receipt|shipped|password|verify|confirm|activation|billing|"
    "subscription.confirm)";
// Short words carry \b so that "sale" does not hit inside "wholesale"; stems such as "zniżk" are
// left open to take their endings. The percent part hits "20%" and "20 %".
constexpr std::string_view kMarketingText =
    "(?i)(unsubscribe|\\bpromo\\b|offer|\\d+\\s*%|\\bsale\\b|\\bdeal\\b|discount|coupon|"
    "wyprzedaż|výprodej|promocja|rabat|zniżk|slevy|sleva\\b|\\bakce\\b|výhodná|zľava|taniej\\b)";

// Compiled on first use, once for the process; both texts are fixed and always compile.
const Pattern& transactional_pattern() {
    // The language makes the first initialisation of a local static thread-safe, so several
    // threads may classify at once.
    static const Pattern p = *Pattern::compile(kTransactionalText);
    return p;
}
const Pattern& marketing_pattern() {
    static const Pattern p = *Pattern::compile(kMarketingText);
    return p;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The text must be lower-cased already; the entries are lower-cased here, since users may type
// them in any case.
bool contains_user_entry(std::string_view lowered, const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        // An empty string is found in every text, so one blank entry would otherwise put all mail
        // into the bulk category.
        if (e.empty()) continue;
        if (lowered.find(to_lower_unicode(e)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

// The order settles mixed cases. With no header, sender or snippet hit, the subject "Your order:
// 20% off" fits both patterns and answers Transactional, because that one is tried first. The
// patterns ignore case themselves and take the subject as it stands; the other text tests
// lower-case it first.
EmailCategory shield_classify(const ShieldInput& in, const ShieldWords& words) {
    // Presence alone decides here and for x_campaign; an empty header value counts too.
    if (in.list_unsubscribe) return EmailCategory::Newsletter;
    if (in.precedence && contains_any(to_lower_unicode(*in.precedence), kPrecedenceWords))
        return EmailCategory::Newsletter;
    if (in.x_mailer && contains_any(to_lower_unicode(*in.x_mailer), kMailingServices))
        return EmailCategory::Newsletter;
    if (in.x_campaign) return EmailCategory::Newsletter;
    if (!in.sender.empty()) {
        const std::string sender = to_lower_unicode(in.sender);
        // The prefix must open the address: "news@" hits, "dailynews@" does not.
        for (auto p : kSenderPrefixes)
            if (sender.starts_with(p)) return EmailCategory::Newsletter;
    }
    if (!in.snippet.empty() || !words.newsletter_snippets.empty()) {
        const std::string snippet = to_lower_unicode(in.snippet);
        if (contains_any(snippet, kUnsubscribePhrases) ||
            contains_user_entry(snippet, words.newsletter_snippets))
            return EmailCategory::Newsletter;
    }
    // A fixed pattern cannot run away; a limit hit counts as no match.
    if (transactional_pattern().search(in.subject) == SearchOutcome::Match)
        return EmailCategory::Transactional;
    if (marketing_pattern().search(in.subject) == SearchOutcome::Match)
        return EmailCategory::Marketing;
    // The subject is lower-cased only when the user has keywords to look for.
    if (!words.marketing_keywords.empty() &&
        contains_user_entry(to_lower_unicode(in.subject), words.marketing_keywords))
        return EmailCategory::Marketing;
    return EmailCategory::Personal;
}

namespace {

// A stored message or a candidate row: the same header fields under the same names.
template <class Stored>
ShieldInput input_of(const Stored& m, std::string_view sender) {
    // Positional: the four nullopt stand for the optional headers, in the member order of
    // ShieldInput. They are filled below only when present, so a missing header stays distinct
    // from an empty one.
    ShieldInput in{sender,       m.subject,    std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, m.snippet};
    if (m.list_unsubscribe) in.list_unsubscribe = *m.list_unsubscribe;
    if (m.precedence) in.precedence = *m.precedence;
    if (m.x_mailer) in.x_mailer = *m.x_mailer;
    if (m.x_campaign) in.x_campaign = *m.x_campaign;
    return in;
}

}  // namespace

ShieldInput shield_input_of(const Email& email) {
    return input_of(email, email.from.email);
}

ShieldInput shield_input_of(const storage::ShieldCandidate& c, std::string_view sender) {
    return input_of(c, sender);
}

// Text that does not decode gives an empty sender, for which shield_classify leaves out its prefix
// test and set_email_category its sender step.
std::string sender_of_from_json(std::string_view from_json) {
    auto address = json::decode_json_text<json::DefaultCodec<Address>>(from_json);
    if (!address) return {};
    return std::move(address->email);
}

Result<ShieldScanCounts, core::CoreError> shield_scan(storage::Connection& db,
                                                      std::string_view account_id,
                                                      const ShieldWords& words,
                                                      std::uint32_t page) {
    // Raised to 1 so that each read asks for at least one row.
    if (page == 0) page = 1;
    ShieldScanCounts counts;
    log::info(kTarget, fmt("inbox_shield: scan started account_id={}", account_id));
    std::string after;
    // Each read starts after the last id handled, so the loop moves on whatever category was
    // saved. With a page of 1000, 2500 candidates come as 1000, 1000 and 500, and the short page
    // ends the loop; 2000 candidates take a third, empty read.
    for (;;) {
        auto batch = storage::list_classification_candidates_after(db, account_id, after, page);
        if (!batch) return Err{core::CoreError::from(std::move(batch).error())};
        if (batch->empty()) break;
        auto scope = storage::AtomicScope::begin(db, "shield_page");
        if (!scope) return Err{core::CoreError::from(std::move(scope).error())};
        ShieldScanCounts in_page;
        for (const storage::ShieldCandidate& c : *batch) {
            const std::string sender = sender_of_from_json(c.from_address);
            const EmailCategory category = shield_classify(shield_input_of(c, sender), words);
            if (category != EmailCategory::Personal) ++in_page.classified;
            // Personal is saved as well; such a message counts as scanned but not as classified. A
            // failed save returns before this page's commit.
            if (auto saved = storage::save_classified_category(db, c.id, sender, category); !saved)
                return Err{core::CoreError::from(std::move(saved).error())};
            ++in_page.scanned;
        }
        if (auto committed = scope->commit(); !committed)
            return Err{core::CoreError::from(std::move(committed).error())};
        // Page totals are added only after the commit, so counts covers committed pages alone.
        counts.scanned += in_page.scanned;
        counts.classified += in_page.classified;
        after = batch->back().id;
        if (batch->size() < page) break;
    }
    log::info(kTarget, fmt("inbox_shield: scan complete total={} non_personal={}", counts.scanned,
                           counts.classified));
    return counts;
}

namespace {

// The error is dropped, so a 0 in the report can mean either no rows or a failed count.
std::uint64_t count_or_zero(Result<std::uint64_t, storage::StorageError> n) {
    return n ? *n : 0;
}

// The report hands on the database's own words, without the storage prefix.
core::CoreError database_failure(const storage::StorageError& e) {
    // Null when the failure did not come from SQL; the fully formatted text is used then.
    const storage::SqlError* sql = e.sql_error();
    return core::CoreError::storage(sql ? sql->message : storage::format_storage_error(e))
        .without_prefix()
        .with_category(core::category_of(e));
}

}  // namespace

Result<ShieldDebugReport, core::CoreError> debug_inbox_shield(storage::Connection& db,
                                                              std::string_view account_id) {
    ShieldDebugReport r;
    r.total_emails = count_or_zero(storage::count_account_emails(db, account_id));
    auto tallies = storage::tally_account_categories(db, account_id);
    if (!tallies) return Err{database_failure(tallies.error())};
    for (storage::CategoryTally& t : *tallies)
        r.categories.push_back({std::move(t.category), t.count});
    r.unclassified = count_or_zero(storage::count_uncategorised_emails(db, account_id));
    auto samples = storage::list_bulk_samples(db, account_id, 5);
    if (!samples) return Err{database_failure(samples.error())};
    for (storage::BulkSample& s : *samples)
        r.newsletter_marketing_samples.push_back(
            {std::move(s.subject), std::move(s.sender), std::move(s.category)});
    r.emails_with_unsub_snippet =
        count_or_zero(storage::count_unsubscribe_snippets(db, account_id));
    return r;
}

}  // namespace wf::triage
