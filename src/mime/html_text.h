// The two readings a message body gets in the other form: HTML as plain text, plain text as HTML.
#pragma once

#include <string>
#include <string_view>

namespace wf::mime {

// A plain reading of an HTML body: tags dropped (script and style with their content), line
// breaks for block elements, the common entities decoded, CRs dropped, trimmed at both ends.
std::string html_to_text(std::string_view html);

// Plain text as an HTML document that keeps its white space, with &, <, >, " escaped, each LF a
// <br> and CRs dropped.
std::string text_to_html(std::string_view text);

}  // namespace wf::mime
