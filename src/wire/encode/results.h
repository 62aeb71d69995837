// Writers of the records that single commands return.
#pragma once

#include "model/app_settings.h"
#include "model/command_results.h"
#include "model/compose.h"
#include "model/search_args.h"
#include "model/sms.h"
#include "wire/encode/encoder.h"

namespace wf::wire {

WF_DECLARE_ENCODER(FailedFolder);
WF_DECLARE_ENCODER(FailedAccount);
WF_DECLARE_ENCODER(SyncStats);
WF_DECLARE_ENCODER(SearchCoverage);
WF_DECLARE_ENCODER(SmsAccountInfo);  // "points" always with a decimal point: 12.0
WF_DECLARE_ENCODER(SmsSettings);
WF_DECLARE_ENCODER(SmsSendResult);
WF_DECLARE_ENCODER(SmsHistoryEntry);
WF_DECLARE_ENCODER(SmsTemplate);
WF_DECLARE_ENCODER(DecryptedBody);
WF_DECLARE_ENCODER(AttachmentPayload);  // "mimeType", the one key that is not snake_case
WF_DECLARE_ENCODER(RemoteImage);
WF_DECLARE_ENCODER(OpenedAttachment);
WF_DECLARE_ENCODER(AiKeyInfo);
WF_DECLARE_ENCODER(LogLine);
WF_DECLARE_ENCODER(LogPage);
WF_DECLARE_ENCODER(TrackedEmail);
WF_DECLARE_ENCODER(AppSettings);  // compact, the members and order of the settings file
WF_DECLARE_ENCODER(AvatarSource);
WF_DECLARE_ENCODER(AvatarResult);
WF_DECLARE_ENCODER(ShownBody);
WF_DECLARE_ENCODER(PgpKeyInfo);
WF_DECLARE_ENCODER(SmimeCertInfo);

}  // namespace wf::wire
