/*
 * Turns the error value of a streamed event into text that can be shown. ReportedError captures
 * the value whatever its JSON kind, and error_message_of words it later, reading objects through
 * ErrorReport.
 */
#include "ai/detail/messages.h"

#include <nlohmann/json.hpp>

namespace wf::ai::detail {
namespace {

struct ErrorReport {
    std::optional<std::string> type;
    std::optional<std::string> message;
};
constexpr json::Field<ErrorReport> kErrorReportFields[] = {
    json::defaulted<&ErrorReport::type, TextIfString>("type"),
    json::defaulted<&ErrorReport::message, TextIfString>("message"),
};
constexpr json::RecordSpec<ErrorReport> kErrorReportSpec{"struct ErrorReport", kErrorReportFields};

}  // namespace

// Wrapped explicitly, so a JSON null becomes a held null value and not an empty optional, which
// stands for an absent key.
json::Decoded<ReportedError::type> ReportedError::from_text(json::TextReader& r) {
    WF_TRY(json::Value v, json::read_value_text(r));
    return type(std::move(v));
}

std::string error_message_of(const json::Value& e) {
    if (auto text = json::read_string(e)) return std::move(*text);
    if (!json::is_object(e)) return e.dump();
    // Members of another kind count as absent.
    if (auto report = json::read_record_map(e, kErrorReportSpec)) {
        // Absent and empty members are alike from here on: {"type":"x","message":""} gives "x".
        const std::string type = report->type.value_or("");
        const std::string message = report->message.value_or("");
        if (!type.empty() && !message.empty()) return type + ": " + message;
        if (!message.empty()) return message;
        if (!type.empty()) return type;
    }
    // An object with neither text ends here: {"code":5} is shown as it stands.
    return e.dump();
}

}  // namespace wf::ai::detail
