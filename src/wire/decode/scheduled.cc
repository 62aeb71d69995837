#include "wire/decode/scheduled.h"

#include "wire/decode/detail.h"
#include "wire/decode/forms.h"
#include "wire/decode/sending.h"

namespace wf::wire {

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
