// The inbox shield: sorts bulk mail (newsletters, marketing, transactional notices) away from
// personal mail. shield_classify is pure (no settings, store or clock) and safe on any thread;
// the scan and the report read and write the category store on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/triage/shield_words.h"
#include "model/email.h"
#include "storage/database.h"
#include "storage/repo_category.h"
#include "util/result.h"

namespace wf::triage {

// What the classifier looks at of one message.
struct ShieldInput {
    std::string_view sender;
    std::string_view subject;
    std::optional<std::string_view> list_unsubscribe;
    std::optional<std::string_view> precedence;
    std::optional<std::string_view> x_mailer;
    std::optional<std::string_view> x_campaign;
    std::string_view snippet;
};

// The stored message's fields (borrowed: the message must outlive the input).
ShieldInput shield_input_of(const Email& email);
// A candidate row's fields, with the sender read from its From (sender_of_from_json); both
// borrowed.
ShieldInput shield_input_of(const storage::ShieldCandidate& c, std::string_view sender);

// Headers first (cheapest, decide most bulk mail), then sender, snippet, subject patterns and
// the user's keywords; the first step that hits decides.
EmailCategory shield_classify(const ShieldInput& in, const ShieldWords& words);

// The e-mail of a stored From address (JSON text with member "email"); empty otherwise.
std::string sender_of_from_json(std::string_view from_json);

struct ShieldScanCounts {
    std::uint32_t scanned = 0;
    std::uint32_t classified = 0;  // not personal
};

// Candidates are read a page at a time and their categories written one transaction per page,
// so 100,000 messages cost a few hundred commits, not one per message. A failure ends the scan;
// pages committed before it stay.
inline constexpr std::uint32_t kShieldPage = 1000;
Result<ShieldScanCounts, core::CoreError> shield_scan(storage::Connection& db,
                                                      std::string_view account_id,
                                                      const ShieldWords& words,
                                                      std::uint32_t page = kShieldPage);

struct ShieldCategoryCount {
    std::string category;
    std::uint64_t count = 0;
};
struct ShieldSample {
    std::string subject;
    std::string sender;
    std::string category;
};
struct ShieldDebugReport {
    std::uint64_t total_emails = 0;
    std::uint64_t unclassified = 0;
    std::vector<ShieldCategoryCount> categories;
    std::vector<ShieldSample> newsletter_marketing_samples;  // at most 5
    std::uint64_t emails_with_unsub_snippet = 0;
};
// Counts fall back to 0 on failure; the two lists fail with the database's message alone
// (kind Storage, shown without its prefix).
Result<ShieldDebugReport, core::CoreError> debug_inbox_shield(storage::Connection& db,
                                                              std::string_view account_id);

}  // namespace wf::triage
