// What a sender's domain publishes for its logo: the BIMI TXT record (first byte even) and the
// SVG logo it points at (first byte odd). A logo URL is https; a cleaned SVG holds no script,
// event attribute, foreign content or outside reference, and cleaning it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/avatars/avatars.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void check_clean(const std::string& svg) {
    pugi::xml_document doc;
    require(doc.load_buffer(svg.data(), svg.size(), pugi::parse_default & ~pugi::parse_doctype),
            "a cleaned SVG is well-formed");
    std::vector<pugi::xml_node> pending{doc};
    while (!pending.empty()) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string name = lower(child.name());
            require(name != "script" && name != "foreignobject" && name != "style" &&
                        name != "image" && name != "iframe" && name != "a",
                    "no active or foreign element is kept");
            for (pugi::xml_attribute a : child.attributes()) {
                const std::string attr = lower(a.name());
                const std::string value = lower(a.value());
                require(!attr.starts_with("on"), "no event attribute is kept");
                require(value.find("javascript:") == std::string::npos,
                        "no script address is kept");
                if (attr == "href" || attr.ends_with(":href"))
                    require(value.starts_with("#"), "references stay inside the document");
            }
            pending.push_back(child);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::core::avatars;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (auto logo = parse_bimi_record(input))
            require(logo->starts_with("https://") && logo->size() > 8,
                    "a logo address is https with a host");
        return 0;
    }
    auto clean = sanitize_svg(input);
    if (!clean) return 0;
    check_clean(*clean);
    auto again = sanitize_svg(*clean);
    require(again.has_value(), "a cleaned SVG cleans again");
    require(*again == *clean, "cleaning a cleaned SVG changes nothing");
    return 0;
}
