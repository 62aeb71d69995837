#include "smsapi/sending.h"

#include "model/sms.h"
#include "storage/database.h"
#include "storage/repo_sms.h"
#include "util/log.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::smsapi {

namespace {
constexpr std::string_view kSmsSendingTarget = "wrenfold_smsapi::sending";
}  // namespace

Result<SmsSendResult, SmsApiError> send_and_record(const SmsApiClient& client, const SendCall& call,
                                                   const std::optional<std::string>& default_prefix,
                                                   const std::filesystem::path& database) {
    SmsRequest request;
    if (call.scheduled_at) {
        auto at = parse_rfc3339(*call.scheduled_at);
        if (!at) return Err{SmsApiError::invalid_time(at.error().text)};
        request.scheduled_at = *at;
    }
    request.recipients = call.recipients;
    request.message = call.message;
    request.sender = call.sender;
    request.message_type = call.message_type;
    request.flash = call.flash;
    request.fast = call.fast;

    auto sent = client.send_sms(request, default_prefix);

    SmsHistoryEntry entry;
    entry.recipients = call.recipients;
    entry.message = call.message;
    entry.sender = call.sender;
    entry.message_type = call.message_type;
    entry.flash = call.flash;
    entry.fast = call.fast;
    entry.scheduled_at = call.scheduled_at;
    entry.sent_at = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
    if (sent) {
        entry.success = sent->success;
        entry.message_id = sent->message_id;
        entry.error_code = sent->error_code;
        entry.error_message = sent->error_message;
    } else {
        entry.error_message = sent.error().display();
    }
    entry.id = Uuid::random_v4();
    auto db = storage::open_database(database);
    auto recorded = db ? storage::insert_sms_history(*db, entry)
                       : Result<void, storage::StorageError>(Err{std::move(db).error()});
    if (!recorded)
        log::warn(kSmsSendingTarget, "The message is not in the SMS history: " +
                                         storage::format_storage_error(recorded.error()));
    if (!sent) return Err{std::move(sent).error()};
    return std::move(sent).value();
}

}  // namespace wf::smsapi
