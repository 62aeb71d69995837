#include "smsapi/client.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "json/value.h"
#include "net/http_client.h"
#include "net/url.h"
#include "util/form_encoding.h"
#include "util/strings.h"
#include "util/text_case.h"
#include "util/utf8.h"

namespace wf::smsapi {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// The country code of the setting ("48", "+48", "0048"): one to three digits, else none.
std::optional<std::string> prefix_digits(const std::optional<std::string>& setting) {
    if (!setting) return std::nullopt;
    std::string_view p = trim_unicode_whitespace(*setting);
    if (starts_with(p, "+"))
        p.remove_prefix(1);
    else if (starts_with(p, "00"))
        p.remove_prefix(2);
    if (p.empty() || p.size() > 3 || !all_digits(p) || p.front() == '0') return std::nullopt;
    return std::string(p);
}

// E.164: at most 15 digits after the "+".
constexpr std::size_t kMaxInternationalDigits = 15;
// A national number has at least this many digits (six and fewer are short codes or typos).
constexpr std::size_t kMinNationalDigits = 7;

std::string parse_failure(std::string_view what, const std::string& reason,
                          const std::string& body) {
    return fmt("Failed to parse {} response: {}. Body: {}", what, reason, body);
}

json::DecodeError wrong_type(const json::Value& v, std::string_view expected) {
    return json::invalid_type(json::describe_value(v), expected);
}

// A JSON number, or a string that spells one (white space around it allowed).
std::optional<double> number_of(const json::Value& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    std::string text(trim_unicode_whitespace(v.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return d;
}

std::string string_member(const json::Value& v, const char* name) {
    if (!v.is_object()) return {};
    auto it = v.find(name);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct SendResponse {
    std::optional<std::string> first_id;
    std::optional<std::string> message;
    std::optional<std::int32_t> error;
};

// Every member may be absent or null; one of the wrong type makes the reply unreadable.
json::Decoded<SendResponse> read_send_response(const json::Value& v) {
    if (!v.is_object()) return Err{wrong_type(v, "struct SendResponse")};
    SendResponse r;
    if (auto list = v.find("list"); list != v.end() && !list->is_null()) {
        if (!list->is_array()) return Err{wrong_type(*list, "a sequence")};
        for (std::size_t i = 0; i < list->size(); ++i) {
            const json::Value& m = (*list)[i];
            if (!m.is_object()) return Err{wrong_type(m, "struct SentMessage")};
            std::optional<std::string> id;
            if (auto f = m.find("id"); f != m.end() && !f->is_null()) {
                auto s = json::read_string(*f);
                if (!s) return Err{std::move(s).error()};
                id = std::move(*s);
            }
            if (i == 0) r.first_id = std::move(id);
        }
    }
    if (auto f = v.find("message"); f != v.end() && !f->is_null()) {
        auto s = json::read_string(*f);
        if (!s) return Err{std::move(s).error()};
        r.message = std::move(*s);
    }
    if (auto f = v.find("error"); f != v.end() && !f->is_null()) {
        auto n = json::read_i32(*f);
        if (!n) return Err{std::move(n).error()};
        r.error = *n;
    }
    return r;
}

std::optional<SmsSender> parse_sms_sender(const json::Value& e) {
    if (!e.is_object()) return std::nullopt;
    auto name = e.find("sender");
    if (name == e.end() || !name->is_string()) return std::nullopt;
    SmsSender s;
    if (auto d = e.find("isDefault"); d != e.end() && d->is_boolean())
        s.is_default = d->get<bool>();
    const std::string& text = name->get_ref<const std::string&>();
    if (to_upper_unicode(text) == "ECO") {
        s.message_type = "eco";
    } else {
        s.sender = text;
        s.message_type = "pro";
    }
    return s;
}

}  // namespace

SmsApiConnection default_smsapi_connection() {
    SmsApiConnection c;
    const char* v = std::getenv("WRENFOLD_SMSAPI_BASE_URL");
    c.base_url = v && *v ? std::string(v) : std::string("https://api.smsapi.pl/api");
    return c;
}

std::string SmsApiError::display() const {
    switch (kind_) {
        case Kind::Http:
            return "HTTP request failed: " + text_;
        case Kind::Api:
            return fmt("SMSAPI error {}: {}", code_, text_);
        case Kind::InvalidPhone:
            return why_.empty() ? "Invalid phone number: " + text_
                                : fmt("Invalid phone number: {} ({})", text_, why_);
        case Kind::Validation:
            return "Validation error: " + text_;
        case Kind::InvalidTime:
            return "Invalid scheduled_at: " + text_;
    }
    return text_;
}

Result<std::string, SmsApiError> normalize_phone_number(
    std::string_view input, const std::optional<std::string>& default_prefix) {
    auto refuse = [&](std::string why = {}) {
        return Err{SmsApiError::invalid_phone(std::string(input), std::move(why))};
    };
    // Numbers as people write them: digit groups apart by blanks (also no-break spaces),
    // dashes, dots, slashes or brackets, and the trunk "(0)" some write after the country code
    // ("+44 (0)20 …"). A letter is a typing mistake, not a separator: sending without it would
    // reach someone else.
    std::string digits;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (is_digit(c) || c == '+') {
            digits += c;
        } else if (input.substr(i, 3) == "(0)" &&
                   (digits.starts_with('+') || digits.starts_with("00"))) {
            i += 2;
        } else if (input.substr(i, 2) == "\xC2\xA0") {
            ++i;
        } else if (c != ' ' && c != '\t' && c != '-' && c != '.' && c != '/' && c != '(' &&
                   c != ')') {
            if (digits.empty() && input.find_first_of("0123456789") == std::string_view::npos)
                return refuse();
            return refuse("only digits, +, blanks, dashes, dots and brackets");
        }
    }
    if (digits.empty()) return refuse();
    // Already international: "+CC…" or "00CC…".
    // At least seven digits after "+"; after "00" a country code and seven more, as "0048"
    // followed by a national number's seven digits or more.
    std::string international;
    std::size_t min_digits = kMinNationalDigits;
    if (digits.front() == '+') {
        international = digits;
    } else if (starts_with(digits, "00")) {
        international = "+" + digits.substr(2);
        min_digits = kMinNationalDigits + 2;
    }
    if (!international.empty()) {
        const std::string_view rest = std::string_view(international).substr(1);
        if (rest.size() < min_digits || rest.size() > kMaxInternationalDigits || !all_digits(rest))
            return refuse();
        return international;
    }
    if (digits.find('+') != std::string::npos) return refuse();
    const std::optional<std::string> prefix = prefix_digits(default_prefix);
    if (!prefix) return refuse("no country code; write it with + or set a default phone prefix");
    std::string national;
    if (digits.front() == '0')  // the trunk prefix of a national number
        national = digits.substr(1);
    else if (starts_with(digits, *prefix) && digits.size() >= prefix->size() + 8)
        national = digits.substr(prefix->size());  // typed with the country code, without "+"
    else
        national = digits;
    if (national.size() < kMinNationalDigits ||
        prefix->size() + national.size() > kMaxInternationalDigits)
        return refuse();
    return "+" + *prefix + national;
}

std::string send_form(const SmsRequest& request, std::string_view to) {
    std::string out;
    append_form_field(out, "to", to);
    append_form_field(out, "message", request.message);
    append_form_field(out, "format", "json");
    if (request.sender) append_form_field(out, "from", *request.sender);
    if (request.flash) append_form_field(out, "flash", "1");
    if (request.fast) append_form_field(out, "fast", "1");
    if (request.scheduled_at)
        append_form_field(out, "date", format_rfc3339(*request.scheduled_at, UtcSuffix::PlusZero));
    return out;
}

double parse_sms_profile(const nlohmann::json& profile) {
    if (!profile.is_object()) return 0;
    if (auto p = profile.find("points"); p != profile.end())
        if (auto n = number_of(*p)) return *n;
    auto credits = profile.find("credits");
    if (credits == profile.end() || !credits->is_object()) return 0;
    double sum = 0;
    for (const char* name : {"from_account", "pro", "eco", "sms", "from_package"})
        if (auto m = credits->find(name); m != credits->end())
            if (auto n = number_of(*m)) sum += *n;
    return sum;
}

Result<SmsApiClient::Answer, SmsApiError> SmsApiClient::call(std::string_view method,
                                                             std::string_view path,
                                                             std::string form) const {
    for (unsigned char c : key_)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return Err{
                SmsApiError::http("the value of header `Authorization` holds a control character")};
    net::HttpRequest req;
    req.method = std::string(method);
    req.url = connection_.base_url + std::string(path);
    if (auto refused = net::refuse_credential_url(req.url)) return Err{SmsApiError::http(*refused)};
    req.headers = {{"Authorization", "Bearer " + key_}};
    if (method == "POST") {
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        req.body = std::move(form);
    }
    req.connect_timeout = connection_.connect_timeout;
    req.total_timeout = connection_.request_timeout;
    req.max_redirects = 0;  // the key goes to the gateway and nowhere else
    auto answer = net::http_request(req);
    if (!answer) return Err{SmsApiError::http(answer.error().message)};
    return Answer{answer->status, repair_utf8(answer->body)};
}

Result<SmsSendResult, SmsApiError> SmsApiClient::send_sms(
    const SmsRequest& request, const std::optional<std::string>& default_prefix) const {
    if (request.recipients.empty())
        return Err{SmsApiError::validation("At least one recipient required")};
    if (request.message.empty())
        return Err{SmsApiError::validation("Message body must not be empty")};
    if (const std::size_t n = utf8_length(request.message); n > kMaxMessageChars)
        return Err{SmsApiError::validation(fmt("Message too long: {} chars (max 1530)", n))};
    if (request.sender && utf8_length(*request.sender) > kMaxSenderChars)
        return Err{
            SmsApiError::validation("Sender name must be \xE2\x89\xA4"
                                    "11 characters")};
    std::string to;
    for (const std::string& r : request.recipients) {
        WF_TRY(std::string number, normalize_phone_number(r, default_prefix));
        if (!to.empty()) to += ',';
        to += number;
    }
    WF_TRY(Answer answer, call("POST", "/sms.do", send_form(request, to)));
    SmsSendResult result;
    if (answer.status < 200 || answer.status > 299) {
        result.error_code = answer.status;
        result.error_message = std::move(answer.body);
        return result;
    }
    auto parsed = json::parse_json_value(answer.body);
    if (!parsed)
        return Err{
            SmsApiError::api(-1, parse_failure("send", parsed.error().display(), answer.body))};
    auto reply = read_send_response(*parsed);
    if (!reply)
        return Err{
            SmsApiError::api(-1, parse_failure("send", reply.error().display(), answer.body))};
    if (reply->error) {
        result.error_code = reply->error;
        result.error_message = std::move(reply->message);
        return result;
    }
    result.success = true;
    result.message_id = std::move(reply->first_id);
    return result;
}

Result<SmsAccountInfo, SmsApiError> SmsApiClient::fetch_sms_profile() const {
    WF_TRY(Answer answer, call("GET", "/profile", {}));
    if (answer.status < 200 || answer.status > 299)
        return Err{SmsApiError::api(answer.status, std::move(answer.body))};
    auto parsed = json::parse_json_value(answer.body);
    if (!parsed)
        return Err{
            SmsApiError::api(-1, parse_failure("profile", parsed.error().display(), answer.body))};
    SmsAccountInfo info;
    info.username = string_member(*parsed, "username");
    info.account_type = string_member(*parsed, "type");
    info.points = parse_sms_profile(*parsed);
    return info;
}

Result<std::vector<SmsSender>, SmsApiError> SmsApiClient::fetch_sms_senders() const {
    WF_TRY(Answer answer, call("GET", "/sms/sendernames", {}));
    if (answer.status < 200 || answer.status > 299)
        return Err{SmsApiError::api(answer.status, std::move(answer.body))};
    auto parsed = json::parse_json_value(answer.body);
    if (!parsed)
        return Err{
            SmsApiError::api(-1, parse_failure("senders", parsed.error().display(), answer.body))};
    const json::Value& v = *parsed;
    const json::Value* list = nullptr;
    if (v.is_object()) {
        if (auto c = v.find("collection"); c != v.end() && c->is_array())
            list = &*c;
        else if (auto l = v.find("list"); l != v.end() && l->is_array())
            list = &*l;
    } else if (v.is_array()) {
        list = &v;
    }
    if (!list)
        return Err{SmsApiError::api(
            -1, "Expected collection array from senders API. Body: " + answer.body)};
    std::vector<SmsSender> senders;
    for (const json::Value& e : *list)
        if (auto s = parse_sms_sender(e)) senders.push_back(std::move(*s));
    return senders;
}

}  // namespace wf::smsapi
