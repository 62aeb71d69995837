#include "wire/decode/scheduled.h"

#include "wire/decode/detail.h"
#include "wire/decode/forms.h"
#include "wire/decode/sending.h"

namespace wf::wire {
namespace {

using json::ValueKind;
using TextIfString = json::WhenKind<json::StringCodec, ValueKind::String>;

struct ListedParty {
    std::optional<std::string> name;
    std::optional<std::string> email;
};
constexpr json::Field<ListedParty> kListedPartyFields[] = {
    json::defaulted<&ListedParty::name, TextIfString>("name"),
    json::defaulted<&ListedParty::email, TextIfString>("email"),
};
constexpr json::RecordSpec<ListedParty> kListedPartySpec{"struct Address", kListedPartyFields};
using PartyIfObject =
    json::WhenKind<json::RecordCodec<ListedParty, kListedPartySpec>, ValueKind::Object>;

struct ListedMessage {
    std::optional<ListedParty> from;
    std::optional<std::string> subject;
    std::optional<std::vector<std::optional<ListedParty>>> to;
};
constexpr json::Field<ListedMessage> kListedMessageFields[] = {
    json::defaulted<&ListedMessage::from, PartyIfObject>("from"),
    json::defaulted<&ListedMessage::subject, TextIfString>("subject"),
    json::defaulted<&ListedMessage::to,
                    json::WhenKind<json::ListCodec<PartyIfObject>, ValueKind::Array>>("to"),
};
constexpr json::RecordSpec<ListedMessage> kListedMessageSpec{"struct ComposeEmail",
                                                             kListedMessageFields};
using MessageIfObject =
    json::WhenKind<json::RecordCodec<ListedMessage, kListedMessageSpec>, ValueKind::Object>;

}  // namespace

ScheduledEmailSummary summarize_scheduled_email_json(std::string_view text) {
    ScheduledEmailSummary out;
    auto read = json::decode_json_text<MessageIfObject>(text);
    if (!read || !*read) return out;
    const ListedMessage& message = **read;
    if (message.from) {
        const std::string email = message.from->email.value_or("");
        const std::string name = message.from->name.value_or("");
        out.from = name.empty() ? email : name + " <" + email + ">";
    }
    out.subject = message.subject.value_or("");
    if (message.to)
        for (const auto& party : *message.to)
            if (party && party->email) out.recipients.push_back(*party->email);
    return out;
}

json::Decoded<ComposeEmail> deserialize_scheduled_email_payload_json(std::string_view text) {
    return json::decode_json_text<ScheduledEmailPayloadForm>(text);
}

json::Decoded<ComposeEmail> deserialize_compose_email_json(std::string_view text) {
    return json::decode_json_text<ComposeEmailForm>(text);
}

json::Decoded<Address> deserialize_address_json(json::TextReader& r) {
    return AddressForm::from_text(r);
}

json::Decoded<std::vector<Address>> deserialize_address_list_json(json::TextReader& r) {
    return json::ListCodec<AddressForm>::from_text(r);
}

json::Decoded<std::vector<Address>> collect_address_list_json(json::TextReader& r) {
    std::vector<Address> out;
    bool first = true;
    while (true) {
        WF_TRY(bool more, r.next_element(first));
        if (!more) return out;
        WF_TRY(Address a, deserialize_address_json(r));
        out.push_back(std::move(a));
    }
}

json::Decoded<std::string> deserialize_string_json(json::TextReader& r) {
    return json::read_string_text(r);
}

json::Decoded<std::optional<std::string>> deserialize_optional_string_json(json::TextReader& r) {
    return json::read_optional_string_text(r);
}

}  // namespace wf::wire
