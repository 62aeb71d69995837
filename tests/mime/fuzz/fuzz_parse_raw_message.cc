// Any bytes -> parse_raw_message: a record or "failed to parse email", never a crash.
#include <cstdint>
#include <string_view>

#include "mime/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const wf::Uuid account = *wf::Uuid::parse("11111111-1111-4111-8111-111111111111");
    static const wf::Uuid folder = *wf::Uuid::parse("22222222-2222-4222-8222-222222222222");
    auto m =
        wf::mime::parse_raw_message(std::string_view(reinterpret_cast<const char*>(data), size),
                                    account, folder, wf::Instant{0, 0});
    if (m.ok()) {
        // touch what was built
        volatile std::size_t n = m->subject.size() + m->attachments.size() + m->to.size();
        (void)n;
    } else if (m.error() != wf::mime::MimeError::parse("failed to parse email")) {
        __builtin_trap();
    }
    return 0;
}
