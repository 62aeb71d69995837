// Character references read as a browser's HTML parser reads them: named ones from the full
// table, numeric ones with the parser's replacements, and the rule that keeps a legacy name
// without ';' undecoded inside an attribute value when a letter, digit or '=' follows.
#pragma once

#include <string>
#include <string_view>

namespace wf::mime::detail {

enum class RefContext { text, attribute };

std::string decode_character_references(std::string_view raw, RefContext where);

}  // namespace wf::mime::detail
