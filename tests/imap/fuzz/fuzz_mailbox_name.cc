// Mailbox names in IMAP's modified UTF-7 as a server sends them, and back. Besides no crash:
// decoding keeps valid UTF-8 valid, and a name the user typed comes back unchanged from its wire
// form.
#include <cstdint>
#include <string>

#include "../../fuzz/fuzz_support.h"
#include "imap/mailbox_name.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using wf::fuzz::require;
    const auto text = wf::fuzz::as_text(data, size);
    const bool valid = wf::is_valid_utf8(text);

    const std::string decoded = wf::imap::decode_modified_utf7(text);
    if (valid) require(wf::is_valid_utf8(decoded), "decoding keeps UTF-8 valid");
    (void)wf::imap::decode_folder_leaf_name(text);
    (void)wf::imap::decode_folder_leaf_name(text, '.');

    if (valid) {
        const std::string wire = wf::imap::encode_mailbox_name(text);
        for (char c : wire) require(c >= 0x20 && c <= 0x7E, "the wire form is printable ASCII");
        require(wf::imap::decode_modified_utf7(wire) == text, "a typed name comes back unchanged");
    }
    return 0;
}
