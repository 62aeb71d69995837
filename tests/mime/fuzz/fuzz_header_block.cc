// Any bytes -> parse_header_block: the record parse_raw_message makes of them, without body, field
// for field, whether they were read field by field or by the whole parse. A difference traps.
#include <cstdint>
#include <string_view>

#include "mime/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const wf::Uuid account = *wf::Uuid::parse("11111111-1111-4111-8111-111111111111");
    static const wf::Uuid folder = *wf::Uuid::parse("22222222-2222-4222-8222-222222222222");
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto block = wf::mime::parse_header_block(raw, account, folder, wf::Instant{0, 0});
    auto whole = wf::mime::parse_raw_message(raw, account, folder, wf::Instant{0, 0});
    if (block.ok() != whole.ok()) __builtin_trap();
    if (!whole.ok()) return 0;
    whole->body_text.reset();
    whole->body_html.reset();
    whole->attachments.clear();
    whole->body_fetched = false;
    block->id = whole->id;
    // Where the header says multipart/mixed, the block's record announces attachments until a
    // body gives the real list, which the whole parse already has: nothing else may differ.
    if (block->bodystructure == wf::kAnnouncedAttachments) {
        if (!whole->bodystructure.empty()) __builtin_trap();
        block->bodystructure = whole->bodystructure;
    }
    if (!(*block == *whole)) __builtin_trap();
    return 0;
}
