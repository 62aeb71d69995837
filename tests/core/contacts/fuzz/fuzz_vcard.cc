// vCard text as address books export it: every card read, and each card written back as
// vCard 4.0 must read again to the same fields (what the export writes, the import takes; a
// line break in a value, CR LF or a lone CR, is written as an escaped line feed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contacts/vcard.h"
#include "util/text_case.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// A value as it reads back: its line breaks as line feeds.
std::string as_read(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r') {
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += v[i];
        }
    }
    return out;
}

std::optional<std::string> as_read_optional(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return as_read(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::core::contacts;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const VCardFields& card : parse_vcards(text)) {
        VCardOut out;
        out.uid = card.uid.value_or("u");
        out.name = card.name;
        out.email = card.email.value_or("a@example.org");
        out.phone = card.phone;
        out.company = card.company;
        out.categories = card.categories;
        std::string written;
        append_vcard(written, out);
        auto again = parse_vcards(written);
        require(again.size() == 1, "a written card reads as one card");
        const VCardFields& back = again.front();
        require(back.uid == as_read(out.uid), "the uid survives a round trip");
        require(back.email == wf::to_lower_unicode(as_read(out.email)),
                "the email survives a round trip");
        require(back.phone == as_read_optional(out.phone), "the phone survives a round trip");
        require(back.company == as_read_optional(out.company), "the company survives a round trip");
        std::vector<std::string> categories;
        for (const std::string& c : out.categories) categories.push_back(as_read(c));
        require(back.categories == categories, "the categories survive a round trip");
        if (out.name)
            require(back.name == as_read_optional(out.name), "the name survives a round trip");
    }
    return 0;
}
