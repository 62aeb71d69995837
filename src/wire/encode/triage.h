// Writers of the contact, triage, template and account results.
#pragma once

#include "model/account_args.h"
#include "model/account_results.h"
#include "model/compose.h"
#include "model/contact.h"
#include "model/email.h"
#include "model/rule.h"
#include "model/triage_results.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(Contact);
WF_DECLARE_ENCODER(ContactGroup);
WF_DECLARE_ENCODER(ContactEmailRef);
WF_DECLARE_ENCODER(ImportResult);
WF_DECLARE_ENCODER(BlockedSender);
WF_DECLARE_ENCODER(UnsubscribeResult);  // {"type":"Success"} or {"type":"Failed","reason":...}
WF_DECLARE_ENCODER(EmailCategory);      // "personal", "newsletter", "marketing", "transactional"
WF_DECLARE_ENCODER(RollupDigest);
WF_DECLARE_ENCODER(RollupSender);
WF_DECLARE_ENCODER(EmailTemplate);
WF_DECLARE_ENCODER(DiscoveredAccount);
WF_DECLARE_ENCODER(ConnectionCheck);

}  // namespace wf::wire
