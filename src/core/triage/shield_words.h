// The user's two word lists of the inbox shield, apart from the classifier so that records
// handing them on need not include it.
#pragma once

#include <string>
#include <vector>

namespace wf::triage {

// The settings shield_marketing_keywords and shield_newsletter_snippets.
struct ShieldWords {
    std::vector<std::string> marketing_keywords;
    std::vector<std::string> newsletter_snippets;
    // inbox_shield_enabled: the inbox leaves what the shield sorted out to the triage screen.
    bool sorts_out_of_inbox = true;
};

}  // namespace wf::triage
